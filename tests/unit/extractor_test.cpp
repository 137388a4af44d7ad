// The names the extractor refuses to write.
#include "extractor.h"

#include <gtest/gtest.h>

namespace {

TEST(UnsafeEntryName, AnythingThatLeavesTheTargetDirectory) {
  struct Case {
    const char* name;
    bool unsafe;
  } cases[] = {
      {"jre/bin/java", false},
      {"a..b/c", false},
      {"..dots", false},
      {"dir/.../x", false},
      {"./x", false},
      {"../x", true},
      {"..", true},
      {"a/../../x", true},
      {"a/..", true},
      {"a\\..\\x", true},
      {"/etc/passwd", true},
      {"\\windows\\x", true},
      {"C:\\x", true},
      {"c:x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUnsafeEntryName(c.name), c.unsafe) << c.name;
  }
}

TEST(DosDate, OnlyRealMomentsAreApplied) {
  auto date = [](uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t seconds) {
    return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | (seconds / 2);
  };
  EXPECT_TRUE(IsValidDosDate(date(2021, 6, 15, 13, 45, 30)));
  EXPECT_TRUE(IsValidDosDate(date(1980, 1, 1, 0, 0, 0)));
  EXPECT_FALSE(IsValidDosDate(date(2021, 0, 15, 13, 45, 30)));
  EXPECT_FALSE(IsValidDosDate(date(2021, 13, 15, 13, 45, 30)));
  EXPECT_FALSE(IsValidDosDate(date(2021, 6, 0, 13, 45, 30)));
  EXPECT_FALSE(IsValidDosDate(date(2021, 6, 15, 24, 0, 0)));
  EXPECT_FALSE(IsValidDosDate(date(2021, 6, 15, 13, 60, 0)));
  EXPECT_FALSE(IsValidDosDate(date(2021, 6, 15, 13, 45, 60)));
}

}  // namespace
