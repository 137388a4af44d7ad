// The runtime files and the jar of an installation that are not as they were installed, found
// with a stat each at every start, and restored from the executable one by one.
#include "installation.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "installation_steps.h"
#include "packed_settings.h"
#include "payload_copy.h"
#include "tree_removal.h"

namespace {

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

}  // namespace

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
