// The staged update takes the executable's place at a start, the new version's first start
// is watched until main, and the old file comes back when the new one cannot get there.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "install_location.h"
#include "installation.h"
#include "jvmhost.h"
#include "update.h"

namespace {

// Set by the start that put a new version in place, for that version's start: the executable
// to go back to. Kept through the restarts of a repair until main runs.
constexpr const char* kTrialVariable = "CARTON_UPDATE_TRIAL";

bool gMainReached = false;

std::string FileNameOf(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string FolderOf(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? "." : path.substr(0, separator);
}

bool IsAsideOf(const std::string& fallback, const std::string& modulePath) {
  return fallback.rfind(SiblingPrefix(modulePath, kOldSibling), 0) == 0;
}

// The executable to go back to when this start is a new version's first: an aside file of
// this executable, or the executable that started a staged file from the install directory.
// Only a carton executable of this application is taken.
std::string TrialFallback(const UpdateScope& scope) {
  const char* value = GetEnvironmentValue(kTrialVariable);
  if (value == nullptr || value[0] == '\0' || SameFile(value, scope.modulePath)) return "";
  FILE* file = OpenFile(value, "rb");
  if (file == nullptr) return "";
  PayloadInfo payload;
  // A start whose own payload cannot be read goes back to the file it was put in place of.
  const std::string& name = scope.payload.applicationName;
  const bool carton = ReadPayloadHeader(file, &payload).empty() &&
                      (payload.applicationName == name || (name.empty() && IsAsideOf(value, scope.modulePath)));
  std::fclose(file);
  return carton ? value : "";
}

// A name of carton's own beside the executable that nobody has: unique per attempt.
std::string UniqueSibling(const std::string& modulePath, const char* kind) {
  std::string path;
  FILE* file = CreateUniqueFile(SiblingPrefix(modulePath, kind), &path);
  if (file == nullptr) return "";
  std::fclose(file);
  DeleteFilePath(path.c_str());
  return path;
}

// What earlier updates left beside the executable (old files kept aside, failed ones, downloads
// that were stopped), the staged file aside. Only while no copy runs.
void RemoveLeftovers(const std::string& modulePath, const std::string& keep) {
  // Listed whole before anything goes.
  std::vector<DirectoryEntry> entries;
  ListDirectory(FolderOf(modulePath), &entries);
  const std::string base = FileNameOf(modulePath) + ".carton-";
  for (const DirectoryEntry& entry : entries) {
    if (entry.isDirectory || entry.isLink || entry.name.rfind(base, 0) != 0) continue;
    const std::string path = JoinPath(FolderOf(modulePath), entry.name);
    const std::string kind = entry.name.substr(base.size());
    const bool ours = kind.rfind("old-", 0) == 0 || kind.rfind("new-", 0) == 0 || kind.rfind("failed-", 0) == 0;
    if (ours && path != keep && DeleteFilePath(path.c_str())) Trace("update: removed %s", path.c_str());
  }
}

// No other copy of the application runs: it would hold the installation lock.
bool NoCopyRuns(const std::string& installDirectory, InstallationLock* lock) {
  if (!LockInstallationShared(JoinPath(installDirectory, kInstallationLockFile).c_str(), lock).empty()) return false;
  return UpgradeInstallationLock(lock) == LockUpgrade::kExclusive;
}

// Starts the executable in this start's place, telling it where to go back to.
int StartInPlace(const std::string& executable, const std::string& fallback, InstanceGuard* guard) {
  PutEnvironmentString((std::string(kTrialVariable) + "=" + fallback).c_str());
  ReleaseInstanceGuard(guard);
  std::fflush(nullptr);
  const int status = StartAgain(executable, "CARTON_UPDATE_STARTED");
  PutEnvironmentString((std::string(kTrialVariable) + "=").c_str());
  return status;
}

}  // namespace

int ApplyStagedUpdate(const UpdateScope& scope, InstanceGuard* guard) {
  if (scope.installDirectory.empty() || !TrialFallback(scope).empty()) return -1;
  StagedUpdate staged;
  const bool hasStaged = ReadStagedUpdate(scope.installDirectory, &staged);
  if (hasStaged && SameFile(staged.file, scope.modulePath)) return -1;  // this is it, started from there
  InstallationLock lock;
  if (!NoCopyRuns(scope.installDirectory, &lock)) {
    if (hasStaged) Trace("update: a copy of the application runs; version %d waits for a start alone", staged.version);
    CloseInstallationLock(&lock);
    return -1;
  }
  RemoveLeftovers(scope.modulePath, hasStaged ? staged.file : "");
  if (!hasStaged) {
    CloseInstallationLock(&lock);
    return -1;
  }
  if (staged.version <= scope.payload.version || !StagedFileIntact(staged, scope.payload.applicationName)) {
    Trace("update: version %d staged in %s is %s: discarded", staged.version, staged.file.c_str(),
          staged.version <= scope.payload.version ? "not newer" : "no longer as verified");
    DiscardStagedUpdate(scope.installDirectory, staged);
    CloseInstallationLock(&lock);
    return -1;
  }
  std::string executable = scope.modulePath;
  std::string fallback = scope.modulePath;
  if (FolderOf(staged.file) == FolderOf(scope.modulePath)) {
    fallback = UniqueSibling(scope.modulePath, kOldSibling);
    if (fallback.empty() || !SwapExecutable(scope.modulePath, staged.file, fallback)) {
      Trace("update: version %d cannot take the place of %s: %s", staged.version, scope.modulePath.c_str(),
            SystemErrorText(errno).c_str());
      CloseInstallationLock(&lock);
      return -1;
    }
    DiscardStagedUpdate(scope.installDirectory, StagedUpdate());
  } else {
    executable = staged.file;  // the executable's folder cannot be written: it runs from there
  }
  CloseInstallationLock(&lock);
  Trace("update: version %d in place of version %d; starting %s", staged.version, scope.payload.version,
        executable.c_str());
  const int status = StartInPlace(executable, fallback, guard);
  if (status >= 0) return status;
  // It could not be started at all: the old file goes back and this start goes on.
  if (executable == scope.modulePath) {
    PutBackExecutable(scope.modulePath, fallback, UniqueSibling(scope.modulePath, kFailedSibling));
  }
  DiscardStagedUpdate(scope.installDirectory, staged);
  RefuseVersion(scope.installDirectory, staged.version);
  return -1;
}

void UpdateOnceMainRuns(const UpdateScope& scope) {
  const std::string fallback = TrialFallback(scope);
  gMainReached = true;
  if (!fallback.empty()) {
    StartedAgain(kTrialVariable);  // only removes it: the application's children never see it
    if (IsAsideOf(fallback, scope.modulePath) && DeleteFilePath(fallback.c_str())) {
      Trace("update: version %d runs; removed %s", scope.payload.version, fallback.c_str());
    }
  }
  std::string why;
  if (!UpdateCheckDue(scope, &why)) {
    Trace("update: no look this start: %s", why.c_str());
    return;
  }
  auto* copy = new UpdateScope(scope);
  const bool started = StartDetachedThread(
      [](void* raw) {
        const UpdateScope* fetching = static_cast<UpdateScope*>(raw);
        const UpdateResult result = FetchAndStageUpdate(*fetching);
        if (result.outcome == UpdateOutcome::kFailed) {
          Trace("update: skipped: %s", result.why.c_str());
        } else if (result.outcome == UpdateOutcome::kNothingNewer) {
          Trace("update: nothing newer than version %d", fetching->payload.version);
        } else {
          Trace("update: version %d staged for the next start", result.version);
          SetPropertyInRunningJvm("carton.update.staged", std::to_string(result.version));
        }
        delete fetching;
      },
      copy);
  if (!started) delete copy;
}

int EndStartBeforeMain(const UpdateScope& scope, int status, InstanceGuard* guard, InstallationLock* lock) {
  if (gMainReached || status == 0) return status;
  const std::string fallback = TrialFallback(scope);
  if (fallback.empty()) return status;
  StartedAgain(kTrialVariable);
  std::string installDirectory = scope.installDirectory, dataDirectory;
  if (installDirectory.empty() && !scope.payload.applicationName.empty()) {
    const std::string current = GetCurrentDirectoryPath();  // the old version starts where this one did
    FindInstallDirectory(scope.payload.applicationName.c_str(), scope.settings.localInstallRoot, &installDirectory,
                         &dataDirectory);
    ChangeDirectory(current.c_str());
  }
  if (IsAsideOf(fallback, scope.modulePath)) {
    if (!PutBackExecutable(scope.modulePath, fallback, UniqueSibling(scope.modulePath, kFailedSibling))) {
      Trace("update: version %d failed before main, and %s cannot be put back: %s", scope.payload.version,
            fallback.c_str(), SystemErrorText(errno).c_str());
      return status;
    }
  } else {
    StagedUpdate staged;
    if (ReadStagedUpdate(installDirectory, &staged)) DiscardStagedUpdate(installDirectory, staged);
  }
  RefuseVersion(installDirectory, scope.payload.version);
  // The old version installs its own jar and runtime again.
  if (!installDirectory.empty()) WriteWholeFile(JoinPath(installDirectory, "carton.unfinished"), "");
  const std::string executable = IsAsideOf(fallback, scope.modulePath) ? scope.modulePath : fallback;
  Trace("update: version %d failed before main; rolled back to %s", scope.payload.version, executable.c_str());
  ReleaseInstanceGuard(guard);
  CloseInstallationLock(lock);
  std::fflush(nullptr);
  const int again = StartAgain(executable, "CARTON_UPDATE_ROLLED_BACK");
  return again >= 0 ? again : status;
}

std::string StagedUpdateOption(const std::string& installDirectory, int32_t currentVersion) {
  StagedUpdate staged;
  if (!ReadStagedUpdate(installDirectory, &staged) || staged.version <= currentVersion) return "";
  return "-Dcarton.update.staged=" + std::to_string(staged.version);
}

int RunUpdateCommand(const UpdateScope& scope) {
  FILE* out = LauncherMessageStream();
  const std::string& name = scope.payload.applicationName;
  if (scope.settings.updateUrl.empty()) {
    std::fprintf(out, "%s was packed without an update feed\n", name.c_str());
    return 1;
  }
  const UpdateResult result = FetchAndStageUpdate(scope);
  if (result.outcome == UpdateOutcome::kFailed) {
    std::fprintf(out, "can't update %s: %s\n", name.c_str(), result.why.c_str());
    return 1;
  }
  if (result.outcome == UpdateOutcome::kNothingNewer) {
    std::fprintf(out, "%s version %d is up to date\n", name.c_str(), scope.payload.version);
    return 0;
  }
  StagedUpdate staged;
  InstallationLock lock;
  if (!ReadStagedUpdate(scope.installDirectory, &staged) || FolderOf(staged.file) != FolderOf(scope.modulePath) ||
      !NoCopyRuns(scope.installDirectory, &lock)) {
    CloseInstallationLock(&lock);
    std::fprintf(out, "%s version %d is downloaded and runs from the next start\n", name.c_str(), result.version);
    return 0;
  }
  const std::string aside = UniqueSibling(scope.modulePath, kOldSibling);
  if (aside.empty() || !SwapExecutable(scope.modulePath, staged.file, aside)) {
    CloseInstallationLock(&lock);
    std::fprintf(out, "can't update %s: %s cannot be replaced: %s\n", name.c_str(), scope.modulePath.c_str(),
                 SystemErrorText(errno).c_str());
    return 1;
  }
  DiscardStagedUpdate(scope.installDirectory, StagedUpdate());
  CloseInstallationLock(&lock);
  DeleteFilePath(aside.c_str());  // where the running file cannot go yet, a later start removes it
  std::fprintf(out, "%s updated from version %d to version %d\n", name.c_str(), scope.payload.version, result.version);
  return 0;
}
