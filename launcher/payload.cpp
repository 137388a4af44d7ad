/*
 * Finds the payload at the end of an executable, reads its description backwards from there and
 * copies an archive out of it. Each position depends on values nearer the end: the two archive
 * sizes lead to the version and the name lengths, and these to the names. ReadPayloadHeader
 * therefore checks every group before it uses it for the next. WritePayloadFile relies on the end
 * and the sizes that ReadPayloadHeader left in the PayloadInfo.
 */
#include "payload.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform.h"

namespace {

constexpr uint64_t kCopyBlockSize = 256 * 1024;

// Little-endian, from the last byte down: the bytes 34 12 (hex) give 0x1234.
uint64_t DecodeUnsigned(const unsigned char* bytes, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// One positioning relative to the payload's end and one read request of the field's full
// width.
bool ReadField(FILE* stream, int64_t end, int64_t bytesBeforeEnd, void* buffer, std::size_t width) {
  if (SeekStream(stream, end - bytesBeforeEnd, SEEK_SET) != 0) return false;
  return width == 0 || std::fread(buffer, width, 1, stream) == 1;
}

bool ReadUnsigned64(FILE* stream, int64_t end, int64_t bytesBeforeEnd, uint64_t* value) {
  unsigned char bytes[8];
  if (!ReadField(stream, end, bytesBeforeEnd, bytes, 8)) return false;
  *value = DecodeUnsigned(bytes, 8);
  return true;
}

bool ReadSigned32(FILE* stream, int64_t end, int64_t bytesBeforeEnd, int32_t* value) {
  unsigned char bytes[4];
  if (!ReadField(stream, end, bytesBeforeEnd, bytes, 4)) return false;
  *value = static_cast<int32_t>(static_cast<uint32_t>(DecodeUnsigned(bytes, 4)));
  return true;
}

bool ReadName(FILE* stream, int64_t end, int64_t bytesBeforeEnd, int32_t length, std::string* name) {
  // The extra zero byte ends the string for the assignment below, which also stops at a zero byte
  // inside the field.
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
  if (!ReadField(stream, end, bytesBeforeEnd, buffer.data(), static_cast<std::size_t>(length))) return false;
  *name = buffer.data();
  return true;
}

// Where the payload ends: at the file's end, or, in a signed Windows executable, where its
// certificate table begins (the security entry of the PE data directories points at it, at
// the end of the file). Anything that is not such a table leaves the end at the file's.
int64_t PayloadEnd(FILE* stream, int64_t fileSize) {
  unsigned char header[0x40];
  if (fileSize < 0x200 || SeekStream(stream, 0, SEEK_SET) != 0 || std::fread(header, sizeof header, 1, stream) != 1 ||
      header[0] != 'M' || header[1] != 'Z') {
    return fileSize;
  }
  const int64_t pe = static_cast<int64_t>(DecodeUnsigned(header + 0x3C, 4));
  unsigned char headers[24 + 160];
  // The whole block of 184 bytes must fit behind the PE offset, or the file is taken as unsigned.
  if (pe > fileSize - static_cast<int64_t>(sizeof headers) || SeekStream(stream, pe, SEEK_SET) != 0 ||
      std::fread(headers, sizeof headers, 1, stream) != 1 || std::memcmp(headers, "PE\0\0", 4) != 0) {
    return fileSize;
  }
  const uint64_t magic = DecodeUnsigned(headers + 24, 2);
  // The 24 bytes are the PE signature and the COFF header. The data directories follow 112 bytes
  // into the optional header for PE32+ (magic 0x20B) and 96 bytes for PE32. The security entry is
  // number 4 at 8 bytes each, so for PE32+ it lies at 24 + 112 + 32 = 168.
  const std::size_t directories = 24 + (magic == 0x20B ? 112 : 96);
  const std::size_t security = directories + 4 * 8;
  if (security + 8 > sizeof headers) return fileSize;
  // Unlike the other directories, this entry holds a file offset and not a virtual address, so it
  // compares directly with the file size.
  const int64_t table = static_cast<int64_t>(DecodeUnsigned(headers + security, 4));
  const int64_t tableSize = static_cast<int64_t>(DecodeUnsigned(headers + security + 4, 4));
  // An unsigned executable has zeros here and keeps the file's end. A table that stops short of
  // the end is not taken either, as the payload could then lie behind it.
  if (table <= pe || tableSize <= 0 || table + tableSize != fileSize) return fileSize;
  return table;
}

}  // namespace

std::string ReadPayloadHeader(FILE* stream, PayloadInfo* info) {
  if (stream == nullptr) return "the file cannot be opened";
  if (SeekStream(stream, 0, SEEK_END) != 0) return "the file cannot be read";
  const int64_t fileSize = PayloadEnd(stream, TellStream(stream));
  info->end = fileSize;
  // The two size fields alone take 16 bytes.
  if (fileSize < 16) return "the file is too short to hold a payload";

  if (!ReadUnsigned64(stream, fileSize, 8, &info->jarSize) || !ReadUnsigned64(stream, fileSize, 16, &info->runtimeSize)) {
    return "the payload trailer cannot be read";
  }
  const uint64_t size = static_cast<uint64_t>(fileSize);
  // Each term is bounded before it is added, so the sums cannot wrap.
  if (info->jarSize > size || info->runtimeSize > size ||
      kPayloadFixedBytes + info->jarSize + info->runtimeSize > size) {
    return "the archive sizes reach past the start of the file";
  }
  // Both sizes were held to the file size above, so the sum fits a signed 64-bit value.
  const int64_t archives = static_cast<int64_t>(info->jarSize + info->runtimeSize);

  int32_t nameLength = 0;
  int32_t classLength = 0;
  // With a jar of 100 bytes and a runtime of 50, archives is 150 and the version starts 170 bytes
  // before the end.
  if (!ReadSigned32(stream, fileSize, 20 + archives, &info->version) ||
      !ReadSigned32(stream, fileSize, 24 + archives, &nameLength) ||
      !ReadSigned32(stream, fileSize, 28 + archives, &classLength)) {
    return "the payload header cannot be read";
  }
  // Must come before the lengths are added up and before ReadName turns them into buffer sizes.
  if (nameLength < 0 || classLength < 0) return "a name length is negative";
  const int64_t total = kPayloadFixedBytes + archives + nameLength + classLength;
  if (total > fileSize) return "the names reach past the start of the file";
  // A launcher with nothing appended reads zero bytes as lengths: no name at all.
  if (nameLength == 0) return "the application name is empty";
  if (classLength == 0) return "the main class name is empty";

  if (!ReadName(stream, fileSize, kPayloadFixedBytes + archives + nameLength, nameLength, &info->applicationName) ||
      !ReadName(stream, fileSize, total, classLength, &info->mainClassName)) {
    return "the names cannot be read";
  }
  // A field that starts with a zero byte has a positive length and still gives an empty name, so
  // the length checks above are not enough.
  if (info->applicationName.empty()) return "the application name is empty";
  if (info->mainClassName.empty()) return "the main class name is empty";
  return "";
}

std::string WritePayloadFile(FILE* stream, const PayloadInfo& info, PayloadArchive archive,
                             const char* destination) {
  const bool jar = archive == PayloadArchive::kJar;
  const uint64_t size = jar ? info.jarSize : info.runtimeSize;
  // The jar lies right before the 16 bytes of sizes and the runtime before the jar. With a jar of
  // 100 bytes and a runtime of 50 they start 116 and 166 bytes before the end.
  const int64_t bytesBeforeEnd = static_cast<int64_t>(16 + info.jarSize + (jar ? 0 : info.runtimeSize));

  FILE* out = OpenFile(destination, "wb");
  if (out == nullptr) return std::string("can't create ") + destination + ": " + std::strerror(errno);

  // Streamed in blocks, so that memory stays small whatever the archive's size.
  std::string failure;
  std::vector<char> block(static_cast<std::size_t>(size < kCopyBlockSize ? size : kCopyBlockSize));
  if (size > 0 && SeekStream(stream, info.end - bytesBeforeEnd, SEEK_SET) != 0) {
    failure = "the launcher's payload cannot be read";
  }
  for (uint64_t left = size; failure.empty() && left > 0;) {
    const std::size_t count = static_cast<std::size_t>(left < block.size() ? left : block.size());
    // One item of count bytes, so a short read is a failure and not a smaller block.
    if (std::fread(block.data(), count, 1, stream) != 1) {
      failure = "the launcher's payload cannot be read";
    } else if (std::fwrite(block.data(), count, 1, out) != 1) {
      failure = std::strerror(errno);
    }
    left -= count;
  }
  // Closing flushes what is still buffered, so a full disk may show only here; an earlier failure
  // keeps its message.
  if (std::fclose(out) != 0 && failure.empty()) failure = std::strerror(errno);
  if (failure.empty()) return "";
  DeleteFilePath(destination);
  return std::string("can't write ") + destination + ": " + failure;
}
