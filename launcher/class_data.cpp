#include "class_data.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "packed_settings.h"
#include "platform.h"
#include "zlib.h"

namespace {

constexpr char kPrefix[] = "carton-app-";
constexpr char kArchiveSuffix[] = ".jsa";
constexpr char kRecordingSuffix[] = ".recording";
// A recording younger than this may be another copy's, still at work.
constexpr int64_t kRecordingAgeSeconds = 600;
// JDK 13 records a dynamic archive at exit; JDK 19 does it all by itself.
constexpr int kFirstDynamicVersion = 13;
constexpr int kFirstAutomaticVersion = 19;

#ifdef _WIN32
constexpr const char* kBaseArchive = "jre\\bin\\server\\classes.jsa";
#else
constexpr const char* kBaseArchive = "jre/lib/server/classes.jsa";
#endif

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
  const std::string runtime = JoinPath(installDirectory, kJvmLibraryPath);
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

// "<base>-<size>-<crc>.jsa": the archive holds what its name says, or it is not given to the
// JVM (which would stop at a cut-off one).
bool ArchiveIsWhole(const std::string& directory, const std::string& name, const std::string& base) {
  if (name.compare(0, base.size() + 1, base + "-") != 0 || name.size() < base.size() + sizeof kArchiveSuffix ||
      name.compare(name.size() - 4, 4, kArchiveSuffix) != 0) {
    return false;
  }
  unsigned long long size = 0;
  unsigned long checksum = 0;
  if (std::sscanf(name.c_str() + base.size(), "-%llu-%08lx.jsa", &size, &checksum) != 2) return false;
  const std::string path = JoinPath(directory, name);
  uint32_t actual = 0;
  return RegularFileSize(path.c_str()) == static_cast<int64_t>(size) && FileChecksum(path, &actual) &&
         actual == checksum;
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
  const std::string release = ReadSmallFile(JoinPath(JoinPath(installDirectory, "jre"), "release"), kSmallFileLimit);
  const int version = RuntimeFeatureVersion(release);
  if (version < kFirstDynamicVersion) return Off("the runtime is older than Java 13, or names no version");
  // Without the runtime's own archive the JVM refuses to record one on top of it.
  if (!IsRegularFile(JoinPath(installDirectory, kBaseArchive).c_str())) {
    return Off("the runtime has no class-data archive of its own");
  }
  ClassDataPlan plan;
  // Its words about an archive it cannot use would reach the user's output.
  plan.options = {"-Xlog:cds=off", "-Xlog:cds+dynamic=off"};
  const std::string base = kPrefix + IdentityKey(installDirectory, classPath, javaHome, release);
  if (version >= kFirstAutomaticVersion) {
    plan.form = "automatic";
    plan.why = "Java " + std::to_string(version) + " records and checks the archive itself";
    plan.options.push_back("-XX:+AutoCreateSharedArchive");
    plan.options.push_back("-XX:SharedArchiveFile=" + JoinPath(installDirectory, base + kArchiveSuffix));
    return plan;
  }
  std::string archive;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const std::string& name : ClassDataFiles(installDirectory)) {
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
  if (!RenameReplacing(plan.recording.c_str(), archive.c_str())) DeleteFilePath(plan.recording.c_str());
}
