/*
 * Turns the choices made at pack time into "key=value" text, turns that text back into a
 * PackedSettings, and renders it as labelled rows, all driven by the one table kSettingFields.
 * Encoding writes only what differs from the defaults and decoding starts from the defaults, so
 * the two agree on what an absent line means. Reading takes the text from the first entry of the
 * runtime archive inside the executable; an archive or entry that cannot be used decodes as empty
 * text and gives the defaults. The JVM options go another way, read line by line from a file of
 * the installation. A separate scan of the whole runtime archive reports entries that would pass
 * for either file under another spelling or in a wrong place.
 */
#include "packed_settings.h"

#include <cstdio>
#include <cstring>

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

// The result has to be looked at before the list is used: when reading breaks off, the lines read
// up to then are still in it.
bool ReadPackedJavaOptions(const std::string& installDirectory, std::vector<std::string>* read) {
  std::vector<std::string>& options = *read;
  options.clear();
  const std::string path = RuntimeFile(installDirectory, kPackedJavaOptionsFile);
  FILE* file = OpenFile(path.c_str(), "rb");
  // Only a file that is not there means no options; one that cannot be read is no empty list.
  if (file == nullptr) return !PathExists(path.c_str()) && !IsLinkPath(path.c_str());
  std::string line;
  // The end of the file closes a line just as a newline does, so a last line without a newline is
  // kept. "-Xmx1g\r\n\r\n-Da=b" gives two options: the "\r" is cut from the first line, the second
  // is empty once its "\r" is gone, and the third is pushed at EOF.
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
  // fgetc gives EOF both at the end and on an error; only ferror tells them apart, and it must be
  // asked before the file is closed.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

namespace {

// Each packed setting declared once: its key, how it is written (nothing while it holds its
// default), how it is read, and how --inspect shows it (no row of its own when another's row
// says it). Encoding, decoding and the description all walk this table.
using Rows = std::vector<SettingRow>;
// The members are plain function pointers, so a row can name an instance of the templates below,
// with the member of PackedSettings fixed at compile time, and the table needs no code that runs
// at start.
struct SettingField {
  const char* key;
  void (*write)(const PackedSettings& settings, const char* key, std::string* text);
  // Called once for each line that has the key: a list grows by one item a call, while for a text,
  // flag or choice the last line wins.
  void (*read)(PackedSettings* settings, const std::string& value);
  // Only DescribePackedSettings looks at the scope; encoding and decoding treat both scopes alike.
  SettingScope scope;
  // May be null, for a setting that another setting's row already tells.
  void (*show)(const PackedSettings& settings, Rows* rows);
};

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

using S = PackedSettings;
constexpr SettingScope kEvery = SettingScope::kEvery;
constexpr SettingScope kDesktop = SettingScope::kDesktop;
// The order here is the order of the lines written and of the rows shown. A key is part of the
// format on disk: once renamed, lines written under the old key match no row and are passed by,
// and the setting silently falls back to its default. A new setting needs its member in
// PackedSettings and one row here, with the same default in both places.
const SettingField kSettingFields[] = {
    {"working-directory", WriteChoice<&S::keepLaunchDirectory, kLaunch>, ReadChoice<&S::keepLaunchDirectory, kLaunch>,
     kEvery, ShowWorkingDirectory},
    {"splash-image", WriteText<&S::splashImage>, ReadText<&S::splashImage>, kEvery,
     ShowText<&S::splashImage, kSplashImage>},
    {"launcher-agent", WriteText<&S::launcherAgent>, ReadText<&S::launcherAgent>, kEvery,
     ShowText<&S::launcherAgent, kLauncherAgent>},
    {"application-files", WriteFlag<&S::applicationFiles, false>, ReadFlag<&S::applicationFiles>, kEvery,
     ShowWhenSet<&S::applicationFiles, kApplicationFiles, kApplicationFilesSaid>},
    {"application-class-data", WriteFlag<&S::applicationClassData, true>, ReadFlag<&S::applicationClassData>, kEvery,
     ShowFlag<&S::applicationClassData, kApplicationClassData>},
    {"app-cds", WriteChoice<&S::dynamicClassData, kDynamic>, ReadChoice<&S::dynamicClassData, kDynamic>, kEvery,
     ShowWhenSet<&S::dynamicClassData, kClassDataForm, kClassDataFormSaid>},
    {"console", WriteFlag<&S::commandLineTool, false>, ReadFlag<&S::commandLineTool>, kEvery,
     ShowWhenSet<&S::commandLineTool, kCommandLineTool, kCommandLineToolSaid>},
    {"app-argument", WriteList<&S::applicationArguments>, ReadList<&S::applicationArguments>, kEvery,
     ShowList<&S::applicationArguments, kApplicationArguments, kBetweenArguments>},
    {"single-instance", WriteFlag<&S::singleInstance, false>, ReadFlag<&S::singleInstance>, kEvery,
     ShowWhenSet<&S::singleInstance, kSingleInstance, kSingleInstanceSaid>},
    {"open-handler", WriteText<&S::openHandler>, ReadText<&S::openHandler>, kEvery,
     ShowText<&S::openHandler, kOpenHandler>},
    {"user-java-options", WriteUserJavaOptions, ReadUserJavaOptions, kEvery, ShowUserJavaOptions},
    {"max-heap", WriteText<&S::maxHeap>, ReadText<&S::maxHeap>, kEvery, ShowHeapRule<&S::maxHeap, kMaxHeap>},
    {"initial-heap", WriteText<&S::initialHeap>, ReadText<&S::initialHeap>, kEvery,
     ShowHeapRule<&S::initialHeap, kInitialHeap>},
    {"app-id", WriteText<&S::appId>, ReadText<&S::appId>, kEvery, ShowText<&S::appId, kAppId>},
    {"category", WriteList<&S::categories>, ReadList<&S::categories>, kEvery,
     ShowList<&S::categories, kCategories, kBetweenSchemes>},
    {"native-library", WriteList<&S::nativeLibraries>, ReadList<&S::nativeLibraries>, kEvery,
     ShowList<&S::nativeLibraries, kNativeLibraries, kBetweenLibraries>},
    {"update-url", WriteText<&S::updateUrl>, ReadText<&S::updateUrl>, kEvery, ShowText<&S::updateUrl, kUpdateUrl>},
    {"update-key", WriteText<&S::updateKey>, ReadText<&S::updateKey>, kEvery, ShowUpdateKey},
    {"update-check", WriteText<&S::updateCheck>, ReadText<&S::updateCheck>, kEvery, ShowUpdateCheck},
    {"install-root", WriteChoice<&S::localInstallRoot, kLocal>, ReadChoice<&S::localInstallRoot, kLocal>, kDesktop,
     ShowInstallRoot},
    {"start-menu", WriteFlag<&S::startMenu, false>, ReadFlag<&S::startMenu>, kDesktop, ShowStartMenu},
    {"start-menu-folder", WriteText<&S::startMenuFolder>, ReadText<&S::startMenuFolder>, kDesktop, nullptr},
    {"uninstall-entry", WriteFlag<&S::uninstallEntry, false>, ReadFlag<&S::uninstallEntry>, kDesktop,
     ShowWhenSet<&S::uninstallEntry, kUninstallEntry, kYes>},
    {"publisher", WriteText<&S::publisher>, ReadText<&S::publisher>, kDesktop, ShowText<&S::publisher, kPublisher>},
    {"uninstaller", WriteFlag<&S::uninstaller, false>, ReadFlag<&S::uninstaller>, kDesktop,
     ShowWhenSet<&S::uninstaller, kUninstaller, kUninstallerSaid>},
    {"file-association", WriteAssociations, ReadAssociation, kDesktop, ShowAssociations},
    {"url-scheme", WriteList<&S::urlSchemes>, ReadList<&S::urlSchemes>, kDesktop,
     ShowList<&S::urlSchemes, kUrlSchemes, kBetweenSchemes>},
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

// Settings that are all at their defaults give an empty text; with only startMenu set the text is
// "start-menu=yes" and a newline. Values are written without any escaping, so a value must not
// hold a line break: decoding would take what follows it for a line of its own.
std::string EncodePackedSettings(const PackedSettings& settings) {
  std::string text;
  for (const SettingField& field : kSettingFields) field.write(settings, field.key, &text);
  return text;
}

// Begins with a default PackedSettings and changes only what the lines name, so an empty text is a
// valid input and yields the defaults.
PackedSettings DecodePackedSettings(const std::string& text) {
  PackedSettings settings;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline ends at the text's end; the next start is then past the size
    // and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Without this a value from a text with "\r\n" endings would be "yes\r", which ReadFlag takes
    // for false.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t equals = line.find('=');
    // Skips blank lines and whatever else holds no "=".
    if (equals == std::string::npos) continue;
    // Only the first "=" divides, so a value may hold more of them: in "app-argument=-Dx=1" it is
    // found at 12, and the value is "-Dx=1".
    const std::string key = line.substr(0, equals);
    // Each key stands once in the table, so at most one row takes the line; for an unknown key
    // none does.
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

// Goes through every entry, where ReadSettingsEntry looks at the first alone. Each name is reduced
// to the key of the file it would write and compared by that key, then by its exact spelling. The
// first problem found ends the walk.
std::string CheckSettingsEntryNames(const std::string& modulePath, const PayloadInfo& payload) {
  ArchiveSlice slice;
  unzFile runtime = OpenPayloadArchive(modulePath, payload, PayloadArchive::kRuntime, &slice);
  if (runtime == nullptr) return "";
  // The three arrays run in parallel: index 0 is the settings entry, index 1 the JVM options file.
  const std::string spelt[] = {kPackedSettingsEntry, RuntimeEntryName(kPackedJavaOptionsFile)};
  const std::string keys[] = {EntryFileKey(spelt[0]), EntryFileKey(spelt[1])};
  bool seen[] = {false, false};
  std::string problem;
  // A zip entry's name length is a 16-bit number, at most 65535, so the longest name still fits
  // with its closing zero.
  std::vector<char> name(65536);
  unz_file_info64 info;
  bool first = true;
  // first is cleared in the step, after the move to the next entry, so it is true for exactly one
  // pass of the body.
  for (int at = unzGoToFirstFile(runtime); at == UNZ_OK && problem.empty(); at = unzGoToNextFile(runtime), first = false) {
    if (unzGetCurrentFileInfo64(runtime, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK) break;
    const std::string entry(name.data());
    const std::string key = EntryFileKey(entry);
    for (int i = 0; i < 2 && problem.empty(); ++i) {
      if (key != keys[i]) continue;
      // The keys are equal here, so a different spelling means another name for the same file.
      // With the right spelling, a second occurrence is still wrong, and the settings entry is
      // wrong anywhere but in first place; the options file may stand anywhere, once.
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
