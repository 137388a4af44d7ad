#include "packed_settings.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "names.h"
#include "heap_rule.h"
#include "payload.h"
#include "platform.h"
#include "runtime_layout.h"
#include "unzip.h"
#include "update_feed.h"

namespace {

// A settings entry is a few lines; anything larger is no such entry.
constexpr uLong kSettingsLimit = 64 * 1024;

// "key=value": the file associations join extension and description with a bar.
void Put(std::string* text, const char* key, const std::string& value) { *text += std::string(key) + "=" + value + "\n"; }

// The default given here must equal the member's initializer in PackedSettings, since a missing
// line leaves that initializer standing. With applicationClassData, true by default, only
// "application-class-data=no" is ever written.
void PutFlag(std::string* text, const char* key, bool value, bool byDefault) {
  if (value != byDefault) Put(text, key, value ? "yes" : "no");
}

}  // namespace

namespace {

// The lines of a packed text without their line ends, a last line's "\r" gone as every other's.
std::vector<std::string> PackedLines(const std::string& text) {
  std::vector<std::string> lines = SplitLines(text);
  if (!text.empty() && text.back() != '\n' && !lines.back().empty() && lines.back().back() == '\r') {
    lines.back().pop_back();
  }
  return lines;
}

}  // namespace

bool ReadPackedJavaOptions(const std::string& installDirectory, std::vector<std::string>* options) {
  options->clear();
  const std::string path = RuntimeFile(installDirectory, kPackedJavaOptionsFile);
  std::string text;
  // Only a file that is not there means no options; one that cannot be read is no empty list.
  if (!ReadFileBytes(path, &text)) return !PathExists(path.c_str()) && !IsLinkPath(path.c_str());
  for (const std::string& line : PackedLines(text)) {
    if (!line.empty()) options->push_back(line);
  }
  return true;
}

namespace {

using Rows = std::vector<SettingRow>;

// The row keeps the label's pointer, not a copy, so the label must outlive the row; the constant
// arrays of this file do.
SettingRow TextRow(const char* label, const std::string& text) {
  SettingRow row;
  row.label = label;
  row.text = text;
  return row;
}

// Rows: a text as it is; a yes/no; a sentence when the flag is set; a list.
template <std::string PackedSettings::*member, const char* label>
void ShowText(const PackedSettings& settings, Rows* rows) {
  // Pushed even when the text is empty; whoever prints the rows leaves out the empty ones.
  rows->push_back(TextRow(label, settings.*member));
}
// isFlag is what gets the row shown although its text is empty, so that "no" is said as well as
// "yes".
template <bool PackedSettings::*member, const char* label>
void ShowFlag(const PackedSettings& settings, Rows* rows) {
  SettingRow row = TextRow(label, "");
  row.isFlag = true;
  row.flag = settings.*member;
  rows->push_back(row);
}
// Adds no row at all while the flag is unset, unlike ShowFlag.
template <bool PackedSettings::*member, const char* label, const char* said>
void ShowWhenSet(const PackedSettings& settings, Rows* rows) {
  if (settings.*member) rows->push_back(TextRow(label, said));
}
// A separator that is not null marks the row as a list; its items, not its empty text, decide
// whether it is shown.
template <std::vector<std::string> PackedSettings::*member, const char* label, const char* separator>
void ShowList(const PackedSettings& settings, Rows* rows) {
  SettingRow row = TextRow(label, "");
  row.items = settings.*member;
  row.separator = separator;
  rows->push_back(row);
}

// A yes/no setting, written when it differs from its default.
template <bool PackedSettings::*member, bool byDefault>
void WriteFlag(const PackedSettings& settings, const char* key, std::string* text) {
  PutFlag(text, key, settings.*member, byDefault);
}
// Any value but "yes" reads as false, even for a flag that is true by default:
// "application-class-data=maybe" turns it off.
template <bool PackedSettings::*member>
void ReadFlag(PackedSettings* settings, const std::string& value) {
  settings->*member = value == "yes";
}

// A choice between two words, kept as whether it is the one named (the other is the default).
template <bool PackedSettings::*member, const char* word>
void WriteChoice(const PackedSettings& settings, const char* key, std::string* text) {
  if (settings.*member) Put(text, key, word);
}
// Any other word means the default choice, so "working-directory=install" and no line at all come
// to the same.
template <bool PackedSettings::*member, const char* word>
void ReadChoice(PackedSettings* settings, const std::string& value) {
  settings->*member = value == word;
}

// A text, written when it is not empty.
template <std::string PackedSettings::*member>
void WriteText(const PackedSettings& settings, const char* key, std::string* text) {
  // An empty text cannot be told from one never set: neither writes a line, and both decode as
  // empty.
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
// Split at the first bar, so a description may hold bars itself: in "txt|Text|plain" the bar is
// found at 3, giving "txt" and "Text|plain". Without a bar the whole value is the extension and
// the description is empty.
void ReadAssociation(PackedSettings* settings, const std::string& value) {
  const std::size_t bar = value.find('|');
  settings->fileAssociations.emplace_back(value.substr(0, bar), bar == std::string::npos ? "" : value.substr(bar + 1));
}

// Written only when it is not the default; a word this launcher does not know reads as none.
void WriteUserJavaOptions(const PackedSettings& settings, const char* key, std::string* text) {
  // "heap" here must stay the same word as the member's initializer, or a policy left unwritten
  // would be read back as a different one.
  if (settings.userJavaOptions != "heap") Put(text, key, settings.userJavaOptions);
}
// An unknown word falls to "none", the strictest policy, rather than to the default "heap": a
// launcher that does not understand the policy lets the config files set nothing.
void ReadUserJavaOptions(PackedSettings* settings, const std::string& value) {
  settings->userJavaOptions = IsUserJavaOptionsPolicy(value) ? value : "none";
}
void ShowUserJavaOptions(const PackedSettings& settings, Rows* rows) {
  const std::string& policy = settings.userJavaOptions;
  rows->push_back(TextRow("user java options", policy == "heap"   ? "heap (-Xmx, -Xms, -XX:*RAMPercentage, -D)"
                                               : policy == "none" ? "none"
                                                                  : "any"));
}

// An application packed without the rule gets no row, and DescribeHeapRule is never handed an
// empty rule.
template <std::string PackedSettings::*member, const char* label>
void ShowHeapRule(const PackedSettings& settings, Rows* rows) {
  if (!(settings.*member).empty()) rows->push_back(TextRow(label, DescribeHeapRule(settings.*member)));
}
// Labels and separators are named arrays because a string literal cannot be a template argument,
// while an array of static storage can.
constexpr char kUrlSchemes[] = "url schemes";
constexpr char kBetweenSchemes[] = ", ";
constexpr char kAppId[] = "app id";
constexpr char kCategories[] = "categories";
constexpr char kMaxHeap[] = "max heap";
constexpr char kInitialHeap[] = "initial heap";

// These two words are part of the packed text, not labels for display. Changing one would make
// executables already packed with it read as having the default choice.
constexpr char kLaunch[] = "launch";
constexpr char kLocal[] = "local";

// What --inspect calls each setting, and says of some.
constexpr char kSplashImage[] = "splash image";
constexpr char kLauncherAgent[] = "launcher agent";
constexpr char kApplicationFiles[] = "application files";
constexpr char kApplicationFilesSaid[] = "jre/app (the property carton.app.dir)";
constexpr char kApplicationClassData[] = "application class data";
constexpr char kDynamic[] = "dynamic";
constexpr char kClassDataForm[] = "application class data made";
constexpr char kClassDataFormSaid[] = "dynamic (by the JVM as the first run ends)";
constexpr char kCommandLineTool[] = "command-line tool";
constexpr char kCommandLineToolSaid[] = "yes (standard output is the tool's alone)";
constexpr char kApplicationArguments[] = "application arguments";
constexpr char kBetweenArguments[] = " | ";
constexpr char kSingleInstance[] = "single instance";
constexpr char kSingleInstanceSaid[] = "yes (a second start hands its arguments over)";
constexpr char kOpenHandler[] = "open handler";
constexpr char kNativeLibraries[] = "native libraries";
constexpr char kBetweenLibraries[] = ", ";
constexpr char kUninstallEntry[] = "uninstall entry";
constexpr char kYes[] = "yes";
constexpr char kPublisher[] = "publisher";
constexpr char kUninstaller[] = "uninstaller";
constexpr char kUninstallerSaid[] = "yes (it only removes an installation of the application)";

void ShowWorkingDirectory(const PackedSettings& settings, Rows* rows) {
  rows->push_back(TextRow("working directory", settings.keepLaunchDirectory ? "launch (where the user starts it)"
                                                                            : "install (the install directory)"));
}
void ShowInstallRoot(const PackedSettings& settings, Rows* rows) {
  rows->push_back(TextRow("install root", settings.localInstallRoot ? "local (%LOCALAPPDATA%)" : "roaming (%APPDATA%)"));
}
// With its folder, when it has one.
void ShowStartMenu(const PackedSettings& settings, Rows* rows) {
  // The folder is told only together with the shortcut; a folder without startMenu set shows
  // nothing. This is why "start-menu-folder" has no show function of its own.
  if (!settings.startMenu) return;
  rows->push_back(TextRow("start menu", settings.startMenuFolder.empty()
                                            ? "yes"
                                            : "yes, in the folder " + settings.startMenuFolder));
}
// Offered under "Open with"; the default only for an extension no program has.
void ShowAssociations(const PackedSettings& settings, Rows* rows) {
  SettingRow row = TextRow("file associations", "");
  for (const auto& association : settings.fileAssociations) {
    // The pair "txt" and "Text file" shows as ".txt (Text file)", and "txt" with no description as
    // ".txt".
    row.items.push_back("." + association.first + (association.second.empty() ? "" : " (" + association.second + ")"));
  }
  row.separator = ", ";
  rows->push_back(row);
}

// Shows a fingerprint in place of the long key, and no row when there is no key.
void ShowUpdateKey(const PackedSettings& settings, Rows* rows) {
  if (!settings.updateKey.empty()) rows->push_back(TextRow("update key", UpdateKeyFingerprint(settings.updateKey)));
}
// How often to check matters only with a feed to check, so the row hangs on updateUrl. An empty
// updateCheck is not written to the packed text and is shown as what it means, "daily".
void ShowUpdateCheck(const PackedSettings& settings, Rows* rows) {
  if (!settings.updateUrl.empty()) {
    rows->push_back(TextRow("update check", settings.updateCheck.empty() ? "daily" : settings.updateCheck));
  }
}
constexpr char kUpdateUrl[] = "update feed";

// "daily" is what no line says.
void ReadUpdateCheck(PackedSettings* settings, const std::string& value) {
  settings->updateCheck = value == "daily" ? "" : value;
}

// The checks of carton-pack's options for the settings: one sentence that names the option.
std::string CheckWorkingDirectory(const std::string& value) {
  return value == "launch" || value == "install" ? "" : "--working-directory takes launch or install, not " + value;
}
std::string CheckAppClassData(const std::string& value) {
  return value == "static" || value == "dynamic" ? "" : "--app-cds takes static or dynamic, not " + value;
}
std::string CheckOpenHandler(const std::string& value) {
  const std::size_t dot = value.rfind('.');
  if (dot != std::string::npos && dot != 0 && dot + 1 != value.size() && value.find_first_of("/ ;()") == std::string::npos) {
    return "";
  }
  return "--open-handler takes CLASS.METHOD (a public static void METHOD(String[]) of the application), not " + value;
}
std::string CheckUserJavaOptions(const std::string& value) {
  return IsUserJavaOptionsPolicy(value) ? "" : "--user-java-options takes none, heap or any, not " + value;
}
template <const char* option>
std::string CheckHeapRule(const std::string& value) {
  HeapRule rule;
  const std::string problem = ParseHeapRule(value, &rule);
  return problem.empty() ? "" : std::string(option) + " " + problem;
}
constexpr char kMaxHeapOption[] = "--max-heap";
constexpr char kInitialHeapOption[] = "--initial-heap";
std::string CheckUpdateCheck(const std::string& value) {
  return value == "start" || value == "daily" || value == "never"
             ? ""
             : "--update-check takes start, daily or never, not " + value;
}

// carton-pack's option for a setting it takes as given.
constexpr SettingOption Switch(const char* name, const char* value, const char* help) {
  return {name, OptionKind::kFlag, nullptr, value, nullptr, help, false};
}
constexpr SettingOption Value(const char* name, std::string (*check)(const std::string&), const char* refused,
                              const char* help) {
  return {name, OptionKind::kValue, check, nullptr, refused, help, false};
}
constexpr SettingOption Repeated(const char* name, const char* help) {
  return {name, OptionKind::kRepeated, nullptr, nullptr, nullptr, help, false};
}
constexpr SettingOption Text(SettingOption option) {
  option.text = true;
  return option;
}

using S = PackedSettings;
constexpr SettingScope kEvery = SettingScope::kEvery;
constexpr SettingScope kDesktop = SettingScope::kDesktop;
const SettingField kSettingFields[] = {
    {"working-directory", WriteChoice<&S::keepLaunchDirectory, kLaunch>, ReadChoice<&S::keepLaunchDirectory, kLaunch>,
     kEvery, ShowWorkingDirectory, "launch",
     Value("--working-directory", CheckWorkingDirectory, "home",
           "  --working-directory launch|install  where the application runs (default: install, the\n"
           "                        install directory; launch: where the user started it)\n")},
    {"splash-image", WriteText<&S::splashImage>, ReadText<&S::splashImage>, kEvery,
     ShowText<&S::splashImage, kSplashImage>, "images/splash.png"},
    {"launcher-agent", WriteText<&S::launcherAgent>, ReadText<&S::launcherAgent>, kEvery,
     ShowText<&S::launcherAgent, kLauncherAgent>, "app.Agent"},
    {"application-files", WriteFlag<&S::applicationFiles, false>, ReadFlag<&S::applicationFiles>, kEvery,
     ShowWhenSet<&S::applicationFiles, kApplicationFiles, kApplicationFilesSaid>, "yes"},
    {"application-class-data", WriteFlag<&S::applicationClassData, true>, ReadFlag<&S::applicationClassData>, kEvery,
     ShowFlag<&S::applicationClassData, kApplicationClassData>, "no",
     Switch("--no-app-cds", "no", "  --no-app-cds          no class-data archive of the application's own classes\n")},
    {"app-cds", WriteChoice<&S::dynamicClassData, kDynamic>, ReadChoice<&S::dynamicClassData, kDynamic>, kEvery,
     ShowWhenSet<&S::dynamicClassData, kClassDataForm, kClassDataFormSaid>, "dynamic",
     Value("--app-cds", CheckAppClassData, "lazy",
           "  --app-cds static|dynamic  how the archive is made: static (default), from the list of\n"
           "                        classes the first run loads, by a copy of the launcher at the lowest\n"
           "                        priority after it; dynamic, by the JVM as the first run ends (it also\n"
           "                        covers classes of the application's own class loaders)\n")},
    // --console also picks the launcher's console build: the packer takes it.
    {"console", WriteFlag<&S::commandLineTool, false>, ReadFlag<&S::commandLineTool>, kEvery,
     ShowWhenSet<&S::commandLineTool, kCommandLineTool, kCommandLineToolSaid>, "yes"},
    {"app-argument", WriteList<&S::applicationArguments>, ReadList<&S::applicationArguments>, kEvery,
     ShowList<&S::applicationArguments, kApplicationArguments, kBetweenArguments>, "-open",
     Repeated("--app-argument",
              "  --app-argument ARG    an argument the application gets before the user's (repeatable)\n")},
    {"single-instance", WriteFlag<&S::singleInstance, false>, ReadFlag<&S::singleInstance>, kEvery,
     ShowWhenSet<&S::singleInstance, kSingleInstance, kSingleInstanceSaid>, "yes",
     Switch("--single-instance", "yes",
            "  --single-instance     a second start hands its arguments to the copy that runs and ends\n")},
    {"open-handler", WriteText<&S::openHandler>, ReadText<&S::openHandler>, kEvery,
     ShowText<&S::openHandler, kOpenHandler>, "app.Main.open",
     Text(Value("--open-handler", CheckOpenHandler, "app.Main.open(String[])",
                "  --open-handler CLASS.METHOD  receives them: public static void METHOD(String[] [, String dir])\n"))},
    {"user-java-options", WriteUserJavaOptions, ReadUserJavaOptions, kEvery, ShowUserJavaOptions, "any",
     Value("--user-java-options", CheckUserJavaOptions, "most",
           "  --user-java-options none|heap|any  what JavaOption= lines of the user's and the machine's\n"
           "                        config may set (default heap: -Xmx, -Xms, -XX:*RAMPercentage, -D)\n")},
    {"max-heap", WriteText<&S::maxHeap>, ReadText<&S::maxHeap>, kEvery, ShowHeapRule<&S::maxHeap, kMaxHeap>,
     "50%,min=512m,max=8g",
     Value("--max-heap", CheckHeapRule<kMaxHeapOption>, "lots",
           "  --max-heap RULE       the heap's size, computed at every start from the memory there is:\n"
           "                        50%,min=512m,max=8g (a share, a floor, a cap) or a size (2g)\n")},
    {"initial-heap", WriteText<&S::initialHeap>, ReadText<&S::initialHeap>, kEvery,
     ShowHeapRule<&S::initialHeap, kInitialHeap>, "256m",
     Value("--initial-heap", CheckHeapRule<kInitialHeapOption>, "200%",
           "  --initial-heap RULE   the heap's size at the start, likewise (never above the max heap)\n")},
    // Checked with the desktop's other choices, by the packer.
    {"app-id", WriteText<&S::appId>, ReadText<&S::appId>, kEvery, ShowText<&S::appId, kAppId>, "com.example.App"},
    {"category", WriteList<&S::categories>, ReadList<&S::categories>, kEvery,
     ShowList<&S::categories, kCategories, kBetweenSchemes>, "Utility"},
    {"native-library", WriteList<&S::nativeLibraries>, ReadList<&S::nativeLibraries>, kEvery,
     ShowList<&S::nativeLibraries, kNativeLibraries, kBetweenLibraries>, "libjnidispatch.so (jna.jar)"},
    // The feed and the key that signs it go together: the packer takes them.
    {"update-url", WriteText<&S::updateUrl>, ReadText<&S::updateUrl>, kEvery, ShowText<&S::updateUrl, kUpdateUrl>,
     "https://example.com/feed.json"},
    {"update-key", WriteText<&S::updateKey>, ReadText<&S::updateKey>, kEvery, ShowUpdateKey,
     "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
    {"update-check", WriteText<&S::updateCheck>, ReadUpdateCheck, kEvery, ShowUpdateCheck, "start",
     Value("--update-check", CheckUpdateCheck, "hourly",
           "  --update-check start|daily|never  how often a start looks for an update (default: daily)\n")},
    // The desktop's own settings depend on the target: the packer works them out.
    {"install-root", WriteChoice<&S::localInstallRoot, kLocal>, ReadChoice<&S::localInstallRoot, kLocal>, kDesktop,
     ShowInstallRoot, "local"},
    {"start-menu", WriteFlag<&S::startMenu, false>, ReadFlag<&S::startMenu>, kDesktop, ShowStartMenu, "yes"},
    {"start-menu-folder", WriteText<&S::startMenuFolder>, ReadText<&S::startMenuFolder>, kDesktop, nullptr, "Tools"},
    {"uninstall-entry", WriteFlag<&S::uninstallEntry, false>, ReadFlag<&S::uninstallEntry>, kDesktop,
     ShowWhenSet<&S::uninstallEntry, kUninstallEntry, kYes>, "yes"},
    {"publisher", WriteText<&S::publisher>, ReadText<&S::publisher>, kDesktop, ShowText<&S::publisher, kPublisher>,
     "Example Ltd"},
    {"uninstaller", WriteFlag<&S::uninstaller, false>, ReadFlag<&S::uninstaller>, kDesktop,
     ShowWhenSet<&S::uninstaller, kUninstaller, kUninstallerSaid>, "yes"},
    {"file-association", WriteAssociations, ReadAssociation, kDesktop, ShowAssociations, "txt|Text"},
    {"url-scheme", WriteList<&S::urlSchemes>, ReadList<&S::urlSchemes>, kDesktop,
     ShowList<&S::urlSchemes, kUrlSchemes, kBetweenSchemes>, "myapp"},
};

}  // namespace

// "com.example.Main" and "com/example/Main" both become "com-example-Main"; other characters, such
// as the "$" of a nested class, stay as they are.
std::string WindowClassOf(const std::string& mainClassName) {
  std::string name = mainClassName;
  for (char& c : name) {
    if (c == '.' || c == '/') c = '-';
  }
  return name;
}

// Case matters: "Heap" is no policy, and ReadUserJavaOptions turns it into "none".
bool IsUserJavaOptionsPolicy(const std::string& word) { return word == "none" || word == "heap" || word == "any"; }

SettingFields PackedSettingFields() { return {std::begin(kSettingFields), std::end(kSettingFields)}; }

// Settings that are all at their defaults give an empty text; with only startMenu set the text is
// "start-menu=yes" and a newline. Values are written without any escaping, so a value must not
// hold a line break: decoding would take what follows it for a line of its own.
std::string EncodePackedSettings(const PackedSettings& settings) {
  std::string text;
  for (const SettingField& field : kSettingFields) field.write(settings, field.key, &text);
  return text;
}

PackedSettings DecodePackedSettings(const std::string& text) {
  PackedSettings settings;
  for (const std::string& line : PackedLines(text)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    for (const SettingField& field : kSettingFields) {
      if (key == field.key) field.read(&settings, line.substr(equals + 1));
    }
  }
  return settings;
}

// The scope must match exactly: asking for kDesktop does not bring the kEvery rows along, so a
// caller that wants both asks twice.
std::vector<SettingRow> DescribePackedSettings(const PackedSettings& settings, SettingScope scope) {
  Rows rows;
  for (const SettingField& field : kSettingFields) {
    if (field.scope == scope && field.show != nullptr) field.show(settings, &rows);
  }
  return rows;
}

namespace {

// Only the first entry is looked at: the packer writes the settings first, so a start pays for
// one directory record, whatever the size of the runtime.
PackedSettings ReadSettingsEntry(unzFile runtime) {
  // Takes over the archive handle and closes it, whatever the entry turns out to be. A null handle
  // and each failure below leave this text empty, which decodes to the defaults.
  std::string text;
  if (runtime != nullptr) {
    // minizip ends the name with a zero byte only when it fits with room to spare. The
    // size_filename test therefore has to come before strcmp, which would otherwise run past the
    // buffer on a long name.
    char name[64];
    unz_file_info64 info;
    if (unzGoToFirstFile(runtime) == UNZ_OK &&
        unzGetCurrentFileInfo64(runtime, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK &&
        info.size_filename < sizeof name && std::strcmp(name, kPackedSettingsEntry) == 0 &&
        info.uncompressed_size <= kSettingsLimit && unzOpenCurrentFile(runtime) == UNZ_OK) {
      char buffer[4096];
      int count;
      // The size tested above is only what the directory claims, so the limit is applied again to
      // what is really unpacked. A count of 0 is the entry's end and a negative one an error.
      while ((count = unzReadCurrentFile(runtime, buffer, sizeof buffer)) > 0 && text.size() <= kSettingsLimit) {
        text.append(buffer, static_cast<std::size_t>(count));
      }
      // Closing an entry that was read to its end reports a checksum mismatch. The text is then
      // dropped whole, as after a read error: half of the settings would be worse than the
      // defaults.
      if (unzCloseCurrentFile(runtime) != UNZ_OK || count < 0) text.clear();
    }
    unzClose(runtime);
  }
  return DecodePackedSettings(text);
}

}  // namespace

PackedSettings ReadPackedSettings(const std::string& modulePath, const PayloadInfo& payload) {
  // Handed over by address, and so kept here until ReadSettingsEntry has closed the archive.
  ArchiveSlice slice;
  return ReadSettingsEntry(OpenPayloadArchive(modulePath, payload, PayloadArchive::kRuntime, &slice));
}

// A null file gives a null archive, and with it the default settings.
PackedSettings ReadPackedSettings(FILE* packed, const PayloadInfo& payload) {
  ArchiveSlice slice;
  return ReadSettingsEntry(OpenPayloadArchive(packed, payload, PayloadArchive::kRuntime, &slice));
}

std::string CheckSettingsEntryNames(const std::string& modulePath, const PayloadInfo& payload) {
  ArchiveSlice slice;
  unzFile runtime = OpenPayloadArchive(modulePath, payload, PayloadArchive::kRuntime, &slice);
  if (runtime == nullptr) return "";
  const std::string spelt[] = {kPackedSettingsEntry, RuntimeEntryName(kPackedJavaOptionsFile)};
  const std::string keys[] = {EntryFileKey(spelt[0]), EntryFileKey(spelt[1])};
  bool seen[] = {false, false};
  std::string problem;
  std::vector<char> name(65536);
  unz_file_info64 info;
  bool first = true;
  for (int at = unzGoToFirstFile(runtime); at == UNZ_OK && problem.empty(); at = unzGoToNextFile(runtime), first = false) {
    if (unzGetCurrentFileInfo64(runtime, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK) break;
    const std::string entry(name.data());
    const std::string key = EntryFileKey(entry);
    for (int i = 0; i < 2 && problem.empty(); ++i) {
      if (key != keys[i]) continue;
      if (entry != spelt[i]) {
        problem = "its runtime holds the entry '" + entry + "', another spelling of " + spelt[i] +
                  ", where carton keeps the settings it packs";
      } else if (seen[i] || (i == 0 && !first)) {
        problem = "its runtime holds " + spelt[i] + " where carton-pack never writes it";
      }
      seen[i] = true;
    }
  }
  unzClose(runtime);
  return problem;
}
