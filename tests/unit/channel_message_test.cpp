#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform.h"

namespace {

// The body of a framed message: what follows its four length bytes.
std::string Body(const std::vector<std::string>& arguments) { return EncodeChannelMessage(arguments).substr(4); }

TEST(ChannelMessage, ArgumentsRoundTripAndAnythingElseIsRefused) {
  const std::vector<std::string> given = {"", "two words", "caf\xC3\xA9 \xF0\x9F\x98\x80", std::string("a\0b", 3)};
  std::vector<std::string> read;
  ASSERT_TRUE(DecodeChannelMessage(Body(given), &read));
  EXPECT_EQ(read, given);

  const std::string whole = Body({"x", "y"});
  std::string countTooHigh = whole;
  countTooHigh[4] = '\x01';
  countTooHigh[5] = '\x04';  // 1025 arguments
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"another magic", "XXXX" + whole.substr(4)},
      {"cut short", whole.substr(0, whole.size() - 1)},
      {"bytes behind it", whole + "z"},
      {"more arguments than the bound", countTooHigh},
      {"a length past the end", whole.substr(0, 8) + std::string("\xFF\xFF\xFF\x7F", 4)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(DecodeChannelMessage(c.bytes, &read)) << c.label;
  }
  std::vector<std::string> many(1025, "a");
  EXPECT_FALSE(DecodeChannelMessage(Body(many), &read));
}

}  // namespace
