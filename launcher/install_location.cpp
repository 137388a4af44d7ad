#include "install_location.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"

namespace {

constexpr char kInstallDirKey[] = "InstallDir=";
// The terminating NUL is left out: sizeof gives 12, the prefix has 11 characters.
constexpr std::size_t kInstallDirKeyLength = sizeof kInstallDirKey - 1;

// A setting file is a few lines; anything larger is no such file.
constexpr int64_t kConfigLimit = 64 * 1024;
// What an editor may put in front of a file saved as UTF-8.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The value of the first line that begins with "InstallDir=", empty when there is none or
// it holds nothing.
Failure ReadInstallDirSetting(const std::string& dataDirectory, std::string* value) {
  value->clear();
  const std::string path = JoinPath(dataDirectory, "config");
  if (!PathExists(path.c_str())) return Failure();
  FILE* config = OpenFile(path.c_str(), "rb");
  if (config == nullptr) return Failure();
  const int64_t size = SeekStream(config, 0, SEEK_END) == 0 ? TellStream(config) : -1;
  std::fclose(config);
  if (size > kConfigLimit) {
    return Fail(FailureKind::kBadSetting, "the file config in " + dataDirectory +
                                              " is larger than 64 KiB, which no setting file of carton is");
  }
  std::vector<std::string> lines = SplitLines(ReadSmallFile(path, kConfigLimit));
  if (!lines.empty() && lines[0].compare(0, 3, kByteOrderMark) == 0) lines[0].erase(0, 3);
  for (const std::string& line : lines) {
    if (line.compare(0, kInstallDirKeyLength, kInstallDirKey) != 0) continue;
    *value = line.substr(kInstallDirKeyLength);
    if (!value->empty() && value->back() == '\r') value->pop_back();
    break;
  }
  return Failure();
}

}  // namespace

namespace {

std::string PerUserBase(bool localRoot) {
  if (localRoot) {
    const std::string local = GetShellFolder(ShellFolder::kLocalAppData);
    if (!local.empty()) return local;
  }
  return GetUserDataBase();
}

}  // namespace

std::string DataDirectoryPath(const char* applicationName, bool localRoot) {
  const std::string base = PerUserBase(localRoot);
  return base.empty() ? "" : base + kPathSeparator + applicationName;
}

// On false both output strings are left as they were; on true the current directory has changed.
bool FindInstallDirectory(const char* applicationName, bool localRoot, std::string* installDirectory,
                          std::string* dataDirectoryFound) {
  const std::string base = PerUserBase(localRoot);
  if (base.empty()) return false;
  const std::string dataDirectory = base + kPathSeparator + applicationName;
  if (!IsDirectoryPath(dataDirectory.c_str()) || !ChangeDirectory(dataDirectory.c_str())) return false;
  *installDirectory = dataDirectory;
  *dataDirectoryFound = dataDirectory;
  std::string value;
  // A Failure converts to true when something went wrong, so an oversized config, like a directory
  // that cannot be entered, leaves the data directory as the answer.
  if (!ReadInstallDirSetting(dataDirectory, &value) && !value.empty() && ChangeDirectory(value.c_str())) {
    *installDirectory = IsFullPath(value.c_str()) ? value : GetCurrentDirectoryPath();
  }
  return true;
}

Failure SelectInstallDirectory(const char* applicationName, bool localRoot, std::string* installDirectory) {
  const std::string base = PerUserBase(localRoot);
  if (base.empty()) return Fail(FailureKind::kNoUserFolder, DescribeMissingUserDataBase());
  if (!ChangeDirectory(base.c_str())) return SystemFailure("can't enter the per-user directory " + base, errno);

  const std::string dataDirectory = base + kPathSeparator + applicationName;
  if (!PathExists(applicationName)) {
    if (!CreateDirectoryOnce(dataDirectory.c_str())) {
      return SystemFailure("can't create the data directory " + dataDirectory, errno);
    }
    WriteWholeFile(JoinPath(dataDirectory, kCreatedMark), "carton made this folder and removes it when it is empty\n");
  }
  if (!ChangeDirectory(dataDirectory.c_str())) {
    return SystemFailure("can't enter the data directory " + dataDirectory, errno);
  }
  *installDirectory = dataDirectory;

  std::string value;
  Failure failure = ReadInstallDirSetting(dataDirectory, &value);
  if (failure) return failure;
  if (!value.empty() && !ChangeDirectory(value.c_str())) {
    Trace("install directory: InstallDir=%s in config cannot be entered, so the data directory", value.c_str());
  } else if (!value.empty()) {
    // A full path names the install directory as written; anything else ("sub", or "C:sub",
    // relative to a drive's own current directory) is named by where the move led.
    if (IsFullPath(value.c_str())) {
      *installDirectory = value;
    } else {
      const std::string current = GetCurrentDirectoryPath();
      *installDirectory = !current.empty() ? current : dataDirectory + kPathSeparator + value;
    }
    Trace("install directory: %s, as InstallDir=%s in config says", installDirectory->c_str(), value.c_str());
  } else {
    Trace("install directory: %s, the data directory", installDirectory->c_str());
  }
  return Failure();
}
