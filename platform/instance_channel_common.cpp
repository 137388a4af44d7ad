// The running copy's channel, the same on every system: a message is a list of arguments, each
// a 32-bit little-endian length and its UTF-8 bytes, behind the count; never parsed as more.
#include "platform.h"

namespace {

void PutNumber(std::string* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool TakeNumber(const std::string& bytes, std::size_t* at, uint32_t* value) {
  if (bytes.size() - *at < 4) return false;
  *value = 0;
  for (int i = 0; i < 4; ++i) *value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[*at + i])) << (8 * i);
  *at += 4;
  return true;
}

constexpr char kMagic[] = "CRTN";

}  // namespace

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

bool DecodeChannelMessage(const std::string& bytes, std::vector<std::string>* arguments) {
  arguments->clear();
  if (bytes.size() > kChannelMessageLimit || bytes.compare(0, 4, kMagic) != 0) return false;
  std::size_t at = 4;
  uint32_t count = 0;
  if (!TakeNumber(bytes, &at, &count) || count > kChannelArgumentLimit) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (!TakeNumber(bytes, &at, &length) || bytes.size() - at < length) return false;
    arguments->push_back(bytes.substr(at, length));
    at += length;
  }
  return at == bytes.size();
}

bool ReadChannelMessage(bool (*readExactly)(void* channel, std::size_t size, std::string* bytes), void* channel,
                        std::vector<std::string>* arguments) {
  std::string length;
  std::size_t at = 0;
  uint32_t size = 0;
  if (!readExactly(channel, 4, &length) || !TakeNumber(length, &at, &size) || size > kChannelMessageLimit) {
    return false;
  }
  std::string bytes;
  return readExactly(channel, size, &bytes) && DecodeChannelMessage(bytes, arguments);
}
