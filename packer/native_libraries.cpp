// --extract-native-libraries: the native libraries that JNA, sqlite-jdbc, JavaFX and LWJGL
// would unpack into the temporary folder or the user's home at every start are taken out of the
// jars at pack time and installed below jre/app/native, and each library is told by its own
// system property to load them from there. Where the temporary folder is not executable, or is
// scanned, the application still starts.
#include <cerrno>
#include <cstdio>
#include <set>

#include "pack_steps.h"
#include "platform.h"

namespace {

// The systems a library layout names, reduced to what tells a target apart.
enum class Os { kLinux, kWindows, kMac, kOther };
enum class Arch { kX86_64, kX86, kAarch64, kArm, kUnknown, kOther };

struct Platform {
  Os os = Os::kOther;
  Arch arch = Arch::kOther;
};

const char* OsName(Os os) {
  switch (os) {
    case Os::kLinux: return "Linux";
    case Os::kWindows: return "Windows";
    case Os::kMac: return "macOS";
    case Os::kOther: break;
  }
  return "another system";
}

// The system of the target, as its name says it, and the processor a launcher of it runs on: the
// host's is built for this machine, another's (Windows') is 64-bit x86.
Platform TargetPlatform(const Target& target) {
  Platform platform;
  for (Os os : {Os::kLinux, Os::kWindows, Os::kMac}) {
    if (std::string(OsName(os)) == target.name) platform.os = os;
  }
#if defined(__aarch64__)
  platform.arch = target.host ? Arch::kAarch64 : Arch::kX86_64;
#else
  platform.arch = Arch::kX86_64;
#endif
  return platform;
}

std::string ToLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool EndsWith(const std::string& text, const char* suffix) {
  const std::string end = suffix;
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A library file by its name: what system it is for, or kOther when it is no library.
Os OsOfLibraryName(const std::string& name) {
  const std::string lower = ToLower(name);
  if (EndsWith(lower, ".dll")) return Os::kWindows;
  // libfoo.so, or a versioned libfoo.so.1.2
  const std::size_t so = lower.find(".so");
  if (so != std::string::npos && so > 0 &&
      lower.find_first_not_of("0123456789.", so + 3) == std::string::npos && lower.back() != '.') {
    return Os::kLinux;
  }
  if (EndsWith(lower, ".dylib") || EndsWith(lower, ".jnilib")) return Os::kMac;
  return Os::kOther;
}

Arch ArchNamed(const std::string& name) {
  const std::string lower = ToLower(name);
  if (lower == "x86-64" || lower == "x86_64" || lower == "amd64" || lower == "x64") return Arch::kX86_64;
  if (lower == "x86" || lower == "i386" || lower == "i686") return Arch::kX86;
  if (lower == "aarch64" || lower == "arm64") return Arch::kAarch64;
  if (lower == "arm" || lower == "arm32" || lower == "armv7" || lower == "armel") return Arch::kArm;
  return Arch::kOther;
}

// JNA: com/sun/jna/<os>-<arch>/<library>, e.g. linux-x86-64, win32-x86-64, darwin-aarch64.
bool JnaLayout(const std::vector<std::string>& parts, Platform* platform) {
  if (parts.size() != 5 || parts[0] != "com" || parts[1] != "sun" || parts[2] != "jna") return false;
  const std::string& folder = parts[3];
  const std::size_t dash = folder.find('-');
  const std::string os = folder.substr(0, dash);
  platform->os = os == "linux" ? Os::kLinux : os == "win32" ? Os::kWindows : os == "darwin" ? Os::kMac : Os::kOther;
  platform->arch = dash == std::string::npos ? Arch::kOther : ArchNamed(folder.substr(dash + 1));
  return true;
}

// sqlite-jdbc: org/sqlite/native/<OS>/<arch>/<library>; Linux-Musl and Linux-Android are others.
bool SqliteLayout(const std::vector<std::string>& parts, Platform* platform) {
  if (parts.size() != 6 || parts[0] != "org" || parts[1] != "sqlite" || parts[2] != "native") return false;
  const std::string& os = parts[3];
  platform->os = os == "Linux" ? Os::kLinux : os == "Windows" ? Os::kWindows : os == "Mac" ? Os::kMac : Os::kOther;
  platform->arch = ArchNamed(parts[4]);
  return true;
}

// LWJGL: <os>/<arch>/org/lwjgl/[<binding>/]<library>, e.g. linux/x64, windows/x64, macos/arm64.
bool LwjglLayout(const std::vector<std::string>& parts, Platform* platform) {
  if (parts.size() < 5 || parts[2] != "org" || parts[3] != "lwjgl") return false;
  const std::string& os = parts[0];
  if (os != "linux" && os != "windows" && os != "macos" && os != "freebsd") return false;
  platform->os = os == "linux" ? Os::kLinux : os == "windows" ? Os::kWindows : os == "macos" ? Os::kMac : Os::kOther;
  platform->arch = ArchNamed(parts[1]);
  return true;
}

// A native library that JavaFX's platform jars (or another library's) carry at their root.
bool RootLayout(const std::vector<std::string>& parts, Platform* platform) {
  if (parts.size() != 1) return false;
  platform->os = OsOfLibraryName(parts[0]);
  platform->arch = Arch::kUnknown;  // read from the file itself
  return platform->os != Os::kOther;
}

// The processor an ELF or PE file is built for; kUnknown when it is neither.
Arch ArchOfBinary(const std::string& data) {
  if (data.size() >= 20 && data.compare(0, 4, "\x7f" "ELF") == 0) {
    const unsigned machine = static_cast<unsigned char>(data[18]) | static_cast<unsigned char>(data[19]) << 8;
    return machine == 0x3E ? Arch::kX86_64 : machine == 0x03 ? Arch::kX86 : machine == 0xB7 ? Arch::kAarch64
           : machine == 0x28 ? Arch::kArm : Arch::kOther;
  }
  if (data.size() >= 64 && data.compare(0, 2, "MZ") == 0) {
    const std::size_t pe = static_cast<unsigned char>(data[60]) | static_cast<unsigned char>(data[61]) << 8 |
                           static_cast<std::size_t>(static_cast<unsigned char>(data[62])) << 16;
    if (pe + 6 > data.size() || data.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return Arch::kUnknown;
    const unsigned machine = static_cast<unsigned char>(data[pe + 4]) | static_cast<unsigned char>(data[pe + 5]) << 8;
    return machine == 0x8664 ? Arch::kX86_64 : machine == 0x14C ? Arch::kX86 : machine == 0xAA64 ? Arch::kAarch64
                                                                                  : Arch::kOther;
  }
  return Arch::kUnknown;
}

bool ReadCurrentEntry(unzFile archive, std::string* data) {
  if (unzOpenCurrentFile(archive) != UNZ_OK) return false;
  char buffer[65536];
  int count;
  while ((count = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0) {
    data->append(buffer, static_cast<std::size_t>(count));
  }
  return unzCloseCurrentFile(archive) == UNZ_OK && count == 0;
}

// What a found library asks of the JVM: the property of the library that loads it.
NativeFamily FamilyOf(const std::vector<std::string>& parts) {
  Platform ignored;
  if (JnaLayout(parts, &ignored)) return NativeFamily::kJna;
  if (SqliteLayout(parts, &ignored)) return NativeFamily::kSqlite;
  if (LwjglLayout(parts, &ignored)) return NativeFamily::kLwjgl;
  return NativeFamily::kJavaFx;
}

struct JarScan {
  std::vector<NativeLibrary> found;  // the target's
  std::set<std::string> otherSystems;  // what the others are for, for the refusal
};

// The native libraries of one jar, in the layouts the common libraries use.
std::string ScanJar(const std::string& jar, const Platform& target, JarScan* scan) {
  unzFile archive = OpenArchive(jar);
  if (archive == nullptr) return "can't read the jar " + jar;
  std::vector<ArchiveEntry> entries;
  const bool listed = ListEntries(archive, &entries);
  std::string problem = listed ? "" : "can't read the jar " + jar;
  for (const ArchiveEntry& entry : entries) {
    if (!problem.empty()) break;
    if (entry.name.empty() || entry.name.back() == '/') continue;
    const std::vector<std::string> parts = SplitWords(entry.name, "/");
    Platform platform;
    if (!JnaLayout(parts, &platform) && !SqliteLayout(parts, &platform) && !LwjglLayout(parts, &platform) &&
        !RootLayout(parts, &platform)) {
      continue;
    }
    if (OsOfLibraryName(parts.back()) == Os::kOther) continue;  // a checksum or a note beside a library
    std::string data;
    const bool wanted = platform.os == target.os && platform.arch != Arch::kOther;
    if (wanted && (unzLocateFile(archive, entry.name.c_str(), 1) != UNZ_OK || !ReadCurrentEntry(archive, &data))) {
      problem = "can't read " + entry.name + " from the jar " + jar;
      break;
    }
    if (wanted && platform.arch == Arch::kUnknown) platform.arch = ArchOfBinary(data);
    if (!wanted || (platform.arch != target.arch && platform.arch != Arch::kUnknown)) {
      const bool sameOs = platform.os == target.os;
      scan->otherSystems.insert(std::string(OsName(platform.os)) + (sameOs ? " on another processor" : ""));
      continue;
    }
    NativeLibrary library;
    library.entry = entry.name;
    library.fileName = parts.back();
    library.jar = jar;
    library.family = FamilyOf(parts);
    library.data = std::move(data);
    scan->found.push_back(std::move(library));
  }
  unzClose(archive);
  return problem;
}

}  // namespace

std::string FindNativeLibraries(const std::vector<std::string>& jars, const Target& target,
                                std::vector<NativeLibrary>* libraries) {
  const Platform platform = TargetPlatform(target);
  std::set<std::string> names;
  for (const std::string& jar : jars) {
    JarScan scan;
    const std::string problem = ScanJar(jar, platform, &scan);
    if (!problem.empty()) return problem;
    if (scan.found.empty() && !scan.otherSystems.empty()) {
      std::string systems;
      for (const std::string& system : scan.otherSystems) systems += (systems.empty() ? "" : " and ") + system;
      return "the jar " + jar + " holds native libraries for " + systems + " only, and this application is for " +
             target.name + ": pack the jar made for " + target.name + " instead";
    }
    for (NativeLibrary& library : scan.found) {
      const std::string key = target.foldsCase ? ToLower(library.fileName) : library.fileName;
      bool same = false;
      for (const NativeLibrary& earlier : *libraries) {
        if ((target.foldsCase ? ToLower(earlier.fileName) : earlier.fileName) != key) continue;
        if (earlier.data != library.data) {
          return "the jars " + earlier.jar + " and " + jar + " hold two different native libraries named " +
                 library.fileName + ": they would land on one file";
        }
        same = true;
      }
      if (!same) libraries->push_back(std::move(library));
    }
  }
  return "";
}

std::string WriteNativeLibraries(const std::vector<NativeLibrary>& libraries, const std::string& folder) {
  if (!CreateDirectoryOnce(folder.c_str())) return "can't make a temporary folder: " + SystemErrorText(errno);
  for (const NativeLibrary& library : libraries) {
    const std::string path = JoinPath(folder, library.fileName);
    if (!WriteWholeFile(path, library.data)) return "can't write " + path + ": " + SystemErrorText(errno);
    MakeExecutable(path.c_str());
  }
  return "";
}

std::vector<std::string> NativeLibraryOptions(const std::vector<NativeLibrary>& libraries, const Target& target) {
  // Paths as the target's system writes them, once the launcher has put in its folders.
  const std::string separator(1, target.pathSeparator);
  const std::string folder = "$APPDIR" + separator + kNativeLibraryFolder;
  std::vector<std::string> options = {"-Djava.library.path=" + folder};
  std::set<NativeFamily> families;
  for (const NativeLibrary& library : libraries) families.insert(library.family);
  if (families.count(NativeFamily::kJna) != 0) {
    // JNA loads its dispatch library from there, never the system's, and never unpacks one.
    options.push_back("-Djna.boot.library.path=" + folder);
    options.push_back("-Djna.nosys=true");
    options.push_back("-Djna.nounpack=true");
  }
  for (const NativeLibrary& library : libraries) {
    if (library.family != NativeFamily::kSqlite) continue;
    options.push_back("-Dorg.sqlite.lib.path=" + folder);
    options.push_back("-Dorg.sqlite.lib.name=" + library.fileName);
    break;
  }
  if (families.count(NativeFamily::kLwjgl) != 0) options.push_back("-Dorg.lwjgl.librarypath=" + folder);
  // What JavaFX still unpacks goes into the install directory, never the user's home.
  if (families.count(NativeFamily::kJavaFx) != 0) {
    options.push_back("-Djavafx.cachedir=$INSTALLDIR" + separator + "javafx-cache");
  }
  return options;
}

std::vector<std::string> DescribeNativeLibraries(const std::vector<NativeLibrary>& libraries) {
  std::vector<std::string> described;
  for (const NativeLibrary& library : libraries) {
    described.push_back(library.fileName + " (" + FileNameOf(library.jar) + ")");
  }
  return described;
}
