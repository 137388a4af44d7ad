#include "install_location.h"

#include <cerrno>
#include <cstdio>

#include "manifest_version.h"
#include "platform.h"

namespace {

constexpr char kInstallDirKey[] = "InstallDir=";
constexpr std::size_t kInstallDirKeyLength = sizeof kInstallDirKey - 1;

// The value of the first line that begins with "InstallDir=", empty when there is none or
// it holds nothing.
std::string ReadInstallDirSetting() {
  if (!PathExists("config")) return "";
  FILE* config = OpenFile("config", "rb");
  if (config == nullptr) return "";
  std::string line;
  std::string value;
  while (ReadTextLine(config, &line)) {
    if (line.compare(0, kInstallDirKeyLength, kInstallDirKey) != 0) continue;
    value = line.substr(kInstallDirKeyLength);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    break;
  }
  std::fclose(config);
  return value;
}

}  // namespace

Failure SelectInstallDirectory(const char* applicationName, std::string* installDirectory) {
  const std::string base = GetUserDataBase();
  if (base.empty()) {
#ifdef _WIN32
    return Fail(FailureKind::kNoUserFolder, "APPDATA is not set, so there is no per-user directory to install into");
#else
    return Fail(FailureKind::kNoUserFolder,
                "none of APPDATA, XDG_DATA_HOME and HOME is set, so there is no per-user directory to install into");
#endif
  }
  if (!ChangeDirectory(base.c_str())) return SystemFailure("can't enter the per-user directory " + base, errno);

  const std::string dataDirectory = base + kPathSeparator + applicationName;
  if (!PathExists(applicationName) && !CreateDirectoryOnce(dataDirectory.c_str())) {
    return SystemFailure("can't create the data directory " + dataDirectory, errno);
  }
  if (!ChangeDirectory(dataDirectory.c_str())) {
    return SystemFailure("can't enter the data directory " + dataDirectory, errno);
  }
  *installDirectory = dataDirectory;

  const std::string value = ReadInstallDirSetting();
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
