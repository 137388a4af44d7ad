#include "class_data.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "extractor.h"
#include "manifest_version.h"
#include "packed_settings.h"
#include "platform.h"
#include "runtime_layout.h"
#include "zlib.h"

namespace {

constexpr char kPrefix[] = "carton-app-";
constexpr char kArchiveSuffix[] = ".jsa";
constexpr char kRecordingSuffix[] = ".recording";
// Beside the archives: the stamp of the last checksum check, and the mark that turns class data
// off until the next refresh (which removes both with the archives).
constexpr char kCheckedStamp[] = "carton-app-checked";
constexpr char kOffMark[] = "carton-app-off";
// The room a recording may take beyond the jars it covers.
constexpr int64_t kRecordingRoom = 64 * 1024 * 1024;
// A recording younger than this may be another copy's, still at work.
constexpr int64_t kRecordingAgeSeconds = 600;
// JDK 13 records a dynamic archive at exit; JDK 19 does it all by itself.
constexpr int kFirstDynamicVersion = 13;
constexpr int kFirstAutomaticVersion = 19;

// A release file is a few lines.
constexpr uint64_t kSmallFileLimit = 64 * 1024;

// The feature version (17 of "17.0.9") the runtime's release file names; 0 when unknown.
int RuntimeFeatureVersion(const std::string& release) {
  const std::size_t at = release.find("JAVA_VERSION=\"");
  if (at == std::string::npos) return 0;
  int version = 0;
  for (std::size_t i = at + 14; i < release.size() && release[i] >= '0' && release[i] <= '9'; ++i) {
    version = version * 10 + (release[i] - '0');
    if (version > 1000) return 0;
  }
  return version;
}

// What the archive was made from: the class path and runtime home as given, and the runtime
// (its JVM library's size and its release file).
std::string IdentityKey(const std::string& installDirectory, const std::string& classPath, const std::string& javaHome,
                        const std::string& release) {
  const std::string runtime = RuntimeFile(installDirectory, HostTarget().jvmLibrary);
  const std::string identity = classPath + "\n" + javaHome + "\n" + std::to_string(RegularFileSize(runtime.c_str())) +
                               "\n" + release;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : identity) hash = (hash ^ c) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The file's CRC-32, or false when it cannot be read whole.
bool FileChecksum(const std::string& path, uint32_t* checksum) {
  FILE* file = OpenFile(path.c_str(), "rb");
  if (file == nullptr) return false;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<unsigned char> buffer(1 << 16);
  std::size_t count;
  while ((count = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    crc = crc32(crc, buffer.data(), static_cast<uInt>(count));
  }
  const bool whole = !std::ferror(file);
  std::fclose(file);
  *checksum = static_cast<uint32_t>(crc);
  return whole;
}

// What an archive's checksum was last found right for: its name and the file's fingerprint (size,
// time of writing, identity). A start then needs one look at the file, however large it grows.
std::string CheckedStamp(const std::string& path, const std::string& name) {
  return name + " " + FileFingerprint(path.c_str()) + "\n";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "-<size>-<crc>.jsa", the size in decimal and the checksum in up to eight hex digits.
bool ReadArchiveName(const std::string& rest, uint64_t* size, uint32_t* checksum) {
  std::size_t at = 1;
  if (rest.empty() || rest[0] != '-') return false;
  for (; at < rest.size() && rest[at] >= '0' && rest[at] <= '9' && at < 20; ++at) *size = *size * 10 + (rest[at] - '0');
  if (at == 1 || at >= rest.size() || rest[at] != '-') return false;
  const std::size_t digits = ++at;
  for (; at < rest.size() && at < digits + 8 && HexDigit(rest[at]) >= 0; ++at) {
    *checksum = (*checksum << 4) | static_cast<uint32_t>(HexDigit(rest[at]));
  }
  return at > digits && rest.compare(at, std::string::npos, kArchiveSuffix) == 0;
}

// "<base>-<size>-<crc>.jsa": the archive holds what its name says, or it is not given to the
// JVM (which would stop at a cut-off one, and may crash on a damaged one). The checksum is read
// once, when the archive is first used; later starts compare the stamp of that check.
bool ArchiveIsWhole(const std::string& directory, const std::string& name, const std::string& base) {
  if (name.compare(0, base.size() + 1, base + "-") != 0 || name.size() < base.size() + sizeof kArchiveSuffix ||
      name.compare(name.size() - 4, 4, kArchiveSuffix) != 0) {
    return false;
  }
  uint64_t size = 0;
  uint32_t checksum = 0;
  if (!ReadArchiveName(name.substr(base.size()), &size, &checksum)) return false;
  const std::string path = JoinPath(directory, name);
  if (RegularFileSize(path.c_str()) != static_cast<int64_t>(size)) return false;
  const std::string stampPath = JoinPath(directory, kCheckedStamp);
  const std::string stamp = CheckedStamp(path, name);
  if (ReadSmallFile(stampPath, kSmallFileLimit) == stamp) return true;
  uint32_t actual = 0;
  if (!FileChecksum(path, &actual) || actual != checksum) return false;
  WriteWholeFile(stampPath, stamp);
  return true;
}

// A Class-Path value's entries as paths relative to the naming jar's folder (URL escapes read).
std::vector<std::string> ClassPathEntries(const std::string& value) {
  std::vector<std::string> entries;
  for (const std::string& word : SplitWords(value, " ")) {
    std::string path;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word[i] == '%' && i + 2 < word.size() && HexDigit(word[i + 1]) >= 0 && HexDigit(word[i + 2]) >= 0) {
        path += static_cast<char>(HexDigit(word[i + 1]) * 16 + HexDigit(word[i + 2]));
        i += 2;
      } else {
        path += word[i];
      }
    }
    entries.push_back(path);
  }
  return entries;
}

bool IsEmptyDirectory(const std::string& path) {
  DirectoryListing* listing = OpenDirectoryListing(path.c_str());
  if (listing == nullptr) return false;
  bool empty = true;
  DirectoryEntry entry;
  while (empty && NextDirectoryEntry(listing, &entry)) empty = entry.name == "." || entry.name == "..";
  CloseDirectoryListing(listing);
  return empty;
}

// The JVM records class data only for a class path of jars: a Class-Path entry of any jar it
// reaches that names a folder with something in it makes it refuse to start at all. Gives the
// folder and the jar that names it, or an empty string.
std::string FolderOnClassPath(const std::string& mainJar) {
  constexpr std::size_t kManifestLimit = 1 << 20;
  constexpr std::size_t kJarLimit = 10000;
  std::vector<std::string> queue = {mainJar};
  std::set<std::string> seen = {mainJar};
  for (std::size_t i = 0; i < queue.size() && i < kJarLimit; ++i) {
    std::string manifest;
    if (!ReadArchiveEntry(queue[i], "META-INF/MANIFEST.MF", kManifestLimit, &manifest)) continue;
    const std::size_t slash = queue[i].find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : queue[i].substr(0, slash);
    for (std::string entry : ClassPathEntries(MainAttribute(SplitLines(manifest), "Class-Path"))) {
      if (IsFullPath(entry.c_str())) continue;  // the packer refuses these; the JVM ignores what is not there
      for (char& c : entry) {
        if (c == '/') c = kPathSeparator;
      }
      const std::string path = JoinPath(folder, entry);
      if (IsDirectoryPath(path.c_str())) {
        if (!IsEmptyDirectory(path)) return "the folder " + entry + " that " + queue[i] + " names on its Class-Path";
      } else if (IsRegularFile(path.c_str()) && seen.insert(path).second) {
        queue.push_back(path);
      }
    }
  }
  return "";
}

std::vector<std::string> ClassDataFiles(const std::string& directory) {
  std::vector<std::string> names;
  if (DirectoryListing* listing = OpenDirectoryListing(directory.c_str())) {
    DirectoryEntry entry;
    while (NextDirectoryEntry(listing, &entry)) {
      if (!entry.isDirectory && IsClassDataFile(entry.name)) names.push_back(entry.name);
    }
    CloseDirectoryListing(listing);
  }
  return names;
}

bool SpeaksOfClassData(const std::vector<std::string>& options) {
  for (const std::string& option : options) {
    for (const char* word : {"Xshare", "SharedArchiveFile", "ArchiveClassesAtExit", "AutoCreateSharedArchive",
                             "SharedClassListFile", "DumpLoadedClassList", "UseSharedSpaces"}) {
      if (option.find(word) != std::string::npos) return true;
    }
  }
  return false;
}

// Why this run cannot record: the install directory takes no file or has no room for one, or
// the class path holds a folder (which is said in the mark, since it holds until an update).
std::string CannotRecord(const std::string& installDirectory, const std::string& mainJar) {
  std::string probe;
  FILE* file = CreateUniqueFile(JoinPath(installDirectory, "carton-app-probe-"), &probe);
  if (file == nullptr) return "the install directory takes no new file (" + SystemErrorText(errno) + ")";
  std::fclose(file);
  DeleteFilePath(probe.c_str());
  const int64_t free = FreeDiskSpace(installDirectory);
  const int64_t needed = kRecordingRoom + 4 * std::max<int64_t>(0, RegularFileSize(mainJar.c_str()));
  if (free >= 0 && free < needed) return "the disk has no room for a recording";
  const std::string folder = FolderOnClassPath(mainJar);
  if (folder.empty()) return "";
  const std::string why = "the class path holds " + folder + ", which class data cannot cover";
  WriteWholeFile(JoinPath(installDirectory, kOffMark), why + "\n");
  return why;
}

ClassDataPlan Off(const std::string& why) {
  ClassDataPlan plan;
  plan.form = "off";
  plan.why = why;
  return plan;
}

}  // namespace

bool IsClassDataFile(const std::string& name) { return name.compare(0, sizeof kPrefix - 1, kPrefix) == 0; }

ClassDataPlan PlanClassData(const PackedSettings& settings, const std::string& installDirectory,
                            const std::string& classPath, const std::string& javaHome,
                            const std::vector<std::string>& givenOptions) {
  if (!settings.applicationClassData) return Off("turned off when the application was packed");
  if (SpeaksOfClassData(givenOptions)) return Off("the JVM options given speak of class data themselves");
  const std::string release = ReadSmallFile(RuntimeFile(installDirectory, "release"), kSmallFileLimit);
  const int version = RuntimeFeatureVersion(release);
  if (version < kFirstDynamicVersion) return Off("the runtime is older than Java 13, or names no version");
  // Without the runtime's own archive the JVM refuses to record one on top of it.
  if (!IsRegularFile(RuntimeFile(installDirectory, HostTarget().baseArchive).c_str())) {
    return Off("the runtime has no class-data archive of its own");
  }
  const std::string off = ReadSmallFile(JoinPath(installDirectory, kOffMark), kSmallFileLimit);
  if (!off.empty()) return Off("turned off until the next update: " + off.substr(0, off.find('\n')));
  ClassDataPlan plan;
  // Its words about an archive it cannot use would reach the user's output.
  plan.options = {"-Xlog:cds=off", "-Xlog:cds+dynamic=off"};
  const std::string base = kPrefix + IdentityKey(installDirectory, classPath, javaHome, release);
  const std::string jar = IsFullPath(classPath.c_str()) ? classPath : JoinPath(installDirectory, classPath);
  if (version >= kFirstAutomaticVersion) {
    const std::string archive = JoinPath(installDirectory, base + kArchiveSuffix);
    // The JVM records at the end of a run without an archive: only where it can.
    const std::string cannot = IsRegularFile(archive.c_str()) ? "" : CannotRecord(installDirectory, jar);
    if (!cannot.empty()) return Off(cannot);
    plan.form = "automatic";
    plan.why = "Java " + std::to_string(version) + " records and checks the archive itself";
    plan.options.push_back("-XX:+AutoCreateSharedArchive");
    plan.options.push_back("-XX:SharedArchiveFile=" + archive);
    return plan;
  }
  std::string archive;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const std::string& name : ClassDataFiles(installDirectory)) {
    if (name == kCheckedStamp) continue;
    if (archive.empty() && ArchiveIsWhole(installDirectory, name, base)) {
      archive = name;
      continue;
    }
    // Not this installation's, not whole, or a recording nobody finished: it goes.
    const std::string path = JoinPath(installDirectory, name);
    const bool recording = name.size() > sizeof kRecordingSuffix &&
                           name.compare(name.size() - (sizeof kRecordingSuffix - 1), std::string::npos,
                                        kRecordingSuffix) == 0;
    if (recording && now - ModificationTime(path.c_str()) < kRecordingAgeSeconds) continue;
    MakeWritable(path.c_str());
    DeleteFilePath(path.c_str());
  }
  if (!archive.empty()) {
    plan.form = "use";
    plan.why = archive;
    plan.options.push_back("-XX:SharedArchiveFile=" + JoinPath(installDirectory, archive));
    return plan;
  }
  const std::string cannot = CannotRecord(installDirectory, jar);
  if (!cannot.empty()) return Off(cannot);
  plan.form = "record";
  plan.archiveBase = JoinPath(installDirectory, base);
  // A name of its own: two copies starting at once record side by side.
  const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
  plan.recording = plan.archiveBase + "-" + std::to_string(tick) + kRecordingSuffix;
  plan.why = plan.recording;
  plan.options.push_back("-XX:ArchiveClassesAtExit=" + plan.recording);
  return plan;
}

void KeepRecordedClassData(const ClassDataPlan& plan) {
  if (plan.recording.empty()) return;
  const int64_t size = RegularFileSize(plan.recording.c_str());
  uint32_t checksum = 0;
  if (size <= 0 || !FileChecksum(plan.recording, &checksum)) {
    DeleteFilePath(plan.recording.c_str());
    return;
  }
  char name[64];
  std::snprintf(name, sizeof name, "-%lld-%08lx%s", static_cast<long long>(size), static_cast<unsigned long>(checksum),
                kArchiveSuffix);
  const std::string archive = plan.archiveBase + name;
  if (!RenameReplacing(plan.recording.c_str(), archive.c_str())) {
    DeleteFilePath(plan.recording.c_str());
    return;
  }
  // Its checksum was just read: the next start needs only the stamp.
  const std::size_t slash = archive.find_last_of(kPathSeparator);
  WriteWholeFile(archive.substr(0, slash) + kPathSeparator + kCheckedStamp,
                 CheckedStamp(archive, archive.substr(slash + 1)));
}

void TurnOffClassData(const ClassDataPlan& plan, const std::string& installDirectory, const std::string& why) {
  if (!plan.recording.empty()) DeleteFilePath(plan.recording.c_str());
  WriteWholeFile(JoinPath(installDirectory, kOffMark), why + "\n");
}
