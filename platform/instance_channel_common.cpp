// The running copy's channel, the same on every system: a message is a list of arguments, each
// a 32-bit little-endian length and its UTF-8 bytes, behind the count; never parsed as more.
#include "platform.h"

namespace {

// Lowest byte first whatever the machine's own order: 300 becomes 2C 01 00 00.
void PutNumber(std::string* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The position must not lie past the end, or the unsigned subtraction wraps. It moves only on
// success.
bool TakeNumber(const std::string& bytes, std::size_t* at, uint32_t* value) {
  if (bytes.size() - *at < 4) return false;
  *value = 0;
  // Through unsigned char, since a byte from 0x80 up could be negative as a char and would set all
  // the higher bits.
  for (int i = 0; i < 4; ++i) *value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[*at + i])) << (8 * i);
  *at += 4;
  return true;
}

constexpr char kMagic[] = "CRTN";

}  // namespace

// The length in front does not count itself: the single argument "a" makes 4 + 4 + 4 + 1 = 13
// bytes, and 17 with the length. Limits are not checked here but in EncodeHandOver.
std::string EncodeChannelMessage(const std::vector<std::string>& arguments) {
  std::string bytes = kMagic;
  PutNumber(&bytes, static_cast<uint32_t>(arguments.size()));
  for (const std::string& argument : arguments) {
    PutNumber(&bytes, static_cast<uint32_t>(argument.size()));
    bytes += argument;
  }
  std::string framed;
  PutNumber(&framed, static_cast<uint32_t>(bytes.size()));
  return framed + bytes;
}

// Takes the bytes behind the leading length. On false the list may hold the arguments read so far
// and must not be used.
bool DecodeChannelMessage(const std::string& bytes, std::vector<std::string>* arguments) {
  arguments->clear();
  if (bytes.size() > kChannelMessageLimit || bytes.compare(0, 4, kMagic) != 0) return false;
  std::size_t at = 4;
  uint32_t count = 0;
  if (!TakeNumber(bytes, &at, &count) || count > kChannelArgumentLimit) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    // Compared with what is left rather than by adding to the position, so a huge length cannot
    // overflow.
    if (!TakeNumber(bytes, &at, &length) || bytes.size() - at < length) return false;
    arguments->push_back(bytes.substr(at, length));
    at += length;
  }
  // Bytes left over after the last argument make the message invalid.
  return at == bytes.size();
}

bool ReadChannelMessage(ChannelReader readExactly, void* channel, std::vector<std::string>* arguments) {
  std::string length;
  std::size_t at = 0;
  uint32_t size = 0;
  // The size is checked before anything is read for it, so a false length cannot make the reader
  // reserve a huge buffer.
  if (!readExactly(channel, 4, &length) || !TakeNumber(length, &at, &size) || size > kChannelMessageLimit) {
    return false;
  }
  std::string bytes;
  return readExactly(channel, size, &bytes) && DecodeChannelMessage(bytes, arguments);
}

std::string ChannelKey(const std::string& name) {
  // FNV-1a over the exact bytes: case and every other byte count.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string key(16, '0');
  // Filled from the last digit backwards, so a small hash keeps its leading zeros and the key has
  // 16 characters whatever the name.
  for (int i = 15; i >= 0; --i, hash >>= 4) key[i] = kDigits[hash & 0xF];
  return key;
}

// An empty result means failure with the reason in tooLarge; a real message is never empty, since
// it holds at least the lengths and the count.
std::string EncodeHandOver(const std::string& workingDirectory, const std::vector<std::string>& arguments,
                           std::string* tooLarge) {
  // The working directory travels as the list's first element.
  if (arguments.size() + 1 > kChannelArgumentLimit) {
    *tooLarge = std::to_string(arguments.size()) + " arguments are more than a running copy takes at once (" +
                std::to_string(kChannelArgumentLimit - 1) + "): open fewer at a time";
    return "";
  }
  std::vector<std::string> list;
  list.reserve(arguments.size() + 1);
  list.push_back(workingDirectory);
  list.insert(list.end(), arguments.begin(), arguments.end());
  std::string bytes = EncodeChannelMessage(list);
  // The limit applies to the message without its four length bytes, just as ReadChannelMessage
  // checks it.
  if (bytes.size() - 4 > kChannelMessageLimit) {
    *tooLarge = "the arguments are longer than a running copy takes at once (" +
                std::to_string(kChannelMessageLimit / 1024) + " KiB): open fewer at a time";
    return "";
  }
  return bytes;
}

ChannelAnswer ServeHandOver(ChannelReader read, void* channel, DeliverArguments deliver, void* context) {
  std::vector<std::string> list;
  // A message with no elements decodes well but has no working directory, and front() needs one.
  if (!ReadChannelMessage(read, channel, &list) || list.empty()) {
    return ChannelAnswer{ChannelReply::kRefused, "the running copy could not read the arguments"};
  }
  const std::string workingDirectory = list.front();
  list.erase(list.begin());
  return deliver(context, workingDirectory, list);
}

std::string EncodeChannelAnswer(const ChannelAnswer& answer) {
  std::string bytes(1, static_cast<char>(answer.reply));
  // Cut to the limit, because ReadChannelAnswer refuses a longer text and the whole answer would
  // be lost.
  const std::string text = answer.text.substr(0, kChannelAnswerTextLimit);
  PutNumber(&bytes, static_cast<uint32_t>(text.size()));
  return bytes + text;
}

bool ReadChannelAnswer(ChannelReader read, void* channel, ChannelAnswer* answer) {
  std::string code, length, text;
  std::size_t at = 0;
  uint32_t size = 0;
  // The order follows the bytes: one for the reply, four for the length, then the text. The answer
  // is filled in only when all of it came.
  if (!read(channel, 1, &code) || !read(channel, 4, &length) || !TakeNumber(length, &at, &size) ||
      size > kChannelAnswerTextLimit || !read(channel, size, &text)) {
    return false;
  }
  // The code is not checked here; TakeChannelAnswer deals with one it does not know.
  answer->reply = static_cast<ChannelReply>(code[0]);
  answer->text = text;
  return true;
}

std::string NoAnswerSentence(const char* name, int waitMilliseconds) {
  // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2.
  return std::string("the running copy of ") + name + " did not answer within " +
         std::to_string((waitMilliseconds + 999) / 1000) +
         " seconds (it may be stopped or busy): nothing was opened, try again";
}

HandOver TakeChannelAnswer(bool answered, const ChannelAnswer& answer, const char* name, std::string* said) {
  // A copy that ended without a word (it was ending, or was killed) took nothing.
  if (!answered) return HandOver::kEnding;
  const std::string copy = std::string("the running copy of ") + name;
  // There is no default, since the reply comes from another process: a value outside the named
  // ones falls out of the switch to the last sentence. Only kNotTaken comes with a text in said.
  switch (answer.reply) {
    case ChannelReply::kTaken:
      return HandOver::kDelivered;
    case ChannelReply::kEnding:
      return HandOver::kEnding;
    case ChannelReply::kThrew:
      *said = copy + " could not open what it was given: " + answer.text;
      return HandOver::kNotTaken;
    case ChannelReply::kBusy:
      *said = copy + " is busy and did not open what it was given in time: try again";
      return HandOver::kNotTaken;
    case ChannelReply::kRefused:
      *said = copy + " refused what it was given: " + answer.text;
      return HandOver::kNotTaken;
  }
  *said = copy + " gave an answer this start does not know";
  return HandOver::kNotTaken;
}
