#include "installation.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "class_data.h"
#include "diagnose.h"
#include "extractor.h"
#include "install_location.h"
#include "installation_record.h"
#include "manifest_version.h"
#include "packed_settings.h"
#include "payload_copy.h"
#include "runtime_layout.h"
#include "tree_removal.h"

namespace {

constexpr const char* kRuntimeDirectory = kRuntimeFolder;
constexpr const char* kRuntimeArchive = kRuntimeArchiveCopy;
constexpr const char* kOldRuntimeArchive = kOldRuntimeArchiveCopy;
constexpr const char* kManifestEntry = "META-INF/MANIFEST.MF";
// A manifest is read whole; one larger than this (a signed jar of a great many entries) gives
// no evidence either way.
constexpr std::size_t kManifestLimit = 16 * 1024 * 1024;
constexpr const char* kUnfinishedMark = kUnfinishedMarkName;
constexpr const char* kLockFile = kInstallationLockFile;
constexpr const char* kVersionStamp = kVersionStampName;
// How long a refresh waits for a running copy to end before the installed version runs.
constexpr int kLockWaitMilliseconds = 3000;
constexpr int kLockPollMilliseconds = 100;

// What the install directory holds, measured once before the decision.
struct InstalledState {
  bool runtimePresent = false;
  bool jarPresent = false;
  bool jvmLibraryPresent = false;
  bool unfinished = false;  // the mark, or a runtime archive that was never unpacked
  bool Complete() const { return runtimePresent && jarPresent && jvmLibraryPresent && !unfinished; }
};

InstalledState MeasureInstallation(const std::string& installDirectory, const std::string& applicationName,
                                   const std::string& jarFileName) {
  InstalledState state;
  state.runtimePresent = PathExists(JoinPath(installDirectory, kRuntimeDirectory).c_str());
  state.jarPresent = PathExists(JoinPath(installDirectory, jarFileName).c_str());
  state.jvmLibraryPresent = PathExists(RuntimeFile(installDirectory, HostTarget().jvmLibrary).c_str());
  state.unfinished = PathExists(JoinPath(installDirectory, kUnfinishedMark).c_str()) ||
                     PathExists(JoinPath(installDirectory, kRuntimeArchive).c_str()) ||
                     OldRuntimeArchiveIsOurs(installDirectory, applicationName, jarFileName);
  return state;
}

// An extraction of the runtime that stopped: the archive in the payload is damaged, or the
// disk refused what was written.
Failure UnpackingFailure(const ExtractionOutcome& unpacked) {
  if (unpacked.result == ExtractionResult::kCancelled) {
    return Fail(FailureKind::kCancelled, "the installation was stopped; the next start does it again");
  }
  std::string message = "the runtime could not be unpacked completely";
  if (!unpacked.problem.empty()) message += " (" + unpacked.problem + ")";
  switch (unpacked.result) {
    case ExtractionResult::kDamaged:
    case ExtractionResult::kCannotOpen:
      return Fail(FailureKind::kDamagedDownload, message);
    default:
      return Fail(unpacked.systemError != 0 ? KindOfSystemError(unpacked.systemError) : FailureKind::kSystem, message);
  }
}

bool WriteUnfinishedMark(const std::string& installDirectory) {
  FILE* mark = OpenFile(JoinPath(installDirectory, kUnfinishedMark).c_str(), "wb");
  if (mark == nullptr) return false;
  const bool written = std::fputs(kUnfinishedMarkText, mark) >= 0;
  return std::fclose(mark) == 0 && written;
}

}  // namespace

ProbeOutcome ReadInstalledVersion(const std::string& jarFileName, const std::string& installDirectory,
                                  int32_t* version) {
  // Read inside the jar: nothing is written into the install directory, which may hold a
  // folder of the same name that is not carton's.
  Trace("version probe: reading %s of %s", kManifestEntry, jarFileName.c_str());
  const std::string jar = JoinPath(installDirectory, jarFileName);
  std::string manifest;
  if (ReadArchiveEntry(jar, kManifestEntry, kManifestLimit, &manifest)) {
    for (std::string line : SplitLines(manifest)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();  // a last line without its line end too
      if (IsVersionLine(line)) return ParseVersionNumber(line, version) ? ProbeOutcome::kVersion : ProbeOutcome::kNoVersion;
    }
    return ProbeOutcome::kNoVersion;
  }
  // Only a jar that cannot be read as an archive, that lacks its manifest or whose manifest is
  // damaged says something about the installation; a jar that cannot be opened says nothing.
  FILE* readable = OpenFile(jar.c_str(), "rb");
  if (readable == nullptr) return ProbeOutcome::kUnknown;
  std::fclose(readable);
  switch (CheckArchiveEntry(jar, kManifestEntry)) {
    case ExtractionResult::kDone:
      return ProbeOutcome::kUnknown;  // a manifest too large to read whole
    case ExtractionResult::kEntryMissing:
    case ExtractionResult::kDamaged:
    case ExtractionResult::kCannotOpen:
      return ProbeOutcome::kNoVersion;
    default:
      return ProbeOutcome::kUnknown;
  }
}

namespace {

// Moves an entry of the installation aside under a name that no later step uses, so that the
// old runtime and jar are out of the way before anything of them is deleted. Gives the path it
// took, or an empty string with errno set.
std::string MoveAside(const std::string& installDirectory, const char* name, const char* asideBase) {
  for (int i = 0; i < 10; ++i) {
    const std::string aside = std::string(asideBase) + (i == 0 ? "" : std::to_string(i));
    const std::string asidePath = JoinPath(installDirectory, aside);
    if (PathExists(asidePath.c_str()) || IsLinkPath(asidePath.c_str())) {
      RemoveInstalledTree(asidePath.c_str());
      if (PathExists(asidePath.c_str()) || IsLinkPath(asidePath.c_str())) continue;
    }
    if (RenameReplacing(JoinPath(installDirectory, name).c_str(), asidePath.c_str())) return asidePath;
    return "";
  }
  errno = EEXIST;
  return "";
}

// What earlier refreshes moved aside and could not delete then.
void RemoveAsideLeftovers(const std::string& installDirectory) {
  std::vector<DirectoryEntry> entries;
  ListDirectory(installDirectory, &entries);
  for (const DirectoryEntry& entry : entries) {
    if (IsAsideName(entry.name) && !RemoveInstalledTree(JoinPath(installDirectory, entry.name).c_str())) {
      Trace("refresh: %s is still held open by some program; a later refresh removes it", entry.name.c_str());
    }
  }
}

// Removes a file or link of the installation; a read-only file is made writable first.
bool RemoveInstalledFile(const std::string& path) {
  if (IsLinkPath(path.c_str())) return RemoveLinkPath(path.c_str());
  if (DeleteFilePath(path.c_str())) return true;
  return MakeWritable(path.c_str()) && DeleteFilePath(path.c_str());
}

void RemoveClassData(const std::string& installDirectory) {
  std::vector<DirectoryEntry> entries;
  ListDirectory(installDirectory, &entries);
  for (const DirectoryEntry& entry : entries) {
    if (entry.isDirectory || !IsOwnClassDataFile(entry.name)) continue;
    const std::string path = JoinPath(installDirectory, entry.name);
    MakeWritable(path.c_str());  // the JVM writes its archives read-only
    DeleteFilePath(path.c_str());
  }
}

void WriteVersionStamp(const std::string& installDirectory, int32_t version) {
  FILE* stamp = OpenFile(JoinPath(installDirectory, kVersionStamp).c_str(), "wb");
  if (stamp == nullptr) return;
  std::fprintf(stamp, "%d\n", version);
  std::fclose(stamp);
}

// The payload version that the last completed refresh installed; false when unknown.
bool ReadVersionStamp(const std::string& installDirectory, int32_t* version) {
  FILE* stamp = OpenFile(JoinPath(installDirectory, kVersionStamp).c_str(), "rb");
  if (stamp == nullptr) return false;
  std::string line;
  const bool read = ReadTextLine(stamp, &line);
  std::fclose(stamp);
  return read && ParseVersionNumber("V" + line, version) && line.find_first_not_of("0123456789") == std::string::npos;
}

// Exclusive, waiting a few seconds for a running copy to end: an application that restarts
// itself after placing a newer executable starts the new one, then exits.
LockUpgrade UpgradeWaiting(InstallationLock* lock, const std::string& applicationName) {
  LockUpgrade upgrade = UpgradeInstallationLock(lock);
  if (upgrade != LockUpgrade::kBusy) return upgrade;
  Trace("update: waiting up to %d ms for the running copy of %s to end", kLockWaitMilliseconds,
        applicationName.c_str());
  ProgressWindow* window =
      OpenProgressWindow("Waiting for the running copy of " + applicationName + " to close\xE2\x80\xA6", false);
  // Closing the window is not waiting any longer.
  for (int waited = 0; upgrade == LockUpgrade::kBusy && waited < kLockWaitMilliseconds &&
                       UpdateProgressWindow(window, 0, 0);
       waited += kLockPollMilliseconds) {
    PauseMilliseconds(kLockPollMilliseconds);
    upgrade = UpgradeInstallationLock(lock);
  }
  CloseProgressWindow(window);
  return upgrade;
}

bool ShowProgress(void* context, uint64_t done, uint64_t total) {
  return UpdateProgressWindow(static_cast<ProgressWindow*>(context), done, total);
}


// The files of the payload's runtime with their sizes, from its directory: no entry is read.
struct RuntimeEntry {
  std::string name;
  uint64_t size = 0;
  uint32_t dosDate = 0;
};
std::vector<RuntimeEntry> ListRuntimeEntries(const std::string& modulePath, const PayloadInfo& payload) {
  ArchiveSlice slice;
  std::vector<RuntimeEntry> entries;
  unzFile runtime = OpenPayloadArchive(modulePath, payload, PayloadArchive::kRuntime, &slice);
  if (runtime == nullptr) return entries;
  std::vector<char> name(65536);
  for (int at = unzGoToFirstFile(runtime); at == UNZ_OK; at = unzGoToNextFile(runtime)) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(runtime, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK) break;
    const std::string path = name.data();
    if (path.empty() || path.back() == '/' || IsUnsafeEntryName(path.c_str())) continue;
    entries.push_back({path, info.uncompressed_size, static_cast<uint32_t>(info.dosDate)});
  }
  unzClose(runtime);
  return entries;
}

// An entry of the runtime archive as this system writes the installed file's path.
std::string InstalledPath(const std::string& installDirectory, const std::string& entryName) {
  std::string path = entryName;
  for (char& c : path) {
    if (c == '/') c = kPathSeparator;
  }
  return JoinPath(installDirectory, path);
}

// The installed jar's bytes are the payload's.
bool SameAsPayloadJar(const std::string& modulePath, const PayloadInfo& payload, const std::string& jar) {
  FILE* executable = OpenFile(modulePath.c_str(), "rb");
  FILE* installed = OpenFile(jar.c_str(), "rb");
  bool same = executable != nullptr && installed != nullptr &&
              SeekStream(executable, static_cast<int64_t>(PayloadArchiveStart(payload, PayloadArchive::kJar)),
                         SEEK_SET) == 0;
  std::vector<char> ours(64 * 1024), theirs(64 * 1024);
  for (uint64_t left = payload.jarSize; same && left > 0;) {
    const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(left, ours.size()));
    same = std::fread(ours.data(), count, 1, executable) == 1 && std::fread(theirs.data(), count, 1, installed) == 1 &&
           std::memcmp(ours.data(), theirs.data(), count) == 0;
    left -= count;
  }
  if (executable != nullptr) std::fclose(executable);
  if (installed != nullptr) std::fclose(installed);
  return same;
}

// The installed version's main class and the fingerprint its jar had when it was written: one
// stat at every start tells a jar that was written since.
void RecordInstalledJar(const std::string& installDirectory, const PayloadInfo& payload) {
  const std::string jar = JoinPath(installDirectory, payload.applicationName + ".jar");
  WriteWholeFile(JoinPath(installDirectory, MainClassFileName(payload.applicationName)),
                 payload.mainClassName + "\n" + FileFingerprint(jar.c_str()) + "\n");
}

// A jar that is not the payload's any more: cut, replaced by a folder, unreadable, or written
// since it was installed with other bytes. Its bytes are compared only when its fingerprint
// changed.
bool InstalledJarIsDamaged(const std::string& modulePath, const PayloadInfo& payload,
                           const std::string& installDirectory) {
  const std::string jar = JoinPath(installDirectory, payload.applicationName + ".jar");
  if (ReadableFileSize(jar.c_str()) != static_cast<int64_t>(payload.jarSize)) return true;
  const std::string record =
      ReadSmallFile(JoinPath(installDirectory, MainClassFileName(payload.applicationName)), 64 * 1024);
  const std::size_t line = record.find('\n');
  const std::string fingerprint = line == std::string::npos ? "" : record.substr(line + 1);
  if (fingerprint.empty() || fingerprint == FileFingerprint(jar.c_str()) + "\n") return false;
  if (!SameAsPayloadJar(modulePath, payload, jar)) return true;
  RecordInstalledJar(installDirectory, payload);  // touched, not changed
  return false;
}

// What a refresh needs on the disk at its peak: the jar, the runtime archive and the runtime it
// unpacks to, with a margin for the file system's own blocks.
uint64_t RoomForRefresh(const std::string& modulePath, const PayloadInfo& payload) {
  constexpr uint64_t kMargin = 4 * 1024 * 1024;
  uint64_t unpacked = 0;
  for (const RuntimeEntry& entry : ListRuntimeEntries(modulePath, payload)) unpacked += entry.size;
  return payload.jarSize + payload.runtimeSize + unpacked + kMargin;
}

std::string Megabytes(uint64_t bytes) { return std::to_string((bytes + 999999) / 1000000) + " MB"; }

}  // namespace

Failure RefreshInstallation(FILE* executable, const PayloadInfo& payload, const std::string& jarFileName,
                            const std::string& installDirectory, bool runtimePresent, bool jarPresent,
                            bool* untouched) {
  *untouched = true;
  // Only what carton wrote is moved aside or replaced.
  const RecordedNames recorded = ReadRecordedNames(installDirectory, payload.applicationName, jarFileName);
  const std::string inTheWay = FindNameInTheWay(installDirectory, recorded, {jarFileName, kRuntimeDirectory});
  if (!inTheWay.empty()) return InTheWay(installDirectory, inTheWay);
  const std::string oldArchive = JoinPath(installDirectory, kOldRuntimeArchive);
  const bool oldArchiveIsOurs = OldRuntimeArchiveIsOurs(installDirectory, payload.applicationName, jarFileName);
  if (!WriteUnfinishedMark(installDirectory)) {
    const int error = errno;
    DeleteFilePath(JoinPath(installDirectory, kUnfinishedMark).c_str());
    return SystemFailure(std::string("can't write ") + kUnfinishedMark + " in " + installDirectory, error);
  }
  // Recorded before anything is written: a refresh stopped half way leaves names that the next
  // start knows as carton's, whatever else the folder holds.
  const std::vector<std::string> names = {jarFileName, kRuntimeDirectory, MainClassFileName(payload.applicationName)};
  if (!WriteInstallRecord(installDirectory, payload.applicationName, names)) {
    return SystemFailure("can't write " + InstallRecordName(payload.applicationName) + " in " + installDirectory,
                         errno);
  }
  RemoveAsideLeftovers(installDirectory);

  // The old runtime and jar go aside first: when one of them cannot, the installation is as
  // it was found.
  const std::string runtime = JoinPath(installDirectory, kRuntimeDirectory);
  std::string runtimeAside;
  if (runtimePresent && IsDirectoryPath(runtime.c_str()) && !IsLinkPath(runtime.c_str())) {
    runtimeAside = MoveAside(installDirectory, kRuntimeDirectory, kRuntimeAside);
    if (runtimeAside.empty()) {
      return SystemFailure("can't move the old runtime " + runtime +
                               " aside (is one of its files open in another program?)",
                           errno);
    }
  }
  if (jarPresent) {
    const std::string jarAside = MoveAside(installDirectory, jarFileName.c_str(), kJarAside);
    if (jarAside.empty()) {
      const int error = errno;
      *untouched = runtimeAside.empty() || RenameReplacing(runtimeAside.c_str(), runtime.c_str());
      return SystemFailure("can't move the old " + JoinPath(installDirectory, jarFileName) +
                               " aside (is it open in another program?)",
                           error);
    }
  }
  *untouched = false;
  if (runtimePresent && runtimeAside.empty() && !RemoveInstalledFile(runtime)) {
    return SystemFailure("can't remove " + runtime, errno);
  }
  RemoveAsideLeftovers(installDirectory);
  // What was made from the old jar and runtime goes with them.
  DeleteFilePath(JoinPath(installDirectory, kVersionStamp).c_str());
  DeleteFilePath(JoinPath(installDirectory, MainClassFileName(payload.applicationName)).c_str());
  RemoveClassData(installDirectory);
  if (oldArchiveIsOurs) DeleteFilePath(oldArchive.c_str());

  const std::string runtimeArchive = JoinPath(installDirectory, kRuntimeArchive);
  Failure failure = WritePayloadFile(executable, payload, PayloadArchive::kJar, installDirectory, jarFileName.c_str());
  if (!failure) failure = WritePayloadFile(executable, payload, PayloadArchive::kRuntime, installDirectory, kRuntimeArchive);
  if (failure) return failure;

  Trace("refresh: extracting %s", kRuntimeArchive);
  // A command-line tool's output is its own: a terminal's standard error hears of the wait.
  if (IsCommandLineTool() && ToolProgressWanted()) {
    std::fprintf(stderr, "installing %s\xE2\x80\xA6\n", payload.applicationName.c_str());
    std::fflush(stderr);
  }
  // Without a console a first install would show no sign of life for seconds.
  ProgressWindow* window = OpenProgressWindow("Installing " + payload.applicationName + "\xE2\x80\xA6");
  ExtractionRequest request;
  request.archive = runtimeArchive;
  request.target = installDirectory;
  request.quiet = !ProgressTextWanted();
  request.banner = true;
  // The archive is ours, and nobody may have to answer a question: an entry named twice
  // replaces the one before.
  request.existing = ExistingFiles::kReplace;
  request.progress = ShowProgress;
  request.progressContext = window;
  const ExtractionOutcome unpacked = ExtractArchive(request);
  CloseProgressWindow(window);
  // An extraction that stopped leaves the mark: the next start does the refresh again.
  if (!unpacked.done()) return UnpackingFailure(unpacked);
  DeleteFilePath(runtimeArchive.c_str());
  WriteVersionStamp(installDirectory, payload.version);
  RecordInstalledJar(installDirectory, payload);
  if (!DeleteFilePath(JoinPath(installDirectory, kUnfinishedMark).c_str())) {
    return SystemFailure(std::string("can't remove ") + kUnfinishedMark + " from " + installDirectory, errno);
  }
  return Failure();
}

Failure UpdateInstallation(FILE* executable, const std::string& modulePath, const PayloadInfo& payload,
                           int argumentCount, const std::string& installDirectory, InstallationLock* lock,
                           std::string* jarFileName, bool* fallback) {
  *jarFileName = payload.applicationName + ".jar";
  *fallback = false;
  // A folder that holds a jar or runtime of that name which carton did not write is left as it
  // is, the lock file included. The own record lists both once installed: one small read.
  const std::vector<std::string> ownNames = ReadRecordFile(JoinPath(installDirectory, InstallRecordName(payload.applicationName)));
  if (!Lists(ownNames, *jarFileName) || !Lists(ownNames, kRuntimeDirectory)) {
    const std::string inTheWay = FindNameInTheWay(
        installDirectory, ReadRecordedNames(installDirectory, payload.applicationName, *jarFileName),
        {*jarFileName, kRuntimeDirectory});
    if (!inTheWay.empty()) return InTheWay(installDirectory, inTheWay);
  }
  // Held from here until the process ends, so that no later start refreshes under this one.
  const std::string lockProblem = LockInstallationShared(JoinPath(installDirectory, kLockFile).c_str(), lock);
  const int lockError = errno;
  const InstalledState state = MeasureInstallation(installDirectory, payload.applicationName, *jarFileName);
  bool refresh = !state.Complete();
  Trace("installation: runtime %s, jar %s, JVM library %s, %s; lock %s", state.runtimePresent ? "present" : "missing",
        state.jarPresent ? "present" : "missing", state.jvmLibraryPresent ? "present" : "missing",
        state.unfinished ? "a refresh left unfinished" : "no refresh left unfinished",
        lockProblem.empty() ? "held shared" : lockProblem.c_str());

  int32_t stamped = 0;
  if (!refresh && argumentCount > 1 && ReadVersionStamp(installDirectory, &stamped)) {
    // Opened on a file, a newer executable still brings its version: the stamp of the last
    // refresh says which one is installed without reading the jar.
    refresh = stamped < payload.version;
    Trace("update: started with arguments; installed version %d (its stamp), payload version %d: %s", stamped,
          payload.version, refresh ? "refresh" : "nothing to do");
  } else if (!refresh) {
    int32_t installed = 0;
    switch (ReadInstalledVersion(*jarFileName, installDirectory, &installed)) {
      case ProbeOutcome::kVersion:
        refresh = installed < payload.version;
        Trace("update: installed version %d, payload version %d: %s", installed, payload.version,
              refresh ? "refresh" : "nothing to do");
        // An installation made before the stamp existed gets one, so that a start with
        // arguments need not read the jar again.
        if (!refresh && argumentCount > 1) WriteVersionStamp(installDirectory, installed);
        break;
      case ProbeOutcome::kNoVersion:
        refresh = true;
        Trace("update: the installed jar has no readable version: refresh");
        break;
      case ProbeOutcome::kUnknown:
        Trace("update: the version probe could not read or write, which is no evidence: nothing to do");
        break;
    }
  } else {
    Trace("update: the installation is incomplete or unfinished: refresh");
  }
  if (!refresh) return Failure();

  const LockUpgrade upgrade =
      lockProblem.empty() ? UpgradeWaiting(lock, payload.applicationName) : LockUpgrade::kUnavailable;
  if (upgrade != LockUpgrade::kExclusive) {
    Trace("update: the installation lock cannot be had exclusively (%s)",
          upgrade == LockUpgrade::kBusy ? "another copy runs" : "it cannot be written");
    // A complete installation runs as it is; a later start brings the update.
    if (state.Complete()) {
      *fallback = true;
      return Failure();
    }
    if (upgrade == LockUpgrade::kBusy) {
      return Fail(FailureKind::kRunningCopy,
                  "close the running copy of " + payload.applicationName + " to finish the update");
    }
    if (!lockProblem.empty()) return Fail(KindOfSystemError(lockError), lockProblem);
    return Fail(FailureKind::kAccessDenied,
                std::string("can't write the lock file ") + kLockFile + " in " + installDirectory);
  }
  // The old installation goes before the new one is written: a refresh that cannot fit keeps it.
  const int64_t free = FreeDiskSpace(installDirectory);
  const uint64_t needed = RoomForRefresh(modulePath, payload);
  if (free >= 0 && static_cast<uint64_t>(free) < needed) {
    const uint64_t freed = (state.runtimePresent ? TreeBytes(JoinPath(installDirectory, kRuntimeDirectory)) : 0) +
                           (state.jarPresent ? static_cast<uint64_t>(std::max<int64_t>(
                                                   0, RegularFileSize(JoinPath(installDirectory, *jarFileName).c_str())))
                                             : 0);
    if (static_cast<uint64_t>(free) + freed < needed) {
      const std::string room = "version " + std::to_string(payload.version) + " of " + payload.applicationName +
                               " needs " + Megabytes(needed - freed) + " of free space in " + installDirectory +
                               ", and " + Megabytes(static_cast<uint64_t>(free)) + " are free";
      DowngradeInstallationLock(lock);
      if (!state.Complete()) return Fail(FailureKind::kDiskFull, room);
      Trace("update: %s; the installed version runs", room.c_str());
      *fallback = true;
      std::fprintf(stderr, "%s: %s; the installed version runs until then\n", payload.applicationName.c_str(),
                   room.c_str());
      return Failure();
    }
  }
  bool untouched = false;
  Failure failure = RefreshInstallation(executable, payload, *jarFileName, installDirectory, state.runtimePresent,
                                        state.jarPresent, &untouched);
  if (failure && untouched && state.Complete()) {
    // Nothing of the installation was touched: it runs as it is, and a later start tries the
    // update again.
    Trace("update: %s; the installed version runs", failure.message.c_str());
    DeleteFilePath(JoinPath(installDirectory, kUnfinishedMark).c_str());
    failure = Failure();
    *fallback = true;
  }
  DowngradeInstallationLock(lock);
  return failure;
}

Failure RepairRuntime(FILE* executable, const PayloadInfo& payload, const std::string& installDirectory,
                      InstallationLock* lock) {
  const std::string jarFileName = payload.applicationName + ".jar";
  const LockUpgrade upgrade = UpgradeWaiting(lock, payload.applicationName);
  if (upgrade == LockUpgrade::kBusy) {
    return Fail(FailureKind::kRunningCopy, "close the running copy of " + payload.applicationName +
                                               " so that its damaged runtime can be repaired");
  }
  if (upgrade != LockUpgrade::kExclusive) {
    return Fail(FailureKind::kAccessDenied, std::string("can't write the lock file ") + kLockFile + " in " +
                                                installDirectory + ", so the damaged runtime cannot be repaired");
  }
  const InstalledState state = MeasureInstallation(installDirectory, payload.applicationName, jarFileName);
  bool untouched = false;
  const Failure failure = RefreshInstallation(executable, payload, jarFileName, installDirectory, state.runtimePresent,
                                              state.jarPresent, &untouched);
  DowngradeInstallationLock(lock);
  return failure;
}

std::vector<std::string> FindDamagedRuntimeFiles(const std::string& modulePath, const PayloadInfo& payload,
                                                 const std::string& installDirectory, bool thorough) {
  std::vector<std::string> damaged;
  // An entry named twice was installed as its last.
  std::map<std::string, RuntimeEntry> entries;
  for (const RuntimeEntry& entry : ListRuntimeEntries(modulePath, payload)) entries[entry.name] = entry;
  // An archive holds few distinct times: each is converted once.
  std::map<uint32_t, int64_t> times;
  // The options the application was packed with would run changed, not fail: their file is
  // looked at thoroughly at every start.
  const std::string optionsEntry = RuntimeEntryName(kPackedJavaOptionsFile);
  for (const auto& item : entries) {
    const RuntimeEntry& entry = item.second;
    // The application's own folder is its to change; the runtime is not.
    if (entry.name.compare(0, std::strlen(kApplicationEntryPrefix), kApplicationEntryPrefix) == 0) continue;
    const std::string installed = InstalledPath(installDirectory, entry.name);
    bool sound = ReadableFileSize(installed.c_str()) == static_cast<int64_t>(entry.size);
    if (sound && (thorough || entry.name == optionsEntry) && IsValidDosDate(entry.dosDate)) {
      auto time = times.find(entry.dosDate);
      if (time == times.end()) time = times.emplace(entry.dosDate, SecondsFromDos(entry.dosDate)).first;
      // Written since it was unpacked: bytes changed in place, at the same size.
      sound = time->second < 0 || ModificationTime(installed.c_str()) == time->second;
    }
    if (!sound) damaged.push_back(entry.name);
  }
  if (InstalledJarIsDamaged(modulePath, payload, installDirectory)) damaged.push_back(payload.applicationName + ".jar");
  return damaged;
}

Failure RestoreRuntimeFiles(FILE* executable, const PayloadInfo& payload, const std::string& installDirectory,
                            InstallationLock* lock, const std::vector<std::string>& entries) {
  const LockUpgrade upgrade = UpgradeWaiting(lock, payload.applicationName);
  if (upgrade != LockUpgrade::kExclusive) {
    return Fail(upgrade == LockUpgrade::kBusy ? FailureKind::kRunningCopy : FailureKind::kAccessDenied,
                "can't restore the runtime's missing files while another copy of " + payload.applicationName +
                    " runs");
  }
  // Stopped half way, the mark has the next start refresh the whole installation.
  Failure failure;
  if (!WriteUnfinishedMark(installDirectory)) {
    failure = SystemFailure(std::string("can't write ") + kUnfinishedMark + " in " + installDirectory, errno);
  }
  const std::string runtimeArchive = JoinPath(installDirectory, kRuntimeArchive);
  if (!failure) failure = WritePayloadFile(executable, payload, PayloadArchive::kRuntime, installDirectory, kRuntimeArchive);
  const std::string jarFileName = payload.applicationName + ".jar";
  for (std::size_t i = 0; !failure && i < entries.size(); ++i) {
    // carton's own file goes first, whatever it has become (a folder, a file nobody may read or
    // write), so that it can be written again.
    const std::string installed = InstalledPath(installDirectory, entries[i]);
    if (PathExists(installed.c_str()) || IsLinkPath(installed.c_str())) RemoveInstalledTree(installed.c_str());
    if (entries[i] == jarFileName) {
      Trace("repair: writing %s", jarFileName.c_str());
      failure = WritePayloadFile(executable, payload, PayloadArchive::kJar, installDirectory, jarFileName.c_str());
      if (!failure) RecordInstalledJar(installDirectory, payload);
      continue;
    }
    ExtractionRequest request;
    request.archive = runtimeArchive;
    request.target = installDirectory;
    request.entry = entries[i];
    request.existing = ExistingFiles::kReplace;
    request.quiet = !ProgressTextWanted();
    Trace("repair: extracting %s", entries[i].c_str());
    const ExtractionOutcome restored = ExtractArchive(request);
    if (!restored.done()) failure = UnpackingFailure(restored);
  }
  if (!failure) {
    DeleteFilePath(runtimeArchive.c_str());
    DeleteFilePath(JoinPath(installDirectory, kUnfinishedMark).c_str());
  }
  DowngradeInstallationLock(lock);
  return failure;
}

