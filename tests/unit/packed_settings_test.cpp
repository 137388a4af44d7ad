#include "packed_settings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Every text a user may give at pack time: spaces, '=', '|', '#', quotes, backslashes, UTF-8.
const char* const kTexts[] = {"plain", "two words", "a=b=c", "bar | in it", "#not a comment", "\"quoted\" 'too'",
                              "C:\\Program Files\\x", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", " edge "};

std::string Line(const SettingField& field, const std::string& value) { return std::string(field.key) + "=" + value + "\n"; }

// What --inspect shows of the settings in that scope, one string a row.
std::vector<std::string> Shown(const PackedSettings& settings, SettingScope scope) {
  std::vector<std::string> shown;
  for (const SettingRow& row : DescribePackedSettings(settings, scope)) {
    std::string text = std::string(row.label) + ": " + row.text + (row.isFlag ? (row.flag ? " yes" : " no") : "");
    for (const std::string& item : row.items) text += " [" + item + "]";
    shown.push_back(text);
  }
  return shown;
}

// Every row of the table, by its sample: read back as written, alone and among all the others,
// and seen in --inspect in its scope.
TEST(PackedSettings, EverySettingRoundTripsAndIsShown) {
  std::string all;
  for (const SettingField& field : PackedSettingFields()) all += Line(field, field.sample);
  EXPECT_EQ(EncodePackedSettings(DecodePackedSettings(all)), all);
  for (const SettingField& field : PackedSettingFields()) {
    SCOPED_TRACE(field.key);
    const std::string line = Line(field, field.sample);
    EXPECT_EQ(EncodePackedSettings(DecodePackedSettings(line)), line);
    std::string others = all;
    others.erase(others.find(line), line.size());
    EXPECT_NE(Shown(DecodePackedSettings(all), field.scope), Shown(DecodePackedSettings(others), field.scope));
  }
}

// A setting that keeps a text keeps every text; one that keeps a list keeps every list in order,
// empty items too.
TEST(PackedSettings, TextsAndListsKeepEveryText) {
  for (const SettingField& field : PackedSettingFields()) {
    SCOPED_TRACE(field.key);
    const auto roundTrips = [](const std::string& text) { return EncodePackedSettings(DecodePackedSettings(text)) == text; };
    if (!roundTrips(Line(field, "some text"))) continue;
    std::string lines;
    for (const char* text : kTexts) {
      EXPECT_TRUE(roundTrips(Line(field, text))) << text;
      lines += Line(field, text);
    }
    // What an option takes again is a list.
    const bool list = roundTrips(Line(field, "a") + Line(field, "b"));
    EXPECT_TRUE(list || field.option.kind != OptionKind::kRepeated);
    if (list) {
      EXPECT_TRUE(roundTrips(lines + Line(field, "") + Line(field, "z")));
    }
  }
  for (const char* text : kTexts) {
    PackedSettings given;
    given.fileAssociations = {{"txt", text}, {"md", ""}};
    EXPECT_EQ(DecodePackedSettings(EncodePackedSettings(given)).fileAssociations, given.fileAssociations) << text;
  }
  // A policy word this launcher does not know lets config set nothing.
  EXPECT_EQ(DecodePackedSettings("user-java-options=most\n").userJavaOptions, "none");
  EXPECT_EQ(DecodePackedSettings("").userJavaOptions, "heap");
  // Daily is what no line says.
  EXPECT_EQ(DecodePackedSettings("update-check=daily\n").updateCheck, "");
}

// carton-pack's options for the settings: each name once, and each check takes the row's
// sample and refuses its bad value in one sentence that names the option.
TEST(PackedSettings, EachOptionIsNamedOnceAndChecksItsValue) {
  std::set<std::string> names;
  for (const SettingField& field : PackedSettingFields()) {
    const SettingOption& option = field.option;
    if (option.name == nullptr) continue;
    SCOPED_TRACE(option.name);
    EXPECT_TRUE(names.insert(option.name).second);
    EXPECT_EQ(std::string(option.help).find("  " + std::string(option.name) + " "), 0u);
    EXPECT_EQ(option.kind == OptionKind::kFlag, option.value != nullptr);
    if (option.kind == OptionKind::kFlag) {
      EXPECT_EQ(option.value, std::string(field.sample));
    }
    if (option.check == nullptr) continue;
    EXPECT_EQ(option.check(field.sample), "");
    ASSERT_NE(option.refused, nullptr);
    const std::string problem = option.check(option.refused);
    EXPECT_EQ(problem.find(std::string(option.name) + " "), 0u) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
  }
}

TEST(PackedSettings, DefaultsWriteNothingAndUnknownKeysArePassedBy) {
  EXPECT_EQ(EncodePackedSettings(PackedSettings()), "");
  // The lines as every earlier pack wrote them: launchers read what is already out there.
  PackedSettings some;
  some.keepLaunchDirectory = true;
  some.applicationClassData = false;
  some.fileAssociations = {{"txt", "Text"}};
  some.localInstallRoot = true;
  // The lines follow the encoder's order, not that of the assignments above: install-root comes
  // before file-association although it was set after it.
  EXPECT_EQ(EncodePackedSettings(some),
            "working-directory=launch\napplication-class-data=no\ninstall-root=local\nfile-association=txt|Text\n");
  // Three things are passed over here: an unknown key, a line without '=', and the carriage return
  // at a line's end. Were the last kept, the value would be "yes\r" and the start menu would stay
  // off.
  const PackedSettings read = DecodePackedSettings("from-a-newer-packer=1\nno equals sign\r\nstart-menu=yes\r\n");
  EXPECT_TRUE(read.startMenu);
  // No line mentions this key, so its default of true has to hold.
  EXPECT_TRUE(read.applicationClassData);
}

TEST(PackedSettings, InspectionShowsEachSettingOnceInItsScope) {
  const auto labels = [](const std::vector<SettingRow>& rows) {
    std::vector<std::string> out;
    for (const SettingRow& row : rows) out.push_back(row.label);
    return out;
  };
  // Nothing packed: the rows that always say something, and the empty ones the report leaves out.
  const PackedSettings none;
  EXPECT_EQ(DescribePackedSettings(none, SettingScope::kEvery)[0].text, "install (the install directory)");
  const std::vector<SettingRow> desktop = DescribePackedSettings(none, SettingScope::kDesktop);
  EXPECT_EQ(labels(desktop),
            (std::vector<std::string>{"install root", "publisher", "file associations", "url schemes"}));
  EXPECT_TRUE(desktop[1].text.empty());
  EXPECT_TRUE(desktop[2].items.empty());

  PackedSettings all;
  all.keepLaunchDirectory = all.applicationFiles = all.commandLineTool = all.singleInstance = true;
  all.launcherAgent = all.splashImage = all.openHandler = "x";
  all.applicationArguments = {"a", "b"};
  all.nativeLibraries = {"libx.so (x.jar)"};
  all.localInstallRoot = all.startMenu = all.uninstallEntry = all.uninstaller = true;
  all.startMenuFolder = "Tools";
  all.fileAssociations = {{"txt", "Text"}, {"md", ""}};
  all.maxHeap = "50%,min=512m,max=8g";
  all.initialHeap = "256m";
  all.urlSchemes = {"myapp", "my-app"};
  all.updateUrl = "https://example.com/feed.json";
  all.updateKey = std::string(64, '0');
  all.updateCheck = "start";
  const std::vector<SettingRow> every = DescribePackedSettings(all, SettingScope::kEvery);
  const std::vector<SettingRow> shown = DescribePackedSettings(all, SettingScope::kDesktop);
  // Each label once, in its own scope; a row shown only when set is left out.
  std::set<std::string> seen;
  for (const std::vector<SettingRow>* rows : {&every, &shown}) {
    for (const SettingRow& row : *rows) EXPECT_TRUE(seen.insert(row.label).second) << row.label;
  }
  EXPECT_EQ(labels(every).front(), "working directory");
  EXPECT_EQ(seen.count("application class data made"), 0u);
  const auto named = [](const std::vector<SettingRow>& rows, const std::string& label) {
    for (const SettingRow& row : rows) {
      if (row.label == label) return row;
    }
    ADD_FAILURE() << "no row " << label;
    return SettingRow();
  };
  EXPECT_EQ(named(every, "update check").text, "start");
  EXPECT_EQ(named(every, "update key").text.rfind("SHA256:", 0), 0u);
  EXPECT_EQ(named(every, "application arguments").separator, std::string(" | "));
  EXPECT_EQ(labels(shown), (std::vector<std::string>{"install root", "start menu", "uninstall entry", "publisher",
                                                     "uninstaller", "file associations", "url schemes"}));
  EXPECT_EQ(shown[1].text, "yes, in the folder Tools");
  EXPECT_EQ(shown[5].items, (std::vector<std::string>{".txt (Text)", ".md"}));
  EXPECT_EQ(shown[6].items, all.urlSchemes);
}

}  // namespace
