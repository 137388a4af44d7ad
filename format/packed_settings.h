// What carton-pack puts into the runtime archive beside the runtime, for the launcher: the JVM
// options the application was packed with (read once installed), and the choices made at pack
// time (read from the runtime archive inside the executable, before anything is installed).
// The payload's own layout never changes for them: old launchers and readers pass them by.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct PayloadInfo;

// In the runtime directory: one JVM option a line (carton-pack --java-option, and what the
// jar's manifest asks of the JVM).
constexpr const char* kPackedJavaOptionsFile = "carton-java-options";

// The packed JVM options of the installation in the directory; none without the file.
std::vector<std::string> ReadPackedJavaOptions(const std::string& installDirectory);

// The choices made at pack time. The defaults are what an application packed without them
// (or by an older carton-pack) gets.
struct PackedSettings {
  bool keepLaunchDirectory = false;  // the application runs in the directory it was started from
  std::string launcherAgent;         // the jar's Launcher-Agent-Class, started before main
  std::string splashImage;           // the jar's SplashScreen-Image, an entry of the jar
  bool applicationFiles = false;     // folders and files were packed beside the application
  bool applicationClassData = true;  // the application's class-data archive is made and used
  bool localInstallRoot = false;     // installed below %LOCALAPPDATA% rather than %APPDATA%
  bool startMenu = false;            // a Start-menu shortcut
  std::string startMenuFolder;       // a folder of the Start menu for it, or none
  bool uninstallEntry = false;       // an entry in the system's list of installed programs
  std::string publisher;             // the entry's publisher
  std::vector<std::pair<std::string, std::string>> fileAssociations;  // extension, description
  bool uninstaller = false;          // this executable only removes the installation
  bool commandLineTool = false;      // packed with --console: standard output is the tool's alone
  std::vector<std::string> applicationArguments;  // given to main before the user's
  bool singleInstance = false;       // a second start hands its arguments to the copy that runs
  std::string openHandler;           // CLASS.METHOD(String[]) that receives them, or none
  std::string updateUrl;             // the signed update feed's address, or none
  std::string updateKey;             // the Ed25519 key that signs the feed, hex
  std::string updateCheck;           // how often: "start", "never", or daily when empty
};

// The first entry of the runtime archive when there are choices to carry; one "key=value" a line.
constexpr const char* kPackedSettingsEntry = "jre/carton-settings";

std::string EncodePackedSettings(const PackedSettings& settings);
// Unknown keys are passed by, so that a launcher reads what a newer packer wrote.
PackedSettings DecodePackedSettings(const std::string& text);

// How carton-pack --inspect shows a setting: a row of text (left out when empty), a yes/no row
// (always shown), or a list of items joined by its separator (left out when empty).
struct SettingRow {
  const char* label;
  std::string text;
  bool isFlag = false;
  bool flag = false;
  std::vector<std::string> items;
  const char* separator = nullptr;  // set for a list
};
// The desktop's own settings mean something for a Windows launcher only, and are shown with it.
enum class SettingScope { kEvery, kDesktop };
// The rows of the settings of that scope, in the order they are declared.
std::vector<SettingRow> DescribePackedSettings(const PackedSettings& settings, SettingScope scope);

// The settings the executable carries, read from its runtime archive without unpacking it.
PackedSettings ReadPackedSettings(const std::string& modulePath, const PayloadInfo& payload);
