// Where a packed runtime's files lie, for each system a launcher is built for: one table that
// launcher, packer, class data and repair all read. Paths inside the runtime are written with
// '/' (as the runtime archive names them); RuntimeFile gives one as the host's own path.
#pragma once

#include <string>

enum class TargetSystem { kWindows, kLinux };

struct Target {
  TargetSystem system;
  const char* name;             // for people: "Windows", "Linux"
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
};

// The runtime folder in the install directory and in the runtime archive.
constexpr char kRuntimeFolder[] = "jre";
// The application's own files (--add-dir, --add-file), inside the runtime folder.
constexpr char kApplicationFolder[] = "app";
// The application folder as an archive entry's prefix.
constexpr char kApplicationEntryPrefix[] = "jre/app/";

const Target& TargetOf(TargetSystem system);
// The system this program was built for.
const Target& HostTarget();
// The target --target names ("native" for the host's, "windows"), or nullptr.
const Target* TargetNamed(const std::string& name);

// A path inside the runtime folder as the runtime archive names it: "jre/" and the path.
std::string RuntimeEntryName(const char* inRuntime);
// A path written with '/' inside the folder, as this system writes paths.
std::string PathInside(const std::string& folder, const char* relative);
// A file of the runtime installed in the directory, as this system writes paths.
std::string RuntimeFile(const std::string& installDirectory, const char* inRuntime);
