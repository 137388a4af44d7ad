/*
 * Checks the text form in which settings travel with a packed application, and the rows that
 * describe them to a reader. Settings are encoded as key=value lines and decoded again; defaults
 * produce no line, and keys the decoder does not know are skipped, so older and newer packs can be
 * read. The description is split by scope, and its tests fix the labels, their order and the
 * wording of some values.
 */
#include "packed_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every text a user may give at pack time: spaces, '=', '|', '#', quotes, backslashes, UTF-8.
const char* const kTexts[] = {"plain", "two words", "a=b=c", "bar | in it", "#not a comment", "\"quoted\" 'too'",
                              "C:\\Program Files\\x", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", " edge "};

// Each text is put into nearly every free-text field at once, so a character that breaks one
// field's encoding shows under that text's trace. None of the texts holds a line break, as a
// setting is one line of the encoded form.
TEST(PackedSettings, EverySettingRoundTrips) {
  for (const char* text : kTexts) {
    PackedSettings given;
    given.keepLaunchDirectory = true;
    given.launcherAgent = text;
    given.splashImage = text;
    given.applicationFiles = true;
    // This flag is on by default, so the value that needs a line of its own is false.
    given.applicationClassData = false;
    given.dynamicClassData = true;
    given.localInstallRoot = true;
    given.startMenu = true;
    given.startMenuFolder = text;
    given.uninstallEntry = true;
    given.publisher = text;
    // Extension and description share one line with '|' between them. For "bar | in it" the line
    // holds two bars, and only the first may divide it. The empty description has to come back as
    // empty, with its extension kept.
    given.fileAssociations = {{"txt", text}, {"md", ""}};
    given.uninstaller = true;
    given.commandLineTool = true;
    // The empty argument in the middle must survive as an element of its own, since dropping it
    // would shift the arguments after it.
    given.applicationArguments = {text, "", "second"};
    given.singleInstance = true;
    given.openHandler = text;
    // A fixed word and not the text of the round, because a word the decoder does not know reads
    // back as "none".
    given.userJavaOptions = "any";
    given.maxHeap = text;
    given.initialHeap = text;
    given.urlSchemes = {"myapp", "b"};
    given.appId = text;
    given.categories = {"Utility", text};
    given.nativeLibraries = {text, "libjnidispatch.so (jna.jar)"};
    const PackedSettings read = DecodePackedSettings(EncodePackedSettings(given));
    SCOPED_TRACE(text);
    EXPECT_EQ(read.keepLaunchDirectory, given.keepLaunchDirectory);
    EXPECT_EQ(read.launcherAgent, given.launcherAgent);
    EXPECT_EQ(read.splashImage, given.splashImage);
    EXPECT_EQ(read.applicationFiles, given.applicationFiles);
    EXPECT_EQ(read.applicationClassData, given.applicationClassData);
    EXPECT_EQ(read.dynamicClassData, given.dynamicClassData);
    EXPECT_EQ(read.localInstallRoot, given.localInstallRoot);
    EXPECT_EQ(read.startMenu, given.startMenu);
    EXPECT_EQ(read.startMenuFolder, given.startMenuFolder);
    EXPECT_EQ(read.uninstallEntry, given.uninstallEntry);
    EXPECT_EQ(read.publisher, given.publisher);
    EXPECT_EQ(read.fileAssociations, given.fileAssociations);
    EXPECT_EQ(read.uninstaller, given.uninstaller);
    EXPECT_EQ(read.commandLineTool, given.commandLineTool);
    EXPECT_EQ(read.applicationArguments, given.applicationArguments);
    EXPECT_EQ(read.singleInstance, given.singleInstance);
    EXPECT_EQ(read.openHandler, given.openHandler);
    EXPECT_EQ(read.userJavaOptions, given.userJavaOptions);
    EXPECT_EQ(read.maxHeap, given.maxHeap);
    EXPECT_EQ(read.initialHeap, given.initialHeap);
    EXPECT_EQ(read.urlSchemes, given.urlSchemes);
    EXPECT_EQ(read.appId, given.appId);
    EXPECT_EQ(read.categories, given.categories);
    EXPECT_EQ(read.nativeLibraries, given.nativeLibraries);
  }
  // A policy word this launcher does not know lets config set nothing.
  EXPECT_EQ(DecodePackedSettings("user-java-options=most\n").userJavaOptions, "none");
  // A missing line and an unknown word differ: the first gives the default "heap", the second the
  // strictest policy.
  EXPECT_EQ(DecodePackedSettings("").userJavaOptions, "heap");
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
  // Keeps the labels in row order, so the comparisons below check the order as well as the set.
  const auto labels = [](const std::vector<SettingRow>& rows) {
    std::vector<std::string> out;
    for (const SettingRow& row : rows) out.push_back(row.label);
    return out;
  };
  // Nothing packed: the rows that always say something, and the empty ones the report leaves out.
  const PackedSettings none;
  EXPECT_EQ(DescribePackedSettings(none, SettingScope::kEvery)[0].text, "install (the install directory)");
  // Start menu, uninstall entry and uninstaller have no row while they are off; these four rows
  // are there even with nothing packed.
  const std::vector<SettingRow> desktop = DescribePackedSettings(none, SettingScope::kDesktop);
  EXPECT_EQ(labels(desktop),
            (std::vector<std::string>{"install root", "publisher", "file associations", "url schemes"}));
  EXPECT_TRUE(desktop[1].text.empty());
  EXPECT_TRUE(desktop[2].items.empty());

  // Switches on nearly everything that can add a row. App id, categories and publisher stay unset,
  // yet their rows are still expected below.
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
  // Despite its name, kEvery does not include the desktop rows: no label of this list appears in
  // the kDesktop list further down. The indexes used next are positions in this list, so a new row
  // in the middle moves them.
  const std::vector<SettingRow> every = DescribePackedSettings(all, SettingScope::kEvery);
  EXPECT_EQ(labels(every), (std::vector<std::string>{"working directory", "splash image", "launcher agent",
                                                     "application files", "application class data",
                                                     "command-line tool", "application arguments", "single instance",
                                                     "open handler", "user java options", "max heap",
                                                     "initial heap", "app id", "categories",
                                                     "native libraries", "update feed", "update key",
                                                     "update check"}));
  EXPECT_EQ(every[17].text, "start");
  // Searching backwards from position 0 can only match at the start, so this asks whether the text
  // begins with the prefix.
  EXPECT_EQ(every[16].text.rfind("SHA256:", 0), 0u);
  EXPECT_EQ(every[6].separator, std::string(" | "));
  const std::vector<SettingRow> shown = DescribePackedSettings(all, SettingScope::kDesktop);
  EXPECT_EQ(labels(shown), (std::vector<std::string>{"install root", "start menu", "uninstall entry", "publisher",
                                                     "uninstaller", "file associations", "url schemes"}));
  EXPECT_EQ(shown[1].text, "yes, in the folder Tools");
  // An extension is shown with a dot in front, and without a description the parentheses go too.
  EXPECT_EQ(shown[5].items, (std::vector<std::string>{".txt (Text)", ".md"}));
  EXPECT_EQ(shown[6].items, all.urlSchemes);
}

}  // namespace
