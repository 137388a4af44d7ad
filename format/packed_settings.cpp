#include "packed_settings.h"

#include <cstdio>
#include <cstring>

#include "payload.h"
#include "platform.h"
#include "unzip.h"

namespace {

// A settings entry is a few lines; anything larger is no such entry.
constexpr uLong kSettingsLimit = 64 * 1024;

// "key=value": the file associations join extension and description with a bar.
void Put(std::string* text, const char* key, const std::string& value) { *text += std::string(key) + "=" + value + "\n"; }

void PutFlag(std::string* text, const char* key, bool value, bool byDefault) {
  if (value != byDefault) Put(text, key, value ? "yes" : "no");
}

}  // namespace

std::vector<std::string> ReadPackedJavaOptions(const std::string& installDirectory) {
  std::vector<std::string> options;
  const std::string path = installDirectory + kPathSeparator + "jre" + kPathSeparator + kPackedJavaOptionsFile;
  FILE* file = OpenFile(path.c_str(), "rb");
  if (file == nullptr) return options;
  std::string line;
  for (int c = std::fgetc(file);; c = std::fgetc(file)) {
    if (c == EOF || c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) options.push_back(line);
      line.clear();
      if (c == EOF) break;
    } else {
      line += static_cast<char>(c);
    }
  }
  std::fclose(file);
  return options;
}

std::string EncodePackedSettings(const PackedSettings& settings) {
  std::string text;
  if (settings.keepLaunchDirectory) Put(&text, "working-directory", "launch");
  if (!settings.launcherAgent.empty()) Put(&text, "launcher-agent", settings.launcherAgent);
  if (!settings.splashImage.empty()) Put(&text, "splash-image", settings.splashImage);
  PutFlag(&text, "application-files", settings.applicationFiles, false);
  PutFlag(&text, "application-class-data", settings.applicationClassData, true);
  if (settings.localInstallRoot) Put(&text, "install-root", "local");
  PutFlag(&text, "start-menu", settings.startMenu, false);
  if (!settings.startMenuFolder.empty()) Put(&text, "start-menu-folder", settings.startMenuFolder);
  PutFlag(&text, "uninstall-entry", settings.uninstallEntry, false);
  if (!settings.publisher.empty()) Put(&text, "publisher", settings.publisher);
  for (const auto& association : settings.fileAssociations) {
    Put(&text, "file-association", association.first + "|" + association.second);
  }
  PutFlag(&text, "uninstaller", settings.uninstaller, false);
  PutFlag(&text, "console", settings.commandLineTool, false);
  for (const std::string& argument : settings.applicationArguments) Put(&text, "app-argument", argument);
  PutFlag(&text, "single-instance", settings.singleInstance, false);
  if (!settings.openHandler.empty()) Put(&text, "open-handler", settings.openHandler);
  return text;
}

PackedSettings DecodePackedSettings(const std::string& text) {
  PackedSettings settings;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    const bool yes = value == "yes";
    if (key == "working-directory") settings.keepLaunchDirectory = value == "launch";
    if (key == "launcher-agent") settings.launcherAgent = value;
    if (key == "splash-image") settings.splashImage = value;
    if (key == "application-files") settings.applicationFiles = yes;
    if (key == "application-class-data") settings.applicationClassData = yes;
    if (key == "install-root") settings.localInstallRoot = value == "local";
    if (key == "start-menu") settings.startMenu = yes;
    if (key == "start-menu-folder") settings.startMenuFolder = value;
    if (key == "uninstall-entry") settings.uninstallEntry = yes;
    if (key == "publisher") settings.publisher = value;
    if (key == "file-association") {
      const std::size_t bar = value.find('|');
      settings.fileAssociations.emplace_back(value.substr(0, bar), bar == std::string::npos ? "" : value.substr(bar + 1));
    }
    if (key == "uninstaller") settings.uninstaller = yes;
    if (key == "console") settings.commandLineTool = yes;
    if (key == "app-argument") settings.applicationArguments.push_back(value);
    if (key == "single-instance") settings.singleInstance = yes;
    if (key == "open-handler") settings.openHandler = value;
  }
  return settings;
}

PackedSettings ReadPackedSettings(const std::string& modulePath, const PayloadInfo& payload) {
  ArchiveSlice slice;
  std::string text;
  // Only the first entry is looked at: the packer writes the settings first, so a start pays
  // for one directory record, whatever the size of the runtime.
  if (unzFile runtime = OpenPayloadArchive(modulePath, payload, PayloadArchive::kRuntime, &slice)) {
    char name[64];
    unz_file_info64 info;
    if (unzGoToFirstFile(runtime) == UNZ_OK &&
        unzGetCurrentFileInfo64(runtime, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK &&
        info.size_filename < sizeof name && std::strcmp(name, kPackedSettingsEntry) == 0 &&
        info.uncompressed_size <= kSettingsLimit && unzOpenCurrentFile(runtime) == UNZ_OK) {
      char buffer[4096];
      int count;
      while ((count = unzReadCurrentFile(runtime, buffer, sizeof buffer)) > 0 && text.size() <= kSettingsLimit) {
        text.append(buffer, static_cast<std::size_t>(count));
      }
      if (unzCloseCurrentFile(runtime) != UNZ_OK || count < 0) text.clear();
    }
    unzClose(runtime);
  }
  return DecodePackedSettings(text);
}
