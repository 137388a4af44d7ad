/*
 * Checks the messages between a later start and the running copy, first as bytes in memory and at
 * the end over a live channel. ServeHandOver and ReadChannelAnswer read from a string through
 * StringChannel and ReadFromString, which take the place of the system's channel.
 * TakeChannelAnswer then turns an answer into the later start's result. The last test listens with
 * a handler that blocks on HeldHandler, and frees it before closing the channel.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform.h"

namespace {

// The body of a framed message: what follows its four length bytes.
std::string Body(const std::vector<std::string>& arguments) { return EncodeChannelMessage(arguments).substr(4); }

TEST(ChannelMessage, ArgumentsRoundTripAndAnythingElseIsRefused) {
  // An empty text, a space, UTF-8 characters of two and four bytes and a zero byte must all
  // survive. The explicit length 3 keeps the zero byte, where a plain literal would end the string
  // at it.
  const std::vector<std::string> given = {"", "two words", "caf\xC3\xA9 \xF0\x9F\x98\x80", std::string("a\0b", 3)};
  std::vector<std::string> read;
  ASSERT_TRUE(DecodeChannelMessage(Body(given), &read));
  EXPECT_EQ(read, given);

  const std::string whole = Body({"x", "y"});
  // The body holds four magic bytes, then the count in four bytes, lowest first, then the first
  // text's length. Setting bytes 4 and 5 to 1 and 4 turns the count 2 into 1 + 4 * 256 = 1025.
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
  // Here the count is true and the texts are all there, so the bound itself must refuse, not a
  // text that is missing.
  std::vector<std::string> many(1025, "a");
  EXPECT_FALSE(DecodeChannelMessage(Body(many), &read));
}

TEST(ChannelMessage, NamesThatDifferInCaseHaveChannelsOfTheirOwn) {
  EXPECT_NE(ChannelKey("Notes"), ChannelKey("notes"));
  EXPECT_EQ(ChannelKey("Notes"), ChannelKey("Notes"));
  EXPECT_EQ(ChannelKey("").size(), 16u);
  EXPECT_EQ(ChannelKey(""), "cbf29ce484222325");  // FNV-1a's start: the hash of nothing
}

// Reads a string as a channel would, within its end.
struct StringChannel {
  std::string bytes;
  std::size_t at = 0;
};
bool ReadFromString(void* raw, std::size_t size, std::string* bytes) {
  auto* channel = static_cast<StringChannel*>(raw);
  // A short read fails and leaves the place as it was. Since at moves only past bytes that exist,
  // it cannot pass the end and the subtraction cannot wrap.
  if (channel->bytes.size() - channel->at < size) return false;
  *bytes = channel->bytes.substr(channel->at, size);
  channel->at += size;
  return true;
}

TEST(ChannelMessage, HandOverCarriesTheDirectoryAndRefusesWhatDoesNotFit) {
  std::string tooLarge;
  StringChannel channel{EncodeHandOver("/home/u/work", {"new.txt", ""}, &tooLarge)};
  EXPECT_TRUE(tooLarge.empty());
  // Static, so that the handler below can fill them without a capture: a lambda that captures
  // nothing converts to a plain function pointer.
  static std::string gotDirectory;
  static std::vector<std::string> gotArguments;
  const ChannelAnswer answer = ServeHandOver(ReadFromString, &channel,
                                             [](void*, const std::string& directory, const std::vector<std::string>& arguments) {
                                               gotDirectory = directory;
                                               gotArguments = arguments;
                                               return ChannelAnswer{ChannelReply::kThrew, "boom"};
                                             },
                                             nullptr);
  EXPECT_EQ(gotDirectory, "/home/u/work");
  EXPECT_EQ(gotArguments, (std::vector<std::string>{"new.txt", ""}));
  EXPECT_EQ(answer.reply, ChannelReply::kThrew);

  EXPECT_EQ(EncodeHandOver("/", std::vector<std::string>(1100, "f"), &tooLarge), "");
  EXPECT_NE(tooLarge.find("1100 arguments"), std::string::npos) << tooLarge;
  EXPECT_EQ(EncodeHandOver("/", {std::string(kChannelMessageLimit, 'x')}, &tooLarge), "");
  // 1023 arguments still fit: with the directory they make 1024 texts, one fewer than the 1025
  // that decoding refuses.
  EXPECT_EQ(EncodeHandOver("/", std::vector<std::string>(1023, "f"), &tooLarge).empty(), false);

  StringChannel garbage{"\x05\0\0\0CRTNx"};
  EXPECT_EQ(ServeHandOver(ReadFromString, &garbage, nullptr, nullptr).reply, ChannelReply::kRefused);
}

TEST(ChannelMessage, AnswersRoundTripAndACutAnswerIsNone) {
  for (const ChannelAnswer& sent : {ChannelAnswer{ChannelReply::kTaken, ""}, ChannelAnswer{ChannelReply::kThrew, "boom"}}) {
    StringChannel channel{EncodeChannelAnswer(sent)};
    ChannelAnswer read;
    ASSERT_TRUE(ReadChannelAnswer(ReadFromString, &channel, &read));
    EXPECT_EQ(read.reply, sent.reply);
    EXPECT_EQ(read.text, sent.text);
    channel = StringChannel{EncodeChannelAnswer(sent).substr(0, 3)};
    EXPECT_FALSE(ReadChannelAnswer(ReadFromString, &channel, &read));
  }
  std::string said;
  // No answer at all counts as a copy that is ending, while a thrown error means a copy that did
  // not take the arguments.
  EXPECT_EQ(TakeChannelAnswer(false, ChannelAnswer{}, "Notes", &said), HandOver::kEnding);
  EXPECT_EQ(TakeChannelAnswer(true, ChannelAnswer{ChannelReply::kThrew, "java.lang.Error: x"}, "Notes", &said),
            HandOver::kNotTaken);
  EXPECT_NE(said.find("java.lang.Error: x"), std::string::npos);
}

// A running copy whose handler does not answer (a stopped or busy copy): the later start says
// so every time once its bound has passed, and never takes it for a copy that is ending, which
// would start a second copy beside it.
struct HeldHandler {
  std::mutex lock;
  std::condition_variable released;
  bool free = false;
};
ChannelAnswer HoldUntilFree(void* raw, const std::string&, const std::vector<std::string>&) {
  auto* held = static_cast<HeldHandler*>(raw);
  std::unique_lock<std::mutex> hold(held->lock);
  // The flag is tested before the first sleep and after every wake, so a call that comes after the
  // release returns at once and a spurious wake does not end the wait.
  held->released.wait(hold, [held] { return held->free; });
  return ChannelAnswer{ChannelReply::kTaken, ""};
}

TEST(ChannelMessage, ACopyThatDoesNotAnswerInTimeIsNeverTakenForOneThatIsEnding) {
  const std::string name =
      "CartonUnitSilent" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
  // The copy's threads go on after the channel closes: what they wait on lives as long as they.
  HeldHandler& held = *new HeldHandler;
  std::string problem;
  InstanceChannel* channel = ListenForInstances(name.c_str(), HoldUntilFree, &held, &problem);
  ASSERT_NE(channel, nullptr) << problem;
  for (int wait : {20, 35, 50, 20, 35, 50, 20, 35, 50, 75}) {
    std::string said;
    EXPECT_EQ(HandOverArguments(name.c_str(), "/here", {"a"}, wait, &said), HandOver::kNotTaken) << wait;
    EXPECT_NE(said.find("did not answer within 1 seconds"), std::string::npos) << said;
  }
  {
    // Set under the lock, so that a handler between its test of the flag and its sleep cannot miss
    // the notice.
    std::lock_guard<std::mutex> hold(held.lock);
    held.free = true;
  }
  held.released.notify_all();
  CloseInstanceChannel(channel);
}

}  // namespace
