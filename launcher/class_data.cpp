#include "class_data.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Every file of class data is named "carton.cds-" and a 16-digit key of what it was made from,
// or is one of the three fixed names below.
constexpr char kPrefix[] = "carton.cds-";
constexpr std::size_t kKeyDigits = 16;
constexpr char kArchiveSuffix[] = ".jsa";
constexpr char kRecordingSuffix[] = ".recording";
constexpr char kListSuffix[] = ".classlist";
// Files still being written, named after the process that writes them ("-<id>" before it).
constexpr char kListPartialSuffix[] = ".classlist.partial";
constexpr char kDumpPartialSuffix[] = ".jsa.partial";
// Beside the archives: the stamp of the last checksum check, and the mark that turns class data
// off until the next refresh (which removes both with the archives).
constexpr char kCheckedStamp[] = "carton.cds-checked";
constexpr char kOffMark[] = "carton.cds-off";
constexpr char kProbePrefix[] = "carton.cds-probe-";
// The names the launcher gave class data before: its own, removed as the others are.
constexpr char kOldPrefix[] = "carton-app-";
constexpr char kOldCheckedStamp[] = "carton-app-checked";
constexpr char kOldOffMark[] = "carton-app-off";
constexpr char kOldProbePrefix[] = "carton-app-probe-";
// The first bytes of an archive the JVM made from a class list, once its header is written.
constexpr unsigned char kStaticArchiveMagic[] = {0xa2, 0xab, 0x0b, 0xf0};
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

// What the archive was made from: how, the class path and runtime home as given, and the runtime
// (its JVM library's size and its release file).
std::string IdentityKey(const std::string& installDirectory, const std::string& classPath, const std::string& javaHome,
                        const std::string& release, bool dynamic) {
  const std::string runtime = RuntimeFile(installDirectory, HostTarget().jvmLibrary);
  const std::string identity = std::string(dynamic ? "dynamic\n" : "static\n") + classPath + "\n" + javaHome + "\n" + std::to_string(RegularFileSize(runtime.c_str())) +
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

// A Class-Path value's entries as paths relative to the naming jar's folder.
std::vector<std::string> ClassPathEntries(const std::string& value) {
  std::vector<std::string> entries;
  for (const std::string& word : SplitWords(value, " ")) entries.push_back(ClassPathEntryPath(word));
  return entries;
}

bool IsEmptyDirectory(const std::string& path) {
  std::vector<DirectoryEntry> entries;
  return ListDirectory(path, &entries) && entries.empty();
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
  std::vector<DirectoryEntry> entries;
  ListDirectory(directory, &entries);
  for (const DirectoryEntry& entry : entries) {
    if (!entry.isDirectory && IsClassDataFile(entry.name)) names.push_back(entry.name);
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
  FILE* file = CreateUniqueFile(JoinPath(installDirectory, kProbePrefix), &probe);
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

bool EndsWith(const std::string& text, const char* end) {
  const std::size_t size = std::strlen(end);
  return text.size() >= size && text.compare(text.size() - size, size, end) == 0;
}

// "<prefix><16 hex digits>" followed by '-' or '.': a keyed name of class data.
bool IsKeyedName(const std::string& name, const char* prefix) {
  const std::size_t at = std::strlen(prefix);
  if (name.compare(0, at, prefix) != 0 || name.size() <= at + kKeyDigits) return false;
  for (std::size_t i = at; i < at + kKeyDigits; ++i) {
    if (HexDigit(name[i]) < 0 || (name[i] >= 'A' && name[i] <= 'F')) return false;
  }
  return name[at + kKeyDigits] == '-' || name[at + kKeyDigits] == '.';
}

// The process that writes a partial file, from "<base>-<id><suffix>"; 0 when the name is none.
int PartialOwner(const std::string& name) {
  const char* suffix = EndsWith(name, kListPartialSuffix)   ? kListPartialSuffix
                       : EndsWith(name, kDumpPartialSuffix) ? kDumpPartialSuffix
                                                            : nullptr;
  if (suffix == nullptr) return 0;
  const std::size_t end = name.size() - std::strlen(suffix);
  const std::size_t dash = name.rfind('-', end);
  if (dash == std::string::npos || end - dash < 2 || end - dash > 10) return 0;
  int id = 0;
  for (std::size_t i = dash + 1; i < end; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    id = id * 10 + (name[i] - '0');
  }
  return id;
}

std::string PartialName(const std::string& base, const char* suffix) {
  return base + "-" + std::to_string(CurrentProcessId()) + suffix;
}

// What the install directory holds of this installation's class data. The rest goes: what
// another runtime or jar made, archives that are not whole, what a process that is gone left
// half written.
struct FoundClassData {
  std::string archive;       // a whole archive's name
  bool classList = false;    // the list of the run after the installation
  bool makerAtWork = false;  // a maker that runs writes this installation's archive
};

FoundClassData SortClassDataFiles(const std::string& installDirectory, const std::string& base) {
  FoundClassData found;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const std::string& name : ClassDataFiles(installDirectory)) {
    if (name == kCheckedStamp || name == kOffMark) continue;
    if (found.archive.empty() && ArchiveIsWhole(installDirectory, name, base)) {
      found.archive = name;
      continue;
    }
    if (name == base + kListSuffix) {
      found.classList = true;
      continue;
    }
    const std::string path = JoinPath(installDirectory, name);
    const int owner = PartialOwner(name);
    if (owner != 0 && owner != CurrentProcessId() && ProcessIsRunning(owner)) {
      found.makerAtWork = found.makerAtWork || (EndsWith(name, kDumpPartialSuffix) && name.compare(0, base.size(), base) == 0);
      continue;
    }
    // A recording of the JVM's own may be another copy's, still at work.
    if (EndsWith(name, kRecordingSuffix) && now - ModificationTime(path.c_str()) < kRecordingAgeSeconds) continue;
    MakeWritable(path.c_str());
    DeleteFilePath(path.c_str());
  }
  return found;
}

// A complete archive file takes the name that holds its size and checksum; else it goes.
void KeepArchive(const std::string& written, const std::string& archiveBase) {
  const int64_t size = RegularFileSize(written.c_str());
  uint32_t checksum = 0;
  if (size <= 0 || !FileChecksum(written, &checksum)) {
    DeleteFilePath(written.c_str());
    return;
  }
  char name[64];
  std::snprintf(name, sizeof name, "-%lld-%08lx%s", static_cast<long long>(size), static_cast<unsigned long>(checksum),
                kArchiveSuffix);
  const std::string archive = archiveBase + name;
  if (!RenameReplacing(written.c_str(), archive.c_str())) {
    DeleteFilePath(written.c_str());
    return;
  }
  // Its checksum was just read: the next start needs only the stamp.
  const std::size_t slash = archive.find_last_of(kPathSeparator);
  WriteWholeFile(archive.substr(0, slash) + kPathSeparator + kCheckedStamp,
                 CheckedStamp(archive, archive.substr(slash + 1)));
}

void StartClassDataMaker() {
  const bool started = StartDetachedCopy(GetModulePath(), kClassDataMakerVariable);
  Trace("class-data maker: %s", started ? "started" : "cannot be started");
}

// The JVM keeps its list open to the end of the process. Where an open file cannot be renamed
// (Windows), its whole lines are copied instead; the partial file goes at a later start.
bool CopyClassList(const ClassDataPlan& plan) {
  constexpr uint64_t kListLimit = 256 * 1024 * 1024;
  std::string list = ReadSmallFile(plan.recording, kListLimit);
  list.erase(list.find_last_of('\n') == std::string::npos ? 0 : list.find_last_of('\n') + 1);
  return !list.empty() && WriteWholeFile(plan.classList, list);
}

// The list, once its run has ended: under its own name, and the maker starts on it.
void KeepClassList(const ClassDataPlan& plan) {
  std::fflush(nullptr);  // the JVM's own stream may still hold its last lines
  const bool listed = RegularFileSize(plan.recording.c_str()) > 0 &&
                      (RenameReplacing(plan.recording.c_str(), plan.classList.c_str()) || CopyClassList(plan));
  if (!listed) {
    DeleteFilePath(plan.recording.c_str());
    return;
  }
  DeleteFilePath(plan.recording.c_str());
  StartClassDataMaker();
}

bool HasStaticArchiveMagic(const std::string& path) {
  FILE* file = OpenFile(path.c_str(), "rb");
  if (file == nullptr) return false;
  unsigned char magic[sizeof kStaticArchiveMagic] = {};
  const bool read = std::fread(magic, 1, sizeof magic, file) == sizeof magic;
  std::fclose(file);
  return read && std::memcmp(magic, kStaticArchiveMagic, sizeof magic) == 0;
}

// Why the installation's class data is off, or empty: how it was packed, the options given,
// the runtime, or the mark that holds until the next refresh.
std::string WhyOff(const PackedSettings& settings, const std::string& installDirectory, const std::string& release,
                   const std::vector<std::string>& givenOptions) {
  if (!settings.applicationClassData) return "turned off when the application was packed";
  if (SpeaksOfClassData(givenOptions)) return "the JVM options given speak of class data themselves";
  if (RuntimeFeatureVersion(release) < kFirstDynamicVersion) return "the runtime is older than Java 13, or names no version";
  // Without the runtime's own archive the JVM refuses to record one on top of it.
  if (!IsRegularFile(RuntimeFile(installDirectory, HostTarget().baseArchive).c_str())) {
    return "the runtime has no class-data archive of its own";
  }
  const std::string off = ReadSmallFile(JoinPath(installDirectory, kOffMark), kSmallFileLimit);
  if (!off.empty()) return "turned off until the next update: " + off.substr(0, off.find('\n'));
  return "";
}

ClassDataPlan Use(const std::string& installDirectory, const std::string& archive, ClassDataPlan plan) {
  plan.form = "use";
  plan.why = archive;
  plan.options.push_back("-XX:SharedArchiveFile=" + JoinPath(installDirectory, archive));
  return plan;
}

}  // namespace

bool IsClassDataFile(const std::string& name) {
  // Each fixed file, and what a write of it stopped half way left.
  for (const std::string fixed : {kCheckedStamp, kOffMark}) {
    if (name == fixed || name == fixed + ".new") return true;
  }
  if (name.compare(0, sizeof kProbePrefix - 1, kProbePrefix) == 0) return true;
  if (IsKeyedName(name, kPrefix)) return true;
  // What the launcher wrote before under other names: exactly those, never a file of the user's.
  if (name == kOldCheckedStamp || name == kOldOffMark || name.compare(0, sizeof kOldProbePrefix - 1, kOldProbePrefix) == 0) {
    return true;
  }
  return IsKeyedName(name, kOldPrefix) && (EndsWith(name, kArchiveSuffix) || EndsWith(name, kRecordingSuffix));
}

ClassDataPlan PlanClassData(const PackedSettings& settings, const std::string& installDirectory,
                            const std::string& classPath, const std::string& javaHome,
                            const std::vector<std::string>& givenOptions) {
  const std::string release = ReadSmallFile(RuntimeFile(installDirectory, "release"), kSmallFileLimit);
  const std::string off = WhyOff(settings, installDirectory, release, givenOptions);
  if (!off.empty()) return Off(off);
  const int version = RuntimeFeatureVersion(release);
  ClassDataPlan plan;
  // Its words about an archive it cannot use would reach the user's output.
  plan.options = {"-Xlog:cds=off", "-Xlog:cds+dynamic=off"};
  const bool dynamic = settings.dynamicClassData;
  const std::string base = kPrefix + IdentityKey(installDirectory, classPath, javaHome, release, dynamic);
  const std::string jar = IsFullPath(classPath.c_str()) ? classPath : JoinPath(installDirectory, classPath);
  if (dynamic && version >= kFirstAutomaticVersion) {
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
  const FoundClassData found = SortClassDataFiles(installDirectory, base);
  if (!found.archive.empty()) return Use(installDirectory, found.archive, plan);
  const std::string cannot = CannotRecord(installDirectory, jar);
  if (!cannot.empty()) return Off(cannot);
  if (!dynamic && found.classList) {
    // Until the archive is there, the run is as one without class data.
    if (!found.makerAtWork) StartClassDataMaker();
    ClassDataPlan waiting = Off(found.makerAtWork ? "the archive is being made from the class list"
                                                  : "the archive is made from the class list again");
    waiting.form = "wait";
    return waiting;
  }
  if (!dynamic) {
    plan.form = "list";
    plan.recording = PartialName(JoinPath(installDirectory, base), kListPartialSuffix);
    plan.classList = JoinPath(installDirectory, base + kListSuffix);
    plan.why = plan.recording;
    plan.options.push_back("-XX:DumpLoadedClassList=" + plan.recording);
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
  if (!plan.classList.empty()) {
    KeepClassList(plan);
  } else {
    KeepArchive(plan.recording, plan.archiveBase);
  }
}

void TurnOffClassData(const ClassDataPlan& plan, const std::string& installDirectory, const std::string& why) {
  if (!plan.recording.empty()) DeleteFilePath(plan.recording.c_str());
  WriteWholeFile(JoinPath(installDirectory, kOffMark), why + "\n");
}

ClassDataDump PlanClassDataDump(const PackedSettings& settings, const std::string& installDirectory,
                                const std::string& classPath, const std::string& javaHome,
                                const std::vector<std::string>& packedOptions) {
  ClassDataDump dump;
  const std::string release = ReadSmallFile(RuntimeFile(installDirectory, "release"), kSmallFileLimit);
  if (settings.dynamicClassData || !WhyOff(settings, installDirectory, release, packedOptions).empty()) return dump;
  const std::string base = kPrefix + IdentityKey(installDirectory, classPath, javaHome, release, false);
  const FoundClassData found = SortClassDataFiles(installDirectory, base);
  if (!found.archive.empty() || !found.classList || found.makerAtWork) return dump;
  dump.installDirectory = installDirectory;
  dump.archiveBase = JoinPath(installDirectory, base);
  dump.scratch = PartialName(dump.archiveBase, kDumpPartialSuffix);
  // Made at once, so that starts meanwhile see the archive is at work (the JVM writes it last).
  if (!WriteWholeFile(dump.scratch, "")) return ClassDataDump();
  dump.options = {"-Xshare:dump", "-XX:SharedClassListFile=" + JoinPath(installDirectory, base + kListSuffix),
                  "-XX:SharedArchiveFile=" + dump.scratch};
  return dump;
}

namespace {
ClassDataDump* gDumpAtExit = nullptr;
void KeepDumpAtExit() {
  if (gDumpAtExit != nullptr) KeepClassDataDump(gDumpAtExit);
}
}  // namespace

void KeepClassDataDumpAtExit(ClassDataDump* dump) {
  gDumpAtExit = dump;
  std::atexit(KeepDumpAtExit);
}

void KeepClassDataDump(ClassDataDump* dump) {
  if (dump->scratch.empty()) return;
  const std::string scratch = dump->scratch;
  dump->scratch.clear();
  // The JVM writes the header last: without it the file is no archive.
  if (dump->refused || !HasStaticArchiveMagic(scratch)) {
    Trace("application class data: the JVM %s", dump->refused ? "refused to make the archive" : "left no archive");
    // An archive the JVM began and could not finish (no room, a file it cannot write) would end
    // the same way again: off until the next refresh. A maker stopped before it wrote is started
    // again by a later start.
    const bool begun = RegularFileSize(scratch.c_str()) > 0;
    DeleteFilePath(scratch.c_str());
    if (!dump->refused && begun) {
      WriteWholeFile(JoinPath(dump->installDirectory, kOffMark), "the Java runtime made no archive from the class list\n");
    }
    return;
  }
  Trace("application class data: the archive is made");
  KeepArchive(scratch, dump->archiveBase);
}

void RefuseClassDataDump(ClassDataDump* dump) {
  dump->refused = true;
  if (!dump->scratch.empty()) DeleteFilePath(dump->scratch.c_str());
  dump->scratch.clear();
  WriteWholeFile(JoinPath(dump->installDirectory, kOffMark), "the Java runtime refused to make the archive\n");
}
