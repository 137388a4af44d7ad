// A refresh of the installation: the old runtime and jar moved aside and removed with what was
// made from them, then the payload's jar and runtime written and unpacked under the unfinished
// mark; and the repair that refreshes a runtime that does not load.
#include "installation.h"

#include <cerrno>
#include <cstdio>

#include "installation_steps.h"
#include "payload_copy.h"
#include "tree_removal.h"

namespace {

constexpr const char* kOldRuntimeArchive = kOldRuntimeArchiveCopy;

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

bool ShowProgress(void* context, uint64_t done, uint64_t total) {
  return UpdateProgressWindow(static_cast<ProgressWindow*>(context), done, total);
}

// Marks the installation unfinished and records its names before anything is written: a
// refresh stopped half way leaves names that the next start knows as carton's, whatever else
// the folder holds. Only what carton wrote is moved aside or replaced.
Failure BeginRefresh(const PayloadInfo& payload, const std::string& jarFileName, const std::string& installDirectory) {
  const RecordedNames recorded = ReadRecordedNames(installDirectory, payload.applicationName, jarFileName);
  const std::string inTheWay = FindNameInTheWay(installDirectory, recorded, {jarFileName, kRuntimeDirectory});
  if (!inTheWay.empty()) return InTheWay(installDirectory, inTheWay);
  if (!WriteUnfinishedMark(installDirectory)) {
    const int error = errno;
    DeleteFilePath(JoinPath(installDirectory, kUnfinishedMark).c_str());
    return SystemFailure(std::string("can't write ") + kUnfinishedMark + " in " + installDirectory, error);
  }
  const std::vector<std::string> names = {jarFileName, kRuntimeDirectory, MainClassFileName(payload.applicationName)};
  if (!WriteInstallRecord(installDirectory, payload.applicationName, names)) {
    return SystemFailure("can't write " + InstallRecordName(payload.applicationName) + " in " + installDirectory,
                         errno);
  }
  RemoveAsideLeftovers(installDirectory);
  return Failure();
}

// The old runtime and jar go aside first: when one of them cannot, the installation is as it
// was found (*untouched). Then they go, with what was made from them.
Failure ClearOldInstallation(const PayloadInfo& payload, const std::string& jarFileName,
                             const std::string& installDirectory, bool runtimePresent, bool jarPresent,
                             bool oldArchiveIsOurs, bool* untouched) {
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
  if (oldArchiveIsOurs) DeleteFilePath(JoinPath(installDirectory, kOldRuntimeArchive).c_str());
  return Failure();
}

// Unpacks the runtime archive written into the install directory, in a progress window: without
// a console a first install would show no sign of life for seconds.
ExtractionOutcome UnpackRuntime(const PayloadInfo& payload, const std::string& installDirectory) {
  Trace("refresh: extracting %s", kRuntimeArchive);
  // A command-line tool's output is its own: a terminal's standard error hears of the wait.
  if (IsCommandLineTool() && ToolProgressWanted()) {
    std::fprintf(stderr, "installing %s\xE2\x80\xA6\n", payload.applicationName.c_str());
    std::fflush(stderr);
  }
  ProgressWindow* window = OpenProgressWindow("Installing " + payload.applicationName + "\xE2\x80\xA6");
  ExtractionRequest request;
  request.archive = JoinPath(installDirectory, kRuntimeArchive);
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
  return unpacked;
}

}  // namespace

Failure RefreshInstallation(FILE* executable, const PayloadInfo& payload, const std::string& jarFileName,
                            const std::string& installDirectory, bool runtimePresent, bool jarPresent,
                            bool* untouched) {
  *untouched = true;
  // Judged before the refresh writes its own mark and record.
  const bool oldArchiveIsOurs = OldRuntimeArchiveIsOurs(installDirectory, payload.applicationName, jarFileName);
  Failure failure = BeginRefresh(payload, jarFileName, installDirectory);
  if (!failure) {
    failure = ClearOldInstallation(payload, jarFileName, installDirectory, runtimePresent, jarPresent,
                                   oldArchiveIsOurs, untouched);
  }
  if (!failure) failure = WritePayloadFile(executable, payload, PayloadArchive::kJar, installDirectory, jarFileName.c_str());
  if (!failure) failure = WritePayloadFile(executable, payload, PayloadArchive::kRuntime, installDirectory, kRuntimeArchive);
  if (failure) return failure;
  const ExtractionOutcome unpacked = UnpackRuntime(payload, installDirectory);
  // An extraction that stopped leaves the mark: the next start does the refresh again.
  if (!unpacked.done()) return UnpackingFailure(unpacked);
  DeleteFilePath(JoinPath(installDirectory, kRuntimeArchive).c_str());
  WriteVersionStamp(installDirectory, payload.version);
  RecordInstalledJar(installDirectory, payload);
  if (!DeleteFilePath(JoinPath(installDirectory, kUnfinishedMark).c_str())) {
    return SystemFailure(std::string("can't remove ") + kUnfinishedMark + " from " + installDirectory, errno);
  }
  return Failure();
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
