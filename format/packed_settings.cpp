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

namespace {

// Each packed setting declared once: its key, how it is written (nothing while it holds its
// default) and how it is read. Encoding and decoding both walk this table.
struct SettingField {
  const char* key;
  void (*write)(const PackedSettings& settings, const char* key, std::string* text);
  void (*read)(PackedSettings* settings, const std::string& value);
};

// A yes/no setting, written when it differs from its default.
template <bool PackedSettings::*member, bool byDefault>
void WriteFlag(const PackedSettings& settings, const char* key, std::string* text) {
  PutFlag(text, key, settings.*member, byDefault);
}
template <bool PackedSettings::*member>
void ReadFlag(PackedSettings* settings, const std::string& value) {
  settings->*member = value == "yes";
}

// A choice between two words, kept as whether it is the one named (the other is the default).
template <bool PackedSettings::*member, const char* word>
void WriteChoice(const PackedSettings& settings, const char* key, std::string* text) {
  if (settings.*member) Put(text, key, word);
}
template <bool PackedSettings::*member, const char* word>
void ReadChoice(PackedSettings* settings, const std::string& value) {
  settings->*member = value == word;
}

// A text, written when it is not empty.
template <std::string PackedSettings::*member>
void WriteText(const PackedSettings& settings, const char* key, std::string* text) {
  if (!(settings.*member).empty()) Put(text, key, settings.*member);
}
template <std::string PackedSettings::*member>
void ReadText(PackedSettings* settings, const std::string& value) {
  settings->*member = value;
}

// A list, one line an item, in order.
template <std::vector<std::string> PackedSettings::*member>
void WriteList(const PackedSettings& settings, const char* key, std::string* text) {
  for (const std::string& item : settings.*member) Put(text, key, item);
}
template <std::vector<std::string> PackedSettings::*member>
void ReadList(PackedSettings* settings, const std::string& value) {
  (settings->*member).push_back(value);
}

// File associations: extension and description joined by a bar (an extension holds none).
void WriteAssociations(const PackedSettings& settings, const char* key, std::string* text) {
  for (const auto& association : settings.fileAssociations) Put(text, key, association.first + "|" + association.second);
}
void ReadAssociation(PackedSettings* settings, const std::string& value) {
  const std::size_t bar = value.find('|');
  settings->fileAssociations.emplace_back(value.substr(0, bar), bar == std::string::npos ? "" : value.substr(bar + 1));
}

constexpr char kLaunch[] = "launch";
constexpr char kLocal[] = "local";

using S = PackedSettings;
const SettingField kSettingFields[] = {
    {"working-directory", WriteChoice<&S::keepLaunchDirectory, kLaunch>, ReadChoice<&S::keepLaunchDirectory, kLaunch>},
    {"launcher-agent", WriteText<&S::launcherAgent>, ReadText<&S::launcherAgent>},
    {"splash-image", WriteText<&S::splashImage>, ReadText<&S::splashImage>},
    {"application-files", WriteFlag<&S::applicationFiles, false>, ReadFlag<&S::applicationFiles>},
    {"application-class-data", WriteFlag<&S::applicationClassData, true>, ReadFlag<&S::applicationClassData>},
    {"install-root", WriteChoice<&S::localInstallRoot, kLocal>, ReadChoice<&S::localInstallRoot, kLocal>},
    {"start-menu", WriteFlag<&S::startMenu, false>, ReadFlag<&S::startMenu>},
    {"start-menu-folder", WriteText<&S::startMenuFolder>, ReadText<&S::startMenuFolder>},
    {"uninstall-entry", WriteFlag<&S::uninstallEntry, false>, ReadFlag<&S::uninstallEntry>},
    {"publisher", WriteText<&S::publisher>, ReadText<&S::publisher>},
    {"file-association", WriteAssociations, ReadAssociation},
    {"uninstaller", WriteFlag<&S::uninstaller, false>, ReadFlag<&S::uninstaller>},
    {"console", WriteFlag<&S::commandLineTool, false>, ReadFlag<&S::commandLineTool>},
    {"app-argument", WriteList<&S::applicationArguments>, ReadList<&S::applicationArguments>},
    {"single-instance", WriteFlag<&S::singleInstance, false>, ReadFlag<&S::singleInstance>},
    {"open-handler", WriteText<&S::openHandler>, ReadText<&S::openHandler>},
};

}  // namespace

std::string EncodePackedSettings(const PackedSettings& settings) {
  std::string text;
  for (const SettingField& field : kSettingFields) field.write(settings, field.key, &text);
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
    const std::string key = line.substr(0, equals);
    for (const SettingField& field : kSettingFields) {
      if (key == field.key) field.read(&settings, line.substr(equals + 1));
    }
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
