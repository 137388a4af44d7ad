#include "installation_record.h"

#include <cstring>

#include "class_data.h"
#include "diagnose.h"
#include "update.h"
#include "install_location.h"
#include "installation.h"

#include "platform.h"
#include "runtime_layout.h"
#include "tree_removal.h"

namespace {

constexpr const char* kRecordPrefix = "carton.";
constexpr const char* kRecordSuffix = ".installed";
// Left by installations made before records were kept.
constexpr const char* kOldVersionStamp = kVersionStampName;
constexpr const char* kOldUnfinishedMark = kUnfinishedMarkName;
// carton's records are a few lines.
constexpr uint64_t kRecordLimit = 64 * 1024;

// A name of the folder itself: no folder, drive or parent in it.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

bool EndsWith(const std::string& text, const char* end) {
  const std::size_t length = std::strlen(end);
  return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

void Append(std::vector<std::string>* to, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!Lists(*to, name)) to->push_back(name);
  }
}

}  // namespace

std::string InstallRecordName(const std::string& applicationName) {
  return kRecordPrefix + applicationName + kRecordSuffix;
}

bool Lists(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& listed : names) {
    if (listed == name) return true;
  }
  return false;
}

std::vector<std::string> ReadRecordFile(const std::string& path) {
  std::vector<std::string> names;
  const std::string text = ReadSmallFile(path, kRecordLimit);
  for (std::string line : SplitLines(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a last line without its line end too
    if (IsPlainName(line) && !Lists(names, line)) names.push_back(line);
  }
  return names;
}

RecordedNames ReadRecordedNames(const std::string& installDirectory, const std::string& applicationName,
                                const std::string& jarFileName) {
  RecordedNames recorded;
  const std::string ownName = InstallRecordName(applicationName);
  const std::string ownPath = JoinPath(installDirectory, ownName);
  if (PathExists(ownPath.c_str())) {
    recorded.own = ReadRecordFile(ownPath);
    recorded.ownRecord = true;
  }
  const std::string sharedPath = JoinPath(installDirectory, kSharedInstallRecord);
  if (PathExists(sharedPath.c_str())) {
    const std::vector<std::string> shared = ReadRecordFile(sharedPath);
    // The older carton's record belongs to the application whose jar it names.
    if (!recorded.ownRecord && Lists(shared, jarFileName)) {
      recorded.own = shared;
      recorded.ownRecord = true;
      recorded.sharedRecordIsOwn = true;
    } else if (!Lists(shared, jarFileName) || recorded.ownRecord) {
      Append(&recorded.others, shared);
      recorded.otherRecords = recorded.otherRecords || !shared.empty();
    }
  }
  std::vector<DirectoryEntry> entries;
  ListDirectory(installDirectory, &entries);
  for (const DirectoryEntry& entry : entries) {
    if (entry.isDirectory || entry.name == ownName || entry.name == kSharedInstallRecord) continue;
    if (entry.name.compare(0, std::strlen(kRecordPrefix), kRecordPrefix) != 0 || !EndsWith(entry.name, kRecordSuffix)) {
      continue;
    }
    Append(&recorded.others, ReadRecordFile(JoinPath(installDirectory, entry.name)));
    recorded.otherRecords = true;
  }
  if (!recorded.ownRecord && !recorded.otherRecords &&
      (PathExists(JoinPath(installDirectory, kOldVersionStamp).c_str()) ||
       PathExists(JoinPath(installDirectory, kOldUnfinishedMark).c_str()))) {
    recorded.own = {jarFileName, kRuntimeFolder};
  }
  return recorded;
}

std::string FindNameInTheWay(const std::string& installDirectory, const RecordedNames& recorded,
                             const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string path = JoinPath(installDirectory, name);
    if (!PathExists(path.c_str()) && !IsLinkPath(path.c_str())) continue;
    if (!Lists(recorded.own, name) && !Lists(recorded.others, name)) return name;
  }
  return "";
}

Failure InTheWay(const std::string& installDirectory, const std::string& name) {
  return Fail(FailureKind::kForeignFile, "the folder " + installDirectory + " already holds " + name +
                                            ", which carton did not install there: choose an empty folder for the installation");
}

bool WriteInstallRecord(const std::string& installDirectory, const std::string& applicationName,
                        const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  if (!WriteWholeFile(JoinPath(installDirectory, InstallRecordName(applicationName)), text)) return false;
  const std::string sharedPath = JoinPath(installDirectory, kSharedInstallRecord);
  if (PathExists(sharedPath.c_str())) {
    bool onlyOurs = true;
    for (const std::string& name : ReadRecordFile(sharedPath)) onlyOurs = onlyOurs && Lists(names, name);
    if (onlyOurs) DeleteFilePath(sharedPath.c_str());
  }
  return true;
}

std::string MainClassFileName(const std::string& applicationName) { return "carton." + applicationName + ".main"; }

bool IsAsideName(const std::string& name) {
  for (const char* base : {kRuntimeAside, kJarAside}) {
    const std::size_t length = std::strlen(base);
    if (name.compare(0, length, base) != 0) continue;
    if (name.size() == length || (name.size() == length + 1 && name[length] >= '1' && name[length] <= '9')) return true;
  }
  return false;
}

// Class data's own names are exact (what this and earlier versions wrote), so a name that
// merely begins like them is somebody else's.
bool IsOwnClassDataFile(const std::string& name) { return IsClassDataFile(name); }

// A "jre.zip" that an older carton left when a refresh stopped: its unfinished mark or its
// record says that carton wrote it. Anybody else's file of that name is no concern of ours.
bool OldRuntimeArchiveIsOurs(const std::string& installDirectory, const std::string& applicationName,
                             const std::string& jarFileName) {
  if (!PathExists(JoinPath(installDirectory, kOldRuntimeArchiveCopy).c_str())) return false;
  return ReadSmallFile(JoinPath(installDirectory, kUnfinishedMarkName), 4096) == kOldUnfinishedMarkText ||
         ReadRecordedNames(installDirectory, applicationName, jarFileName).sharedRecordIsOwn;
}

namespace {

// carton's own records are a few lines.
constexpr uint64_t kSmallRecordLimit = 64 * 1024;

// A directory carton made goes when nothing else is left in it; otherwise its mark stays.
bool RemoveIfCreatedAndEmpty(const std::string& directory) {
  const std::string mark = JoinPath(directory, kCreatedMark);
  if (!PathExists(mark.c_str())) return false;
  const std::string said = ReadSmallFile(mark, kSmallRecordLimit);
  DeleteFilePath(mark.c_str());
  if (RemoveEmptyDirectory(directory.c_str())) return true;
  WriteWholeFile(mark, said);
  return false;
}

// What an uninstall of the application removes: what its record lists that no other
// application's record lists, the given files of its own, and, once no other application is
// installed in the folder, the names every installation there shares.
std::vector<std::string> NamesToRemove(const std::string& installDirectory, const std::string& applicationName,
                                       const std::string& jarFileName, const std::vector<std::string>& ownFiles,
                                       const std::vector<std::string>& sharedFiles) {
  const RecordedNames recorded = ReadRecordedNames(installDirectory, applicationName, jarFileName);
  std::vector<std::string> names;
  for (const std::string& name : recorded.own) {
    if (!Lists(recorded.others, name)) names.push_back(name);
  }
  for (const std::string& name : ownFiles) {
    if (!Lists(recorded.others, name)) names.push_back(name);
  }
  if (!recorded.otherRecords) {
    for (const char* own : {kRuntimeArchiveCopy, kUnfinishedMarkName, kVersionStampName, kInstallationLockFile}) names.push_back(own);
    names.insert(names.end(), {kFailedStartsLog, std::string(kFailedStartsLog) + ".1"});
    // What the updater remembers: the staged download, the last check, a version it refused.
    names.insert(names.end(), {kStagedRecord, kCheckedRecord, kRefusedRecord});
    names.insert(names.end(), sharedFiles.begin(), sharedFiles.end());
    if (OldRuntimeArchiveIsOurs(installDirectory, applicationName, jarFileName)) names.push_back(kOldRuntimeArchiveCopy);
    std::vector<DirectoryEntry> entries;
    ListDirectory(installDirectory, &entries);
    for (const DirectoryEntry& entry : entries) {
      if (IsAsideName(entry.name) || (!entry.isDirectory && IsOwnClassDataFile(entry.name))) names.push_back(entry.name);
    }
  }
  // Last: an uninstall stopped half way knows the rest.
  if (recorded.sharedRecordIsOwn) names.push_back(kSharedInstallRecord);
  names.push_back(InstallRecordName(applicationName));
  return names;
}

}  // namespace

InstallationRemoval RemoveInstallation(const std::string& installDirectory, const std::string& dataDirectory,
                                       const std::string& applicationName, const std::vector<std::string>& ownFiles,
                                       const std::vector<std::string>& sharedFiles, const std::string& runningProgram) {
  const std::vector<std::string> names =
      NamesToRemove(installDirectory, applicationName, applicationName + ".jar", ownFiles, sharedFiles);
  InstallationRemoval removal;
  for (const std::string& name : names) {
    const std::string path = JoinPath(installDirectory, name);
    if (!PathExists(path.c_str()) && !IsLinkPath(path.c_str())) continue;
    if (!runningProgram.empty() && SameFile(path, runningProgram)) {
      removal.runningInside = true;
      continue;
    }
    removal.complete = RemoveInstalledTree(path.c_str()) && removal.complete;
  }
  if (removal.runningInside) {
    // The folder goes after the running program, when carton made it; its mark goes now.
    const std::string mark = JoinPath(installDirectory, kCreatedMark);
    if (PathExists(mark.c_str()) && DeleteFilePath(mark.c_str())) removal.runningFolder = installDirectory;
  } else {
    RemoveIfCreatedAndEmpty(installDirectory);
  }
  if (!dataDirectory.empty() && !SameFile(dataDirectory, installDirectory)) RemoveIfCreatedAndEmpty(dataDirectory);
  return removal;
}

std::string ReadInstalledMainClass(const std::string& installDirectory, const std::string& applicationName) {
  std::string text = ReadSmallFile(JoinPath(installDirectory, MainClassFileName(applicationName)), kSmallRecordLimit);
  const std::size_t end = text.find_first_of("\r\n");
  if (end == std::string::npos) return "";  // never finished
  text.resize(end);
  return text;
}
