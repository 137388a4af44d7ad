// Where a packed runtime's files lie, for each system a launcher is built for: one table that
// launcher, packer, class data and repair all read. Paths inside the runtime are written with
// '/' (as the runtime archive names them); RuntimeFile gives one as the host's own path.
#pragma once

#include <string>

enum class TargetSystem { kWindows, kLinux };

struct Target {
  TargetSystem system;
  const char* name;             // for people: "Windows", "Linux"; the platform floor names this build's so
  const char* jdkSystem;        // the OS_NAME of the JDK's release file
  const char* jvmLibrary;       // inside the runtime folder
  const char* nativeLibraries;  // the folder the JVM's own libraries load from
  const char* splashLibrary;
  const char* baseArchive;      // the runtime's own class-data archive
  const char* launcher;         // carton-pack's file names for the launcher of this system
  const char* consoleLauncher;  // empty when the system has one build only
  const char* programSuffix;    // of the JDK's tools
  bool foldsCase;               // file names that differ only in case are one file
  bool identityResources;       // the launcher carries an icon and version resources
  const char* option;           // the word --target takes for it; empty when only "native" names it
  const char* executableMagic;  // the bytes a launcher of it begins with: "MZ" (PE image), "\x7fELF"
  char pathSeparator;           // between the folders of a path, as the system writes it
  bool windowsNames;            // file names follow Windows' rules (no device names, no "a:b")
  bool fileModes;               // files carry Unix permission bits
  bool host = false;            // the system this build is (set from the platform floor, never by a row)
};

// The runtime folder in the install directory and in the runtime archive.
constexpr char kRuntimeFolder[] = "jre";
// The application's own files (--add-dir, --add-file), inside the runtime folder.
constexpr char kApplicationFolder[] = "app";
// The application folder as an archive entry's prefix.
constexpr char kApplicationEntryPrefix[] = "jre/app/";
// The word --target takes for the host's target, whichever it is.
constexpr char kHostOption[] = "native";

// Every row of the table, in its order: for (const Target& target : AllTargets()).
struct TargetRows {
  const Target* first;
  const Target* last;
  const Target* begin() const { return first; }
  const Target* end() const { return last; }
};
TargetRows AllTargets();

const Target& TargetOf(TargetSystem system);
// The system this program was built for: the row the platform floor's kBuildSystem names.
const Target& HostTarget();
// The target --target names (kHostOption for the host's, a row's own option), or nullptr.
const Target* TargetNamed(const std::string& name);
// The target whose launchers begin as the file's first bytes do, or nullptr.
const Target* TargetOfExecutable(const std::string& firstBytes);
// The target of a launcher file by its first bytes. A file of no kind in the table (which
// carton-pack refuses as a launcher before it asks) counts as a Linux one.
const Target& TargetOfLauncher(const std::string& launcher);

// A path inside the runtime folder as the runtime archive names it: "jre/" and the path.
std::string RuntimeEntryName(const char* inRuntime);
// A path written with '/' inside the folder, as this system writes paths.
std::string PathInside(const std::string& folder, const char* relative);
// A file of the runtime installed in the directory, as this system writes paths.
std::string RuntimeFile(const std::string& installDirectory, const char* inRuntime);
