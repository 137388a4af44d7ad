// carton-pack's internals: each step of a pack, by the file that holds it (see packer.h for
// the order). Only the packer's own files and its unit tests include this.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "manifest_version.h"
#include "runtime_layout.h"
#include "packed_settings.h"
#include "unzip.h"
#include "zip.h"

// ---- command line (pack_options) ------------------------------------------------------------

struct PackRequest {
  std::string launcher, jar, runtime, jdk, modules, addModules, name, mainClass, version, output, inspect;
  bool nameGiven = false;
  bool json = false;             // --inspect as one JSON object
  bool help = false;
  bool about = false;
  std::string target;            // "windows" or "native": which installed launcher, when none is named
  bool console = false;          // the console build of the Windows launcher
  std::string splash;            // an image to put into the jar as its splash screen
  bool allowMissingClassPath = false;  // accepted, as what it asked for is now the default
  bool strictClassPath = false;        // a Class-Path entry that is not there refuses the pack
  bool extractNativeLibraries = false;  // the jars' native libraries installed at pack time
  std::string icon, productName, company, description, copyright, fileVersion;
  std::vector<std::string> addJars;      // --add-jar, in order
  std::vector<std::string> javaOptions;  // --java-option, in order
  std::vector<std::string> addDirs, addFiles;
  std::vector<std::string> addDirDestinations;  // where each --add-dir goes below jre/app/ (SRC=DEST)
  // Windows desktop integration.
  bool startMenu = false, uninstallEntry = false;
  std::string startMenuFolder, installRoot;
  std::vector<std::string> fileAssociations;  // EXT or EXT=Description
  std::vector<std::string> urlSchemes;        // --url-scheme, repeatable
  std::string appId;                          // --app-id: the Linux desktop entry's id
  std::vector<std::string> categories;        // --category, repeatable
  // Updates: a key pair, a signed feed, and the feed and key an application is packed with.
  std::string updateKeygen, updateFeed, downloadUrl, updateKey, updateUrl, updateNotes;
  // What the settings' own options were given, by the setting's key, as the lines of the
  // settings would say it: each value of a repeated one, the last of another.
  std::map<std::string, std::vector<std::string>> settingOptions;
};

std::string PackUsage();

// The desktop's choices (desktop_options): the schemes of --url-scheme, lower case (a scheme of
// the web, of mail, of files or of Windows itself is refused in one sentence); the extensions of
// --file-association; the Linux desktop entry's id and categories.
std::string CheckUrlSchemes(const std::vector<std::string>& requested, std::vector<std::string>* schemes);
std::string CheckAssociations(const PackRequest& request, PackedSettings* settings);
std::string CheckDesktopEntry(const PackRequest& request, std::vector<std::string>* categories);
// carton-pack's own version, for --about.
extern const char* const kToolVersion;

// Gives an empty string, or what is wrong with the command line.
std::string ParsePackArguments(int argc, char** argv, PackRequest* request);

// ---- the request's checks (pack_request) -----------------------------------------------------

// The options that go together, and none missing: else the usage error.
std::string CheckRequest(const PackRequest& request);
// No text that becomes a settings line, a resource string or a registry value holds a control
// character.
std::string CheckTextOptions(const PackRequest& request);
// A place below jre/app/ for --add-dir DIR=DEST: relative, with /, nothing Windows refuses.
std::string CheckDestination(const std::string& destination);
// The output can be written where it goes.
std::string CheckOutputPlace(const std::string& output);

// ---- updates (update_feed) -------------------------------------------------------------------

// --update-keygen DIR and --update-feed NEW-EXE: each a command of its own; the exit status.
int RunUpdateKeygen(const PackRequest& request);
int RunUpdateFeed(const PackRequest& request);
// The feed's address and its public key, for the packed settings (how often to look is a
// setting with an option of its own, checked after them).
struct PackedSettings;
std::string UpdateSettingsFor(const PackRequest& request, PackedSettings* settings);

// ---- the launcher (payload_writer) -----------------------------------------------------------

// The launcher to pack behind: the one named, or the installed one of the target (the console
// build when asked), found beside carton-pack itself. Gives its path, or what is wrong.
std::string FindLauncher(const PackRequest& request, std::string* launcher);

// The launcher executable without any payload, signature or other bytes behind its image.
// Refuses a file that is no carton launcher.
std::string ReadLauncherImage(const std::string& path, std::string* image);

std::string WritePackedLauncher(const std::string& launcherImage, const std::string& name,
                                const std::string& mainClass, int32_t version, const std::string& runtime,
                                const std::string& jar, const std::string& output);

// ---- jar and manifest (jar_manifest) --------------------------------------------------------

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
// Reads every entry to its end, so that a damaged one is found before it is packed; an archive
// whose end record disagrees with its directory, or with two entries of one name, is refused.
std::string TestArchive(const std::string& path, const std::string& what);
// The same for many, one per core at once; the first problem in their order.
std::string TestArchives(const std::vector<std::string>& paths, const std::string& what);
std::string InspectJar(const std::string& path, JarFacts* facts);
bool HasEntry(const JarFacts& jar, const std::string& name);

// The last component of a path, whichever separator it uses.
std::string FileNameOf(const std::string& path);

// The manifest with the main attribute set (in its place, else last in the main section),
// written in lines of at most 72 bytes.
std::string SetMainAttribute(const std::string& manifest, const std::string& key, const std::string& value);
// The manifest with its first line that begins with "Version" replaced by "Version: N".
std::string ReplaceVersionLine(const std::string& manifest, int32_t version);

// A class-path URL, relative to the installed jar: bytes outside the plain ones are escaped.
std::string ClassPathUrl(const std::string& path);
// The main jar's class path: the added jars where they are installed, then the entries it
// had that name none of them, but for those left out (the folders it named).
std::string ClassPathValue(const std::string& existing, const std::vector<std::string>& addJars,
                           const std::vector<std::string>& leftOut = {});

// A jar the application's class path reaches, beside the main jar.
struct ClassPathJar {
  std::string path;                  // on this machine
  std::string namedBy;               // the jar whose Class-Path named it; empty for --add-jar
  std::vector<std::string> folders;  // its Class-Path entries that name folders, left out
  std::string packed;                // the file packed: the jar, or a copy that no longer names them
};
// The jars --add-jar gives and, transitively, every jar a Class-Path of the main jar or of
// those jars names, relative to the naming jar's folder as the JVM resolves it; each once, by
// content. An entry that names a jar that is not there, a folder or no file is left out with a
// note in *notes, as java leaves it out, or refused in one sentence when strict (a library's
// folder is always a note). The main jar's folder entries go into *mainFolders.
std::string CollectClassPath(const std::string& mainJar, const std::vector<std::string>& addJars, bool strict,
                             std::vector<ClassPathJar>* jars, std::vector<std::string>* notes,
                             std::vector<std::string>* mainFolders);

// What the main jar's manifest asks of the launcher and the JVM, as java -jar honours it.
struct ManifestRequests {
  std::vector<std::string> javaOptions;  // Add-Opens, Add-Exports, Enable-Native-Access
  std::vector<std::pair<std::string, std::string>> modules;  // a module the runtime needs, and who asks
  std::string launcherAgent;  // Launcher-Agent-Class
  std::string splashImage;    // SplashScreen-Image
};
std::string ReadManifestRequests(const std::vector<std::string>& lines, const JarFacts& jar, ManifestRequests* requests);

// Copies the entries the predicate keeps, as they are stored (compressed bytes, times and
// attributes unchanged). False when a read or a write failed.
bool CopyArchiveEntries(unzFile in, zipFile out, const std::function<bool(const std::string&)>& keep);

// A copy of the jar with the given manifest as its first entry, every other entry copied as it
// is stored, and any further (entry, file) pairs added.
std::string WriteJarWithManifest(const std::string& source, const std::string& destination, const JarFacts& facts,
                                 const std::string& manifest,
                                 const std::vector<std::pair<std::string, std::string>>& added = {});

// The version that decides updates (version_choice): the --version given, the manifest's whole
// number, or for a jar that has none, the seconds since 2020 at packing time, which every later
// pack exceeds; with the manifest that says it.
struct VersionChoice {
  int32_t version = 0;
  std::string manifest;  // the manifest with the line written, when it changes
  std::string origin;    // how it was chosen, for the summary
};
std::string ChooseVersion(const PackRequest& request, const JarFacts& jar, const std::vector<std::string>& lines,
                          VersionChoice* choice);

// The packed settings of the request, for the target, with what the manifest asks: the
// settings' own options checked in the settings table's order, the others worked out from
// several options; gives the one sentence that refuses the first fault. Notes what it drops.
std::string SettingsFor(const PackRequest& request, const ManifestRequests& asked, const Target& target,
                        PackedSettings* settings, std::vector<std::string>* notes);

// ---- the open handler (open_handler_check) ---------------------------------------------------

// Whether a class of the jars (the first that holds it) declares the handler "CLASS.METHOD" as
// public static void METHOD(String[]) or METHOD(String[], String); empty when it does or when
// no handler is given, else the one sentence that refuses the pack.
std::string CheckOpenHandler(const std::string& handler, const std::vector<std::string>& jars);

// ---- runtime (runtime) ----------------------------------------------------------------------

// Where the dependency jars, folders and files and the packed JVM options live in the runtime
// archive (and so below the install directory).
constexpr const char* kAddedJarFolder = kApplicationEntryPrefix;
const std::string kJavaOptionsEntry = RuntimeEntryName(kPackedJavaOptionsFile);

// The system the given launcher is for, by the kind of executable it is.
const Target& TargetOfLauncher(const std::string& launcher);

// The system a JDK is for, from its release file ("Linux", "Windows"; empty when unknown), and
// whether it can make a runtime for the launcher: a sentence when not.
std::string JdkSystem(const std::string& jdk);
std::string CheckJdkFor(const std::string& jdk, const Target& target);
// A JDK given as the archive it is downloaded as: a .zip, .tar.gz or .tgz file.
bool IsJdkArchive(const std::string& path);
// Unpacks it into the folder and gives the JDK's folder inside (its top folder, or macOS's
// Contents/Home). Gives an empty string, or what is wrong.
std::string UnpackJdkArchive(const std::string& archive, const std::string& folder, std::string* jdk);
// The modules the JDK (its jmods) has.
std::vector<std::string> JdkModules(const std::string& jdk);

// The modules the application needs, as jdeps finds them in its jars: all at once, else the
// plain jars together and each modular jar by itself, in parallel. A jar jdeps cannot analyse
// is named with its reason; only a JDK whose jdeps cannot run here is a refusal.
struct ModuleSearch {
  std::string modules;  // found in the jars jdeps could analyse
  std::vector<std::pair<std::string, std::string>> unanalysable;  // a jar, and jdeps' reason
};
std::string FindModules(const std::string& jdk, const std::vector<std::string>& jars, ModuleSearch* search);
// What the JDK's modules beyond those the listed ones reach weigh, as jmods.
int64_t ExtraModuleBytes(const std::string& jdk, const std::string& needed);
// A runtime image made by jlink from the JDK's modules, into the directory. Its own output is
// shown only when it fails.
std::string LinkRuntime(const std::string& jdk, const std::string& modules, const Target& target,
                        const std::string& image);

struct RuntimeContents {
  std::string zip;    // entries of an existing runtime zip, copied as stored
  std::string image;  // or a runtime directory, compressed below "jre/"
  std::vector<std::pair<std::string, std::string>> files;  // entry name, file
  std::vector<std::pair<std::string, std::string>> folders;  // entry prefix, folder (whole)
  std::string javaOptions;  // the options file's text, when there are any
  std::string settings;     // the packed settings' text, first in the archive, when there are any
};
std::string WriteRuntimeArchive(const RuntimeContents& contents, const std::string& destination);
// The permission bits a packed file keeps: never writable by group or others, never set-ID or
// sticky, whatever the folder it came from allowed.
constexpr uint32_t kPackedModeBits = 0755;
// A runtime zip given to --runtime holds no entry under the names the packer keeps for what it
// packs itself (the settings and the JVM options), whatever their case.
std::string CheckUserRuntime(const std::string& zip);
// A folder for --add-dir holds files and folders only: a named pipe, socket or device, or a
// link that names anything but a file inside the folder, is refused in one sentence. Files
// whose modes the pack tightens are named in *notes.
std::string CheckAddedFolder(const std::string& folder, std::vector<std::string>* notes);
// Every entry below "jre/", the target's JVM library among them, no two entries of one name,
// and for a Windows launcher none that Windows cannot hold.
std::string CheckRuntime(const std::string& path, const Target& target);
// The modules a runtime zip's release file lists; empty when it has none.
std::vector<std::string> RuntimeModules(const std::string& zip);
bool RuntimeHasEntry(const std::string& zip, const std::string& entry);

// ---- Windows identity (pe_identity) ---------------------------------------------------------

// What Explorer, the taskbar and Task Manager show of a packed Windows application.
struct Identity {
  std::string icon;  // a .ico file, or empty to keep the launcher's icon
  std::string productName, company, description, copyright, fileVersion, internalName, originalFilename;
  std::string manifestName;  // the application manifest's identity
};

// "A.B.C.D", each from 0 to 65535. Gives an empty string, or what is wrong.
std::string ParseFileVersion(const std::string& text, uint16_t version[4]);
// Rewrites a Windows launcher image's resources: the version resource, the application
// manifest's identity and description, and the icon when one is given. The resource section of
// an earlier pack is replaced, so that any number of packs give the layout of one.
std::string ApplyIdentity(std::string* image, const Identity& identity);
// The manifest with its identity (name and version) and description set, every setting kept.
std::string RewriteManifestIdentity(const std::string& manifest, const std::string& name, const std::string& version,
                                    const std::string& description);
// Writes the right PE checksum into a whole executable file.
std::string FixPeChecksum(const std::string& path);

// What --inspect shows of a Windows executable: its signature and whether the digest it signs
// is the file's, its version strings and its icon sizes. False for a file that is no Windows
// executable.
struct WindowsFacts {
  bool isSigned = false;
  std::string digestCheck;  // "matches the file", "does not match the file", or why it cannot be told
  std::vector<std::pair<std::string, std::string>> strings;
  std::vector<int> iconSizes;
  int subsystem = 0;
  std::string manifestIdentity;
};
bool ReadWindowsFacts(const std::string& path, WindowsFacts* facts);

// ---- inspection (inspection) ----------------------------------------------------------------

int InspectPacked(const std::string& path, bool json = false);

// ---- native libraries (native_libraries) ----------------------------------------------------

// Below the application folder: the native libraries taken out of the jars at pack time.
constexpr const char* kNativeLibraryFolder = "native";

// Which library loads a native library, and so which system property tells it where to look.
enum class NativeFamily { kJna, kSqlite, kLwjgl, kJavaFx };
struct NativeLibrary {
  std::string entry;     // in the jar
  std::string fileName;  // installed below the native folder
  std::string jar;       // on this machine
  NativeFamily family = NativeFamily::kJavaFx;
  std::string data;
};

// The target's native libraries in the jars, in the layouts JNA, sqlite-jdbc, LWJGL and
// JavaFX's platform jars use; each name once. A jar that holds native libraries of other
// systems only is refused in one sentence naming it.
std::string FindNativeLibraries(const std::vector<std::string>& jars, const Target& target,
                                std::vector<NativeLibrary>* libraries);
// Writes them into the folder, which it makes.
std::string WriteNativeLibraries(const std::vector<NativeLibrary>& libraries, const std::string& folder);
// The system properties that make those libraries load from the native folder.
std::vector<std::string> NativeLibraryOptions(const std::vector<NativeLibrary>& libraries, const Target& target);
// "file (jar)" for each, for the summary and --inspect.
std::vector<std::string> DescribeNativeLibraries(const std::vector<NativeLibrary>& libraries);
