#include "installation_record.h"

#include <cstring>

#include "platform.h"
#include "runtime_layout.h"

namespace {

constexpr const char* kRecordPrefix = "carton.";
constexpr const char* kRecordSuffix = ".installed";
// Left by installations made before records were kept.
constexpr const char* kOldVersionStamp = "carton.version";
constexpr const char* kOldUnfinishedMark = "carton.unfinished";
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
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsPlainName(line) && !Lists(names, line)) names.push_back(line);
    at = end + 1;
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
  if (DirectoryListing* listing = OpenDirectoryListing(installDirectory.c_str())) {
    DirectoryEntry entry;
    while (NextDirectoryEntry(listing, &entry)) {
      if (entry.isDirectory || entry.name == ownName || entry.name == kSharedInstallRecord) continue;
      if (entry.name.compare(0, std::strlen(kRecordPrefix), kRecordPrefix) != 0 || !EndsWith(entry.name, kRecordSuffix)) {
        continue;
      }
      Append(&recorded.others, ReadRecordFile(JoinPath(installDirectory, entry.name)));
      recorded.otherRecords = true;
    }
    CloseDirectoryListing(listing);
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
