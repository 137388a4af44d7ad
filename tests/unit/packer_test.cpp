// The manifest edits of carton-pack and its file-version rule.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include <string>
#include <vector>

#include "digest.h"
#include "pack_steps.h"

namespace {

std::vector<std::string> Lines(const std::string& text) { return SplitLines(text); }

// A line that begins with a blank continues the one before: "b" and ".jar" join to "b.jar", and
// the blanks at the end are cut. The second Main-Class stands after the empty line, in the section
// of x, so it must not be taken for a main attribute.
TEST(ManifestAttributes, ContinuationLinesJoinAndCaseIsIgnored) {
  const std::vector<std::string> lines = Lines(
      "Manifest-Version: 1.0\r\nclass-path: a.jar b\r\n .jar  \r\nMain-Class: p.Main\r\n\r\nName: x\r\nMain-Class: no\r\n");
  EXPECT_EQ(MainAttribute(lines, "Class-Path"), "a.jar b.jar");
  EXPECT_EQ(MainAttribute(lines, "Main-Class"), "p.Main");
  EXPECT_EQ(MainAttribute(lines, "Missing"), "");
}

// The limit counts bytes without the line end. "K: " takes 3, so 69 of the 100 v's fill the first
// line to 72, and a blank plus the other 31 make the second. With 68 v's the line stands at 71
// bytes, and the two-byte character that follows would be cut in half, so it moves to the next
// line whole.
TEST(ManifestAttributes, SetWrapsAt72BytesWithoutSplittingACharacterAndKeepsLineEnds) {
  struct Case {
    const char* label;
    std::string manifest, key, value, expected;
  } cases[] = {
      {"replaced in place, CRLF kept", "Manifest-Version: 1.0\r\nVersion: 1\r\nX: y\r\n\r\n", "Version", "2",
       "Manifest-Version: 1.0\r\nVersion: 2\r\nX: y\r\n\r\n"},
      {"added last in the main section", "Manifest-Version: 1.0\n\nName: a\nK: v\n", "Version", "3",
       "Manifest-Version: 1.0\nVersion: 3\n\nName: a\nK: v\n"},
      {"a manifest without a final line end", "Manifest-Version: 1.0", "Version", "3",
       "Manifest-Version: 1.0\nVersion: 3\n\n"},
      {"an empty manifest", "", "Version", "1", "Manifest-Version: 1.0\nVersion: 1\n\n"},
      {"a continued value replaced whole", "A: 1\nClass-Path: x\n y\nB: 2\n\n", "Class-Path", "z",
       "A: 1\nClass-Path: z\nB: 2\n\n"},
      {"a long value wrapped", "A: 1\n\n", "K", std::string(100, 'v'),
       "A: 1\nK: " + std::string(69, 'v') + "\n " + std::string(31, 'v') + "\n\n"},
      {"no character split at the 72nd byte", "A: 1\n\n", "K", std::string(68, 'v') + "\xC3\xA9\xC3\xA9",
       "A: 1\nK: " + std::string(68, 'v') + "\n \xC3\xA9\xC3\xA9\n\n"},
  };
  for (const Case& c : cases) {
    const std::string result = SetMainAttribute(c.manifest, c.key, c.value);
    EXPECT_EQ(result, c.expected) << c.label;
    // Holds for every case, so a wrap that is wrong in length shows even if the expected text was
    // written wrongly too.
    for (const std::string& line : Lines(result)) EXPECT_LE(line.size(), 72u) << c.label;
  }
}

TEST(ManifestAttributes, VersionLineReplacedWhereItStands) {
  // The continuation " beta" belongs to the old value and has to go with it; left behind, it would
  // be joined to the new number.
  EXPECT_EQ(ReplaceVersionLine("A: 1\r\nVersion: 2.0\r\n beta\r\nB: 2\r\n\r\n", 7), "A: 1\r\nVersion: 7\r\nB: 2\r\n\r\n");
  // With no version line to replace, one is added at the end of the main section, before its empty
  // line.
  EXPECT_EQ(ReplaceVersionLine("A: 1\n\n", 7), "A: 1\nVersion: 7\n\n");
}

// An added jar is named by its file name alone, under jre/app/, whatever folder it came from. An
// existing entry with the same name is dropped, as dep.jar is in the second case, and the others
// follow in their old order. Blanks divide the entries of a Class-Path and each entry is a URL, so
// a blank inside a name becomes %20 and other bytes outside ASCII are escaped one by one.
TEST(ClassPath, AddedJarsFirstThenTheEntriesThatNameNone) {
  struct Case {
    std::string existing;
    std::vector<std::string> added;
    std::string value;
  } cases[] = {
      {"", {"/w/dep.jar"}, "jre/app/dep.jar"},
      {"lib/other.jar dep.jar", {"/w/dep.jar", "x/b c.jar"}, "jre/app/dep.jar jre/app/b%20c.jar lib/other.jar"},
      {"  a.jar   b.jar ", {"/w/b.jar"}, "jre/app/b.jar a.jar"},
      {"", {"caf\xC3\xA9.jar"}, "jre/app/caf%C3%A9.jar"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassPathValue(c.existing, c.added), c.value) << c.existing;
  }
  // A folder that was left out is named no more; an entry that is not there stays, as java ignores it.
  EXPECT_EQ(ClassPathValue("lib/ gone.jar ../ dep.jar", {"/w/dep.jar"}, {"lib/", "../"}), "jre/app/dep.jar gone.jar");
  EXPECT_EQ(ClassPathValue("classes/", {}, {"classes/"}), "");
}

// Each part has to be a plain number in range, with nothing around it. "0000001" is refused
// although its value would fit.
TEST(FileVersion, FourNumbersFrom0To65535) {
  struct Case {
    const char* text;
    bool good;
    uint16_t parts[4];
  } cases[] = {
      {"1.2.3.4", true, {1, 2, 3, 4}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"65535.65535.65535.65535", true, {65535, 65535, 65535, 65535}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1.2.3.65536", false, {}},
      {"1..3.4", false, {}},
      {"1.2.3.4 ", false, {}},
      {"a.b.c.d", false, {}},
      {"0000001.2.3.4", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    // No case expects a 9, so a part the parser failed to write cannot pass for a right one.
    uint16_t version[4] = {9, 9, 9, 9};
    const std::string problem = ParseFileVersion(c.text, version);
    EXPECT_EQ(problem.empty(), c.good) << c.text << ": " << problem;
    if (c.good) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(version[i], c.parts[i]) << c.text;
    }
  }
}

}  // namespace

namespace {

// The 56-character input is chosen by length: with the padding byte and the 8-byte bit count it
// needs 65 bytes, one more than a block, so the padding spills into a second block.
TEST(Digest, KnownAnswers) {
  struct Case {
    Digest::Kind kind;
    std::string input, hex;
  } cases[] = {
      {Digest::Kind::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Digest::Kind::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Digest::Kind::kSha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Digest::Kind::kSha256, std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {Digest::Kind::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Digest::Kind::kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  for (const Case& c : cases) {
    Digest digest(c.kind);
    // Fed in uneven pieces, as a file is read.
    for (std::size_t at = 0; at < c.input.size(); at += 997) digest.Add(c.input.substr(at, 997));
    EXPECT_EQ(HexOf(digest.Finish()), c.hex) << c.input.substr(0, 10);
  }
}

}  // namespace

// The options come from one table: every option --help names (and so the bash completion
// offers) is one the parser takes.
TEST(PackOptions, EveryOptionTheHelpNamesIsTaken) {
  const std::string usage = PackUsage();
  std::set<std::string> names;
  // Collects the names from the help text itself: from each "--" the name runs over letters,
  // digits and hyphens, so it stops at '=', a blank or a bracket. A bare "--" yields no name. The
  // cast is needed because isalnum is undefined for negative values, which a plain char can hold.
  for (std::size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
    std::size_t end = at + 2;
    while (end < usage.size() && (std::isalnum(static_cast<unsigned char>(usage[end])) || usage[end] == '-')) ++end;
    if (end > at + 2) names.insert(usage.substr(at, end - at));
  }
  names.erase("--option");  // how a value is given, not an option
  // Guards the loop below, which would pass without checking anything if the scan found no names.
  EXPECT_GT(names.size(), 30u);
  for (const std::string& name : names) {
    const char* argv[] = {"carton-pack", name.c_str(), "x"};
    PackRequest request;
    // Other errors are fine here, since "x" may be a bad value for an option or one too many for a
    // flag. Only the answer that the option is unknown fails the test. Each name gets a fresh
    // request, so no earlier option plays a part.
    EXPECT_NE(ParsePackArguments(3, const_cast<char**>(argv), &request), "unknown argument " + name);
  }
  PackRequest request;
  // A value may follow '=' or stand as the next argument. Both forms of --add-jar add to one list,
  // in the order given.
  const char* flagAndValue[] = {"carton-pack", "--console", "--add-jar=a.jar", "--add-jar", "b.jar", "--name", "N"};
  ASSERT_EQ(ParsePackArguments(7, const_cast<char**>(flagAndValue), &request), "");
  EXPECT_TRUE(request.console);
  EXPECT_EQ(request.addJars, (std::vector<std::string>{"a.jar", "b.jar"}));
  EXPECT_TRUE(request.nameGiven);
  // A flag takes no value, so with "=yes" it counts as unknown, and the message repeats the whole
  // argument.
  const char* unknown[] = {"carton-pack", "--console=yes"};
  EXPECT_EQ(ParsePackArguments(2, const_cast<char**>(unknown), &request), "unknown argument --console=yes");
}

// The settings' options come from the settings table: --help lists each, and the parser keeps
// what each is given by its setting's key, as the setting's line says it (a switch, the value
// it stands for; a value, the last one given; a repeated one, each in order).
TEST(PackOptions, EachSettingsOptionIsListedAndKeptByItsSetting) {
  const std::string usage = PackUsage();
  for (const SettingField& field : PackedSettingFields()) {
    const SettingOption& option = field.option;
    if (option.name == nullptr) continue;
    SCOPED_TRACE(option.name);
    EXPECT_NE(usage.find(option.help), std::string::npos);
    const std::string joined = std::string(option.name) + "=" + field.sample;
    std::vector<const char*> argv = {"carton-pack", option.name, field.sample, joined.c_str()};
    if (option.kind == OptionKind::kFlag) argv = {"carton-pack", option.name};
    PackRequest request;
    ASSERT_EQ(ParsePackArguments(static_cast<int>(argv.size()), const_cast<char**>(argv.data()), &request), "");
    const std::vector<std::string> kept =
        option.kind == OptionKind::kRepeated ? std::vector<std::string>{field.sample, field.sample}
                                             : std::vector<std::string>{field.sample};
    EXPECT_EQ(request.settingOptions[field.key], kept);
  }
  // An empty value is no value, as the setting's default is.
  const char* emptied[] = {"carton-pack", "--working-directory", "launch", "--working-directory="};
  PackRequest request;
  ASSERT_EQ(ParsePackArguments(4, const_cast<char**>(emptied), &request), "");
  EXPECT_EQ(request.settingOptions.count("working-directory"), 0u);
}

// No value of a setting's option that holds a line break gets past the request's checks: a
// text is refused with carton-pack's other texts, a word or a rule by the setting's own check.
TEST(PackOptions, NoSettingsValueSmugglesALine) {
  for (const SettingField& field : PackedSettingFields()) {
    const SettingOption& option = field.option;
    if (option.name == nullptr || option.kind == OptionKind::kFlag) continue;
    SCOPED_TRACE(option.name);
    const std::string value = std::string(field.sample) + "\nuninstaller=yes";
    PackRequest request;
    request.settingOptions[field.key] = {value};
    const std::string asText = CheckTextOptions(request);
    const std::string byItsCheck = option.check == nullptr ? "" : option.check(value);
    EXPECT_TRUE(asText == std::string(option.name) + " cannot hold a line break or another control character" ||
                !byItsCheck.empty())
        << asText;
  }
}
