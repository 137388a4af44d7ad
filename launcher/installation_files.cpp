// What the installation's steps share, beneath them all: the measure of what the install
// directory holds, the unfinished mark and the version stamp, the wait for the exclusive lock,
// the payload's runtime list and the record of the installed jar. It calls none of the steps.
#include <cstdio>

#include "installation.h"
#include "installation_steps.h"

namespace {

// How long a refresh waits for a running copy to end before the installed version runs.
constexpr int kLockWaitMilliseconds = 3000;
constexpr int kLockPollMilliseconds = 100;

}  // namespace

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

void WriteVersionStamp(const std::string& installDirectory, int32_t version) {
  FILE* stamp = OpenFile(JoinPath(installDirectory, kVersionStamp).c_str(), "wb");
  if (stamp == nullptr) return;
  std::fprintf(stamp, "%d\n", version);
  std::fclose(stamp);
}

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

std::vector<RuntimeEntry> ListRuntimeEntries(const std::string& modulePath, const PayloadInfo& payload) {
  ArchiveSlice slice;
  std::vector<RuntimeEntry> entries;
  unzFile runtime = OpenPayloadArchive(modulePath, payload, PayloadArchive::kRuntime, &slice);
  if (runtime == nullptr) return entries;
  std::vector<char> name(65536);
  for (int at = unzGoToFirstFile(runtime); at == UNZ_OK; at = unzGoToNextFile(runtime)) {
    unz_file_info64 info;
    const uLong room = static_cast<uLong>(name.size());
    if (unzGetCurrentFileInfo64(runtime, &info, name.data(), room, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    const std::string path = name.data();
    if (path.empty() || path.back() == '/' || IsUnsafeEntryName(path.c_str())) continue;
    entries.push_back({path, info.uncompressed_size, static_cast<uint32_t>(info.dosDate)});
  }
  unzClose(runtime);
  return entries;
}

void RecordInstalledJar(const std::string& installDirectory, const PayloadInfo& payload) {
  const std::string jar = JoinPath(installDirectory, payload.applicationName + ".jar");
  WriteWholeFile(JoinPath(installDirectory, MainClassFileName(payload.applicationName)),
                 payload.mainClassName + "\n" + FileFingerprint(jar.c_str()) + "\n");
}
