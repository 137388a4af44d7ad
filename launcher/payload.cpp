#include "payload.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform.h"

namespace {

constexpr uint64_t kCopyBlockSize = 256 * 1024;

uint64_t DecodeUnsigned(const unsigned char* bytes, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// One positioning relative to the end and one read request of the field's full width.
bool ReadField(FILE* stream, int64_t bytesBeforeEnd, void* buffer, std::size_t width) {
  if (SeekStream(stream, -bytesBeforeEnd, SEEK_END) != 0) return false;
  return width == 0 || std::fread(buffer, width, 1, stream) == 1;
}

bool ReadUnsigned64(FILE* stream, int64_t bytesBeforeEnd, uint64_t* value) {
  unsigned char bytes[8];
  if (!ReadField(stream, bytesBeforeEnd, bytes, 8)) return false;
  *value = DecodeUnsigned(bytes, 8);
  return true;
}

bool ReadSigned32(FILE* stream, int64_t bytesBeforeEnd, int32_t* value) {
  unsigned char bytes[4];
  if (!ReadField(stream, bytesBeforeEnd, bytes, 4)) return false;
  *value = static_cast<int32_t>(static_cast<uint32_t>(DecodeUnsigned(bytes, 4)));
  return true;
}

bool ReadName(FILE* stream, int64_t bytesBeforeEnd, int32_t length, std::string* name) {
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
  if (!ReadField(stream, bytesBeforeEnd, buffer.data(), static_cast<std::size_t>(length))) return false;
  *name = buffer.data();
  return true;
}

}  // namespace

std::string ReadPayloadHeader(FILE* stream, PayloadInfo* info) {
  if (stream == nullptr) return "the file cannot be opened";
  if (SeekStream(stream, 0, SEEK_END) != 0) return "the file cannot be read";
  const int64_t fileSize = TellStream(stream);
  if (fileSize < 16) return "the file is too short to hold a payload";

  if (!ReadUnsigned64(stream, 8, &info->jarSize) || !ReadUnsigned64(stream, 16, &info->runtimeSize)) {
    return "the payload trailer cannot be read";
  }
  const uint64_t size = static_cast<uint64_t>(fileSize);
  // Each term is bounded before it is added, so the sums cannot wrap.
  if (info->jarSize > size || info->runtimeSize > size ||
      kPayloadFixedBytes + info->jarSize + info->runtimeSize > size) {
    return "the archive sizes reach past the start of the file";
  }
  const int64_t archives = static_cast<int64_t>(info->jarSize + info->runtimeSize);

  int32_t nameLength = 0;
  int32_t classLength = 0;
  if (!ReadSigned32(stream, 20 + archives, &info->version) || !ReadSigned32(stream, 24 + archives, &nameLength) ||
      !ReadSigned32(stream, 28 + archives, &classLength)) {
    return "the payload header cannot be read";
  }
  if (nameLength < 0 || classLength < 0) return "a name length is negative";
  const int64_t total = kPayloadFixedBytes + archives + nameLength + classLength;
  if (total > fileSize) return "the names reach past the start of the file";
  // A launcher with nothing appended reads zero bytes as lengths: no name at all.
  if (nameLength == 0) return "the application name is empty";
  if (classLength == 0) return "the main class name is empty";

  if (!ReadName(stream, kPayloadFixedBytes + archives + nameLength, nameLength, &info->applicationName) ||
      !ReadName(stream, total, classLength, &info->mainClassName)) {
    return "the names cannot be read";
  }
  if (info->applicationName.empty()) return "the application name is empty";
  if (info->mainClassName.empty()) return "the main class name is empty";
  return "";
}

std::string WritePayloadFile(FILE* stream, const PayloadInfo& info, PayloadArchive archive,
                             const char* destination) {
  const bool jar = archive == PayloadArchive::kJar;
  const uint64_t size = jar ? info.jarSize : info.runtimeSize;
  const int64_t bytesBeforeEnd = static_cast<int64_t>(16 + info.jarSize + (jar ? 0 : info.runtimeSize));

  FILE* out = std::fopen(destination, "wb");
  if (out == nullptr) return std::string("can't create ") + destination + ": " + std::strerror(errno);

  // Streamed in blocks, so that memory stays small whatever the archive's size.
  std::string failure;
  std::vector<char> block(static_cast<std::size_t>(size < kCopyBlockSize ? size : kCopyBlockSize));
  if (size > 0 && SeekStream(stream, -bytesBeforeEnd, SEEK_END) != 0) failure = "the launcher's payload cannot be read";
  for (uint64_t left = size; failure.empty() && left > 0;) {
    const std::size_t count = static_cast<std::size_t>(left < block.size() ? left : block.size());
    if (std::fread(block.data(), count, 1, stream) != 1) {
      failure = "the launcher's payload cannot be read";
    } else if (std::fwrite(block.data(), count, 1, out) != 1) {
      failure = std::strerror(errno);
    }
    left -= count;
  }
  if (std::fclose(out) != 0 && failure.empty()) failure = std::strerror(errno);
  if (failure.empty()) return "";
  std::remove(destination);
  return std::string("can't write ") + destination + ": " + failure;
}
