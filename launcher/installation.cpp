#include "installation.h"
#include "platform.h"

#include <cerrno>
#include <vector>

#include "extractor.h"
#include "manifest_version.h"
#include "tree_removal.h"

namespace {

constexpr const char* kRuntimeDirectory = "jre";
constexpr const char* kRuntimeArchive = "jre.zip";
constexpr const char* kManifestEntry = "META-INF/MANIFEST.MF";
constexpr const char* kManifestDirectory = "META-INF";
constexpr const char* kManifestFile = "MANIFEST.MF";
constexpr const char* kUnfinishedMark = "carton.unfinished";
constexpr const char* kLockFile = "carton.lock";

std::string InInstallDirectory(const std::string& installDirectory, const std::string& name) {
  return installDirectory + kPathSeparator + name;
}

bool SameIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// The entries of a directory named like the name whatever its case: the extractor finds the
// manifest whatever the case of its entry name and writes it as the jar spells it.
std::vector<std::string> EntriesNamedLike(const std::string& directory, const char* name) {
  std::vector<std::string> found;
  if (DirectoryListing* listing = OpenDirectoryListing(directory.c_str())) {
    DirectoryEntry entry;
    while (NextDirectoryEntry(listing, &entry)) {
      if (SameIgnoringCase(entry.name, name)) found.push_back(entry.name);
    }
    CloseDirectoryListing(listing);
  }
  return found;
}

void RemoveManifestCopies(const std::string& installDirectory) {
  for (const std::string& name : EntriesNamedLike(".", kManifestDirectory)) {
    RemoveDirectoryTree(InInstallDirectory(installDirectory, name).c_str());
  }
}

// The extracted manifest and the directory that holds it, whatever their case; the common
// spelling is tried first, which costs no directory listing.
FILE* OpenManifestCopy(std::string* directoryName) {
  if (FILE* manifest = OpenFile(kManifestEntry, "rb")) {
    *directoryName = kManifestDirectory;
    return manifest;
  }
  for (const std::string& directory : EntriesNamedLike(".", kManifestDirectory)) {
    for (const std::string& file : EntriesNamedLike(directory, kManifestFile)) {
      if (FILE* manifest = OpenFile((directory + kPathSeparator + file).c_str(), "rb")) {
        *directoryName = directory;
        return manifest;
      }
    }
  }
  return nullptr;
}

// The first file that a removal left below the path, for a message that names it.
std::string FirstRemainingFile(const std::string& path) {
  std::string found = path;
  if (DirectoryListing* listing = OpenDirectoryListing(path.c_str())) {
    DirectoryEntry entry;
    while (NextDirectoryEntry(listing, &entry)) {
      if (entry.name == "." || entry.name == "..") continue;
      const std::string entryPath = path + kPathSeparator + entry.name;
      found = entry.isDirectory && !entry.isLink ? FirstRemainingFile(entryPath) : entryPath;
      break;
    }
    CloseDirectoryListing(listing);
  }
  return found;
}

// What the install directory holds, measured once before the decision.
struct InstalledState {
  bool runtimePresent = false;
  bool jarPresent = false;
  bool jvmLibraryPresent = false;
  bool unfinished = false;  // the mark, or a runtime archive that was never unpacked
  bool Complete() const { return runtimePresent && jarPresent && jvmLibraryPresent && !unfinished; }
};

InstalledState MeasureInstallation(const std::string& jarFileName) {
  InstalledState state;
  state.runtimePresent = PathExists(kRuntimeDirectory);
  state.jarPresent = PathExists(jarFileName.c_str());
  state.jvmLibraryPresent = PathExists(kJvmLibraryPath);
  state.unfinished = PathExists(kUnfinishedMark) || PathExists(kRuntimeArchive);
  return state;
}

// An extraction of the runtime that stopped: the archive in the payload is damaged, or the
// disk refused what was written.
Failure UnpackingFailure(const ExtractionOutcome& unpacked) {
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

bool WriteUnfinishedMark() {
  FILE* mark = OpenFile(kUnfinishedMark, "wb");
  if (mark == nullptr) return false;
  const bool written = std::fputs("a refresh of this installation has not finished\n", mark) >= 0;
  return std::fclose(mark) == 0 && written;
}

}  // namespace

ProbeOutcome ReadInstalledVersion(const std::string& jarFileName, const std::string& installDirectory,
                                  int32_t* version) {
  Trace("version probe: extracting %s from %s", kManifestEntry, jarFileName.c_str());
  ExtractionRequest request;
  request.archive = jarFileName;
  request.entry = kManifestEntry;
  request.quiet = !ProgressTextWanted();
  const ExtractionOutcome extracted = ExtractArchive(request);

  ProbeOutcome outcome = ProbeOutcome::kUnknown;
  // Only a copy the extractor finished is read: a failed write leaves part of one behind.
  std::string copyDirectory;
  FILE* manifest = extracted.done() ? OpenManifestCopy(&copyDirectory) : nullptr;
  if (manifest != nullptr) {
    outcome = ProbeOutcome::kNoVersion;
    std::string line;
    while (ReadTextLine(manifest, &line)) {
      if (!IsVersionLine(line)) continue;
      if (ParseVersionNumber(line, version)) outcome = ProbeOutcome::kVersion;
      break;
    }
    if (std::ferror(manifest)) outcome = ProbeOutcome::kUnknown;
    std::fclose(manifest);
  } else if (extracted.result == ExtractionResult::kEntryMissing) {
    outcome = ProbeOutcome::kNoVersion;  // the jar has no manifest
  } else if (!extracted.done()) {
    // The copy was not written. Only a jar that cannot be read as an archive, or whose
    // manifest is damaged, says something about the installation; a full disk or a
    // read-only location says nothing.
    FILE* jar = OpenFile(jarFileName.c_str(), "rb");
    if (jar != nullptr) {
      std::fclose(jar);
      if (CheckArchiveEntry(jarFileName, kManifestEntry) != ExtractionResult::kDone) outcome = ProbeOutcome::kNoVersion;
    }
  }
  if (!copyDirectory.empty()) {
    RemoveDirectoryTree(InInstallDirectory(installDirectory, copyDirectory).c_str());
  } else {
    RemoveManifestCopies(installDirectory);
  }
  return outcome;
}

Failure RefreshInstallation(FILE* executable, const PayloadInfo& payload, const std::string& jarFileName,
                            const std::string& installDirectory, bool runtimePresent, bool jarPresent) {
  if (!WriteUnfinishedMark()) {
    const int error = errno;
    DeleteFilePath(InInstallDirectory(installDirectory, kUnfinishedMark).c_str());
    return SystemFailure(std::string("can't write ") + kUnfinishedMark + " in " + installDirectory, error);
  }
  if (runtimePresent) {
    const std::string runtime = InInstallDirectory(installDirectory, kRuntimeDirectory);
    if (IsDirectoryPath(kRuntimeDirectory) || IsLinkPath(kRuntimeDirectory)) {
      RemoveDirectoryTree(runtime.c_str());
    } else {
      DeleteFilePath(runtime.c_str());
    }
    // What is left would meet the extractor's overwrite question, with nobody to answer it.
    if (PathExists(kRuntimeDirectory) || IsLinkPath(kRuntimeDirectory)) {
      return Fail(FailureKind::kFileInUse,
                  "can't remove " + FirstRemainingFile(runtime) + " of the old runtime (is it in use or read-only?)");
    }
  }
  if (jarPresent) {
    const std::string jar = InInstallDirectory(installDirectory, jarFileName);
    if (!DeleteFilePath(jar.c_str()) && PathExists(jarFileName.c_str())) {
      return Fail(FailureKind::kFileInUse, "can't remove the old " + jar + " (is it in use or read-only?)");
    }
  }

  Failure failure = WritePayloadFile(executable, payload, PayloadArchive::kJar, jarFileName.c_str());
  if (!failure) failure = WritePayloadFile(executable, payload, PayloadArchive::kRuntime, kRuntimeArchive);
  if (failure) return failure;

  Trace("refresh: extracting %s", kRuntimeArchive);
  // Without a console a first install would show no sign of life for seconds.
  ProgressWindow* window = OpenProgressWindow("Installing " + payload.applicationName + "\xE2\x80\xA6");
  ExtractionRequest request;
  request.archive = kRuntimeArchive;
  request.quiet = !ProgressTextWanted();
  request.progress = [](void* context, uint64_t done, uint64_t total) {
    UpdateProgressWindow(static_cast<ProgressWindow*>(context), done, total);
    return true;
  };
  request.progressContext = window;
  const ExtractionOutcome unpacked = ExtractArchive(request);
  CloseProgressWindow(window);
  // An extraction that stopped leaves the mark: the next start does the refresh again.
  if (!unpacked.done()) return UnpackingFailure(unpacked);
  DeleteFilePath(InInstallDirectory(installDirectory, kRuntimeArchive).c_str());
  if (!DeleteFilePath(InInstallDirectory(installDirectory, kUnfinishedMark).c_str())) {
    return SystemFailure(std::string("can't remove ") + kUnfinishedMark + " from " + installDirectory, errno);
  }
  return Failure();
}

Failure UpdateInstallation(FILE* executable, const PayloadInfo& payload, int argumentCount,
                           const std::string& installDirectory, InstallationLock* lock, std::string* jarFileName) {
  *jarFileName = payload.applicationName + ".jar";
  // Held from here until the process ends, so that no later start refreshes under this one.
  const std::string lockProblem = LockInstallationShared(kLockFile, lock);
  const InstalledState state = MeasureInstallation(*jarFileName);
  bool refresh = !state.Complete();
  Trace("installation: runtime %s, jar %s, JVM library %s, %s; lock %s", state.runtimePresent ? "present" : "missing",
        state.jarPresent ? "present" : "missing", state.jvmLibraryPresent ? "present" : "missing",
        state.unfinished ? "a refresh left unfinished" : "no refresh left unfinished",
        lockProblem.empty() ? "held shared" : lockProblem.c_str());

  if (!refresh && argumentCount <= 1) {
    // A manifest left by an interrupted probe would make the extractor ask before it
    // replaces it, and a start without a console has nobody to answer.
    RemoveManifestCopies(installDirectory);
    int32_t installed = 0;
    switch (ReadInstalledVersion(*jarFileName, installDirectory, &installed)) {
      case ProbeOutcome::kVersion:
        refresh = installed < payload.version;
        Trace("update: installed version %d, payload version %d: %s", installed, payload.version,
              refresh ? "refresh" : "nothing to do");
        break;
      case ProbeOutcome::kNoVersion:
        refresh = true;
        Trace("update: the installed jar has no readable version: refresh");
        break;
      case ProbeOutcome::kUnknown:
        Trace("update: the version probe could not read or write, which is no evidence: nothing to do");
        break;
    }
  } else if (!refresh) {
    Trace("update: started with arguments and the installation is complete: nothing to do");
  } else {
    Trace("update: the installation is incomplete or unfinished: refresh");
  }
  if (!refresh) return Failure();

  const LockUpgrade upgrade = lockProblem.empty() ? UpgradeInstallationLock(lock) : LockUpgrade::kUnavailable;
  if (upgrade != LockUpgrade::kExclusive) {
    Trace("update: the installation lock cannot be had exclusively (%s)",
          upgrade == LockUpgrade::kBusy ? "another copy runs" : "it cannot be written");
    // A complete installation runs as it is; a later start brings the update.
    if (state.Complete()) return Failure();
    if (upgrade == LockUpgrade::kBusy) {
      return Fail(FailureKind::kRunningCopy,
                  "close the running copy of " + payload.applicationName + " to finish the update");
    }
    return Fail(FailureKind::kAccessDenied, !lockProblem.empty() ? lockProblem
                                                                 : std::string("can't write the lock file ") + kLockFile +
                                                                       " in " + installDirectory);
  }
  const Failure failure =
      RefreshInstallation(executable, payload, *jarFileName, installDirectory, state.runtimePresent, state.jarPresent);
  DowngradeInstallationLock(lock);
  return failure;
}
