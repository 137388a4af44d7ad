#include "manifest_version.h"

#include <gtest/gtest.h>

#include "test_files.h"

namespace {

TEST(VersionRule, LastRunOfDigitsOfTheLine) {
  struct Case {
    const char* line;
    bool found;
    int32_t value;
  } cases[] = {
      {"Version: 1.2.10", true, 10}, {"Version: 2.0", true, 0},         {"Version: 007", true, 7},
      {"Version: -5", true, 5},      {"Version: 2147483647", true, 2147483647},
      {"Version: 2147483648", false, 0}, {"Version: 99999999999999999999", false, 0},
      {"Version: 1.0-beta", false, 0},   {"Version:", false, 0},          {"Version: 12 ", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int32_t value = -1;
    EXPECT_EQ(ParseVersionNumber(c.line, &value), c.found);
    if (c.found) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(VersionRule, OnlyLinesThatBeginWithVersion) {
  EXPECT_TRUE(IsVersionLine("Version: 3"));
  EXPECT_TRUE(IsVersionLine("VersionCode: 3"));
  EXPECT_FALSE(IsVersionLine("Manifest-Version: 1.0"));
  EXPECT_FALSE(IsVersionLine("Implementation-Version: 3"));
  EXPECT_FALSE(IsVersionLine("version: 3"));
  EXPECT_FALSE(IsVersionLine(" Version: 3"));
}

TEST(TextLines, LineFeedEndsALineAndTheCarriageReturnBeforeItIsDropped) {
  ScratchDirectory dir;
  std::string path = dir.Path("text");
  // Only one carriage return goes with the line feed: "\r\r\n" leaves "\r", and "last\r" without a
  // line feed keeps its own.
  WriteBytes(path, "a\r\nb\n\r\r\nlast\r");
  FILE* file = std::fopen(path.c_str(), "rb");
  std::string line;
  std::vector<std::string> lines;
  while (ReadTextLine(file, &line)) lines.push_back(line);
  std::fclose(file);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "\r", "last\r"}));
}

}  // namespace
