// carton-pack's internals: each step of a pack, by the file that holds it (see packer.h for
// the order). Only the packer's own files and its unit tests include this.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "packed_settings.h"
#include "unzip.h"
#include "zip.h"

// ---- command line ----------------------------------------------------------------------------

struct PackRequest {
  std::string launcher, jar, runtime, jdk, modules, name, mainClass, version, output, inspect;
  bool nameGiven = false;
  bool help = false;
  std::string icon, productName, company, description, copyright, fileVersion;
  std::vector<std::string> addJars;      // --add-jar, in order
  std::vector<std::string> javaOptions;  // --java-option, in order
};

extern const char* const kPackUsage;

// Gives an empty string, or what is wrong with the command line.
std::string ParsePackArguments(int argc, char** argv, PackRequest* request);

// ---- jar and manifest -----------------------------------------------------------------------

struct ArchiveEntry {
  std::string name;
  unz_file_info64 info;
};

struct JarFacts {
  std::vector<ArchiveEntry> entries;
  bool hasManifest = false;
  std::string manifest;
  bool signedJar = false;
};

unzFile OpenArchive(const std::string& path);
bool ListEntries(unzFile archive, std::vector<ArchiveEntry>* entries);
// Reads every entry to its end, so that a damaged one is found before it is packed.
std::string TestArchive(const std::string& path, const std::string& what);
std::string InspectJar(const std::string& path, JarFacts* facts);

// The last component of a path, whichever separator it uses.
std::string FileNameOf(const std::string& path);

std::vector<std::string> SplitLines(const std::string& text);
std::string ToUpper(std::string text);
// The value of a main-section attribute, continuation lines joined.
std::string MainAttribute(const std::vector<std::string>& lines, const std::string& key);
// The manifest with the main attribute set (in its place, else last in the main section),
// written in lines of at most 72 bytes.
std::string SetMainAttribute(const std::string& manifest, const std::string& key, const std::string& value);
// The manifest with its first line that begins with "Version" replaced by "Version: N".
std::string ReplaceVersionLine(const std::string& manifest, int32_t version);

// A class-path URL, relative to the installed jar: bytes outside the plain ones are escaped.
std::string ClassPathUrl(const std::string& path);
// The main jar's class path: the added jars where they are installed, then the entries it
// had that name none of them.
std::string ClassPathValue(const std::string& existing, const std::vector<std::string>& addJars);

// Copies the entries the predicate keeps, as they are stored (compressed bytes, times and
// attributes unchanged). False when a read or a write failed.
bool CopyArchiveEntries(unzFile in, zipFile out, const std::function<bool(const std::string&)>& keep);

// A copy of the jar with the given manifest as its first entry; every other entry is copied
// as it is stored.
std::string WriteJarWithManifest(const std::string& source, const std::string& destination, const JarFacts& facts,
                                 const std::string& manifest);

// ---- runtime --------------------------------------------------------------------------------

// Where the dependency jars and the packed JVM options live in the runtime archive (and so
// below the install directory).
constexpr const char* kAddedJarFolder = "jre/app/";
// (The launcher reads the options from the installed runtime directory: packed_settings.h.)
const std::string kJavaOptionsEntry = std::string("jre/") + kPackedJavaOptionsFile;

// The JVM library that the given launcher loads, by the kind of executable it is.
std::string JvmLibraryFor(const std::string& launcher);
bool IsWindowsLauncher(const std::string& launcher);

// The modules the application needs, as jdeps finds them in its jars.
std::string FindModules(const std::string& jdk, const std::vector<std::string>& jars, std::string* modules);
// A runtime image made by jlink from the JDK's modules, into the directory.
std::string LinkRuntime(const std::string& jdk, const std::string& modules, bool windowsTarget,
                        const std::string& image);

struct RuntimeContents {
  std::string zip;    // entries of an existing runtime zip, copied as stored
  std::string image;  // or a runtime directory, compressed below "jre/"
  std::vector<std::pair<std::string, std::string>> files;  // entry name, file
  std::string javaOptions;  // the options file's text, when there are any
};
std::string WriteRuntimeArchive(const RuntimeContents& contents, const std::string& destination);
// Every entry below "jre/", and the JVM library the launcher will load among them.
// No two entries of one name, and for a Windows launcher none that Windows cannot hold.
std::string CheckRuntime(const std::string& path, const std::string& jvmLibrary, bool windowsTarget);

// ---- payload writing ------------------------------------------------------------------------

// The launcher executable without any payload, signature or other bytes behind its image.
// Refuses a file that is no carton launcher.
std::string ReadLauncherImage(const std::string& path, std::string* image);

std::string WritePackedLauncher(const std::string& launcherImage, const std::string& name,
                                const std::string& mainClass, int32_t version, const std::string& runtime,
                                const std::string& jar, const std::string& output);

// ---- Windows identity -----------------------------------------------------------------------

// What Explorer, the taskbar and Task Manager show of a packed Windows application.
struct Identity {
  std::string icon;  // a .ico file, or empty to keep the launcher's icon
  std::string productName, company, description, copyright, fileVersion, internalName, originalFilename;
};

// "A.B.C.D", each from 0 to 65535. Gives an empty string, or what is wrong.
std::string ParseFileVersion(const std::string& text, uint16_t version[4]);
// Rewrites a Windows launcher image's version resource (and its icon, when one is given).
std::string ApplyIdentity(std::string* image, const Identity& identity);
// Writes the right PE checksum into a whole executable file.
std::string FixPeChecksum(const std::string& path);
// Whether a Windows executable carries a signature, and its version strings; false for a file
// that is no Windows executable.
bool ReadIdentity(const std::string& path, bool* isSigned, std::vector<std::pair<std::string, std::string>>* strings);

// ---- inspection -----------------------------------------------------------------------------

int InspectPacked(const std::string& path);
