// What carton-pack puts into the runtime archive beside the runtime, for the launcher: the JVM
// options the application was packed with (read once installed), and the choices made at pack
// time (read from the runtime archive inside the executable, before anything is installed).
// The payload's own layout never changes for them: old launchers and readers pass them by.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct PayloadInfo;

// In the runtime directory: one JVM option a line (carton-pack --java-option, and what the
// jar's manifest asks of the JVM).
constexpr const char* kPackedJavaOptionsFile = "carton-java-options";

// In the runtime directory of a native application packed with --icon: its PNG icon, which the
// desktop entry shows.
constexpr const char* kPackedIconFile = "carton-icon.png";

// The packed JVM options of the installation in the directory; none without the file. False
// when the file is there but cannot be read.
bool ReadPackedJavaOptions(const std::string& installDirectory, std::vector<std::string>* options);

// The choices made at pack time. The defaults are what an application packed without them
// (or by an older carton-pack) gets.
struct PackedSettings {
  bool keepLaunchDirectory = false;  // the application runs in the directory it was started from
  std::string launcherAgent;         // the jar's Launcher-Agent-Class, started before main
  std::string splashImage;           // the jar's SplashScreen-Image, an entry of the jar
  bool applicationFiles = false;     // folders and files were packed beside the application
  bool applicationClassData = true;  // the application's class-data archive is made and used
  bool dynamicClassData = false;     // made by the JVM at the first run's end, not from its class list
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
  // What JavaOption= lines of the machine's and the user's config may set: "none", "heap"
  // (-Xmx, -Xms, -XX:*RAMPercentage, -D) or "any".
  std::string userJavaOptions = "heap";
  // Heap rules ("50%,min=512m,max=8g"), computed into -Xmx and -Xms at every start; or none.
  std::string maxHeap, initialHeap;
  std::vector<std::string> urlSchemes;  // links of these schemes open with the application
  std::string appId;                    // the desktop entry's id (natively), or derived from the name
  std::vector<std::string> categories;  // the desktop entry's menu categories
  std::vector<std::string> nativeLibraries;  // "file (jar)" installed below jre/app/native at pack time
  std::string updateUrl;             // the signed update feed's address, or none
  std::string updateKey;             // the Ed25519 key that signs the feed, hex
  std::string updateCheck;           // how often: "start", "never", or daily when empty
};

// The WM_CLASS the JVM's X11 toolkit gives the application's windows, which a Linux desktop
// entry's StartupWMClass must name: the main class's name with dots (or slashes) made dashes,
// as the toolkit derives it from the class whose main started it.
std::string WindowClassOf(const std::string& mainClassName);

// One of the words --user-java-options takes.
bool IsUserJavaOptionsPolicy(const std::string& word);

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

// How carton-pack takes a setting from its command line: a switch, a value (the last one given
// counts) or a value that may be given again (each counts, in order); none when the packer
// works the setting out from other options or from the jar.
enum class OptionKind { kNone, kFlag, kValue, kRepeated };
struct SettingOption {
  const char* name = nullptr;  // "--working-directory"
  OptionKind kind = OptionKind::kNone;
  // The one sentence, naming the option, that refuses a bad value, or empty; none: every value.
  std::string (*check)(const std::string& value) = nullptr;
  const char* value = nullptr;    // a switch: the value of the setting's line it stands for
  const char* refused = nullptr;  // a value the check refuses, for the table's tests
  const char* help = "";          // its lines of carton-pack --help
  // A value the check does not read whole (a class and method) is, like one that has no check,
  // a text of the user's: refused with a control character as carton-pack's other texts are.
  bool text = false;
};

// Each packed setting declared once: its key, how it is written (nothing while it holds its
// default), how it is read, how --inspect shows it (no row of its own when another's row says
// it), a value of its line other than the default (for the table's tests), and carton-pack's
// option for it. Encoding, decoding, the description and the packer's options walk this table.
struct SettingField {
  const char* key;
  void (*write)(const PackedSettings& settings, const char* key, std::string* text);
  void (*read)(PackedSettings* settings, const std::string& value);
  SettingScope scope;
  void (*show)(const PackedSettings& settings, std::vector<SettingRow>* rows);
  const char* sample;
  SettingOption option = {};  // none: the packer works the setting out
};
// The table, in the order the settings are written and shown.
struct SettingFields {
  const SettingField* first;
  const SettingField* last;
  const SettingField* begin() const { return first; }
  const SettingField* end() const { return last; }
};
SettingFields PackedSettingFields();

// The settings the executable carries, read from its runtime archive without unpacking it.
PackedSettings ReadPackedSettings(const std::string& modulePath, const PayloadInfo& payload);

// What is wrong with the names the executable's runtime archive gives the settings, or empty:
// the settings are read from the one entry spelt as the packer spells it (the settings entry
// first), so an entry that comes to the same file by another spelling ("jre//carton-settings",
// "jre/./carton-java-options", another case), or a second entry of that name, would be
// settings nobody sees at packing or inspecting. An archive that cannot be read holds none.
std::string CheckSettingsEntryNames(const std::string& modulePath, const PayloadInfo& payload);
// The same, from the packed file the caller holds open.
PackedSettings ReadPackedSettings(FILE* packed, const PayloadInfo& payload);
