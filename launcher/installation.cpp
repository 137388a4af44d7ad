// Whether a start installs or refreshes, and the refresh it then makes: the names in the way, the
// installed version against the payload's, the exclusive lock and the room on the disk.
#include "installation.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "installation_steps.h"
#include "manifest_version.h"

namespace {

constexpr const char* kManifestEntry = "META-INF/MANIFEST.MF";
// A manifest is read whole; one larger than this (a signed jar of a great many entries) gives
// no evidence either way.
constexpr std::size_t kManifestLimit = 16 * 1024 * 1024;

// The payload version that the last completed refresh installed; false when unknown.
bool ReadVersionStamp(const std::string& installDirectory, int32_t* version) {
  FILE* stamp = OpenFile(JoinPath(installDirectory, kVersionStamp).c_str(), "rb");
  if (stamp == nullptr) return false;
  std::string line;
  const bool read = ReadTextLine(stamp, &line);
  std::fclose(stamp);
  return read && ParseVersionNumber("V" + line, version) && line.find_first_not_of("0123456789") == std::string::npos;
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

// A folder that holds a jar or runtime of that name which carton did not write is left as it
// is, the lock file included. The own record lists both once installed: one small read.
Failure NameInTheWay(const PayloadInfo& payload, const std::string& jarFileName, const std::string& installDirectory) {
  const std::vector<std::string> ownNames =
      ReadRecordFile(JoinPath(installDirectory, InstallRecordName(payload.applicationName)));
  if (Lists(ownNames, jarFileName) && Lists(ownNames, kRuntimeDirectory)) return Failure();
  const std::string inTheWay =
      FindNameInTheWay(installDirectory, ReadRecordedNames(installDirectory, payload.applicationName, jarFileName),
                       {jarFileName, kRuntimeDirectory});
  return inTheWay.empty() ? Failure() : InTheWay(installDirectory, inTheWay);
}

// Whether the installation is refreshed: when it is incomplete or unfinished, or holds a lower
// version than the payload's.
bool RefreshWanted(const InstalledState& state, const PayloadInfo& payload, int argumentCount,
                   const std::string& installDirectory, const std::string& jarFileName) {
  if (!state.Complete()) {
    Trace("update: the installation is incomplete or unfinished: refresh");
    return true;
  }
  int32_t stamped = 0;
  if (argumentCount > 1 && ReadVersionStamp(installDirectory, &stamped)) {
    // Opened on a file, a newer executable still brings its version: the stamp of the last
    // refresh says which one is installed without reading the jar.
    const bool refresh = stamped < payload.version;
    Trace("update: started with arguments; installed version %d (its stamp), payload version %d: %s", stamped,
          payload.version, refresh ? "refresh" : "nothing to do");
    return refresh;
  }
  int32_t installed = 0;
  switch (ReadInstalledVersion(jarFileName, installDirectory, &installed)) {
    case ProbeOutcome::kVersion: {
      const bool refresh = installed < payload.version;
      Trace("update: installed version %d, payload version %d: %s", installed, payload.version,
            refresh ? "refresh" : "nothing to do");
      // An installation made before the stamp existed gets one, so that a start with
      // arguments need not read the jar again.
      if (!refresh && argumentCount > 1) WriteVersionStamp(installDirectory, installed);
      return refresh;
    }
    case ProbeOutcome::kNoVersion:
      Trace("update: the installed jar has no readable version: refresh");
      return true;
    case ProbeOutcome::kUnknown:
      Trace("update: the version probe could not read or write, which is no evidence: nothing to do");
      return false;
  }
  return false;
}

// The lock could not be had exclusively: a complete installation runs as it is (*fallback), and
// a later start brings the update; else what is in the way.
Failure WithoutExclusiveLock(LockUpgrade upgrade, const InstalledState& state, const std::string& lockProblem,
                             int lockError, const PayloadInfo& payload, const std::string& installDirectory,
                             bool* fallback) {
  Trace("update: the installation lock cannot be had exclusively (%s)",
        upgrade == LockUpgrade::kBusy ? "another copy runs" : "it cannot be written");
  if (state.Complete()) {
    *fallback = true;
    return Failure();
  }
  if (upgrade == LockUpgrade::kBusy) {
    return Fail(FailureKind::kRunningCopy, "close the running copy of " + payload.applicationName + " to finish the update");
  }
  if (!lockProblem.empty()) return Fail(KindOfSystemError(lockError), lockProblem);
  return Fail(FailureKind::kAccessDenied, std::string("can't write the lock file ") + kLockFile + " in " + installDirectory);
}

// The old installation goes before the new one is written: a refresh that cannot fit keeps it.
// Empty when it fits, else the sentence of how much room it needs.
std::string RoomMissing(const std::string& modulePath, const PayloadInfo& payload, const std::string& jarFileName,
                        const std::string& installDirectory, const InstalledState& state) {
  const int64_t free = FreeDiskSpace(installDirectory);
  const uint64_t needed = RoomForRefresh(modulePath, payload);
  if (free < 0 || static_cast<uint64_t>(free) >= needed) return "";
  const uint64_t freed = (state.runtimePresent ? TreeBytes(JoinPath(installDirectory, kRuntimeDirectory)) : 0) +
                         (state.jarPresent ? static_cast<uint64_t>(std::max<int64_t>(
                                                 0, RegularFileSize(JoinPath(installDirectory, jarFileName).c_str())))
                                           : 0);
  if (static_cast<uint64_t>(free) + freed >= needed) return "";
  return "version " + std::to_string(payload.version) + " of " + payload.applicationName + " needs " +
         Megabytes(needed - freed) + " of free space in " + installDirectory + ", and " +
         Megabytes(static_cast<uint64_t>(free)) + " are free";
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

Failure UpdateInstallation(FILE* executable, const std::string& modulePath, const PayloadInfo& payload,
                           int argumentCount, const std::string& installDirectory, InstallationLock* lock,
                           std::string* jarFileName, bool* fallback) {
  *jarFileName = payload.applicationName + ".jar";
  *fallback = false;
  const Failure inTheWay = NameInTheWay(payload, *jarFileName, installDirectory);
  if (inTheWay) return inTheWay;
  // Held from here until the process ends, so that no later start refreshes under this one.
  const std::string lockProblem = LockInstallationShared(JoinPath(installDirectory, kLockFile).c_str(), lock);
  const int lockError = errno;
  const InstalledState state = MeasureInstallation(installDirectory, payload.applicationName, *jarFileName);
  Trace("installation: runtime %s, jar %s, JVM library %s, %s; lock %s", state.runtimePresent ? "present" : "missing",
        state.jarPresent ? "present" : "missing", state.jvmLibraryPresent ? "present" : "missing",
        state.unfinished ? "a refresh left unfinished" : "no refresh left unfinished",
        lockProblem.empty() ? "held shared" : lockProblem.c_str());
  if (!RefreshWanted(state, payload, argumentCount, installDirectory, *jarFileName)) return Failure();

  const LockUpgrade upgrade =
      lockProblem.empty() ? UpgradeWaiting(lock, payload.applicationName) : LockUpgrade::kUnavailable;
  if (upgrade != LockUpgrade::kExclusive) {
    return WithoutExclusiveLock(upgrade, state, lockProblem, lockError, payload, installDirectory, fallback);
  }
  const std::string room = RoomMissing(modulePath, payload, *jarFileName, installDirectory, state);
  if (!room.empty()) {
    DowngradeInstallationLock(lock);
    if (!state.Complete()) return Fail(FailureKind::kDiskFull, room);
    Trace("update: %s; the installed version runs", room.c_str());
    *fallback = true;
    std::fprintf(stderr, "%s: %s; the installed version runs until then\n", payload.applicationName.c_str(),
                 room.c_str());
    return Failure();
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
