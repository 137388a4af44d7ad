/*
 * Encodes and decodes the data that follows the launcher in a packed executable, and opens the two
 * archives inside it. From front to back lie the main class name, the application name, three
 * integers (the two lengths and a version), the runtime archive, the jar and a trailer with both
 * archive sizes. Reading goes the other way, from the end, as each part tells where the one before
 * it begins. ReadPayloadHeader has to succeed first: the PayloadInfo it fills is what the archive
 * functions compute their positions from.
 */
#include "payload.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "executable_image.h"
#include "platform.h"

namespace {

// Enough of the file's start for the headers of a Windows executable.
constexpr std::size_t kHeaderBytes = 4096;

// One positioning relative to the payload's end and one read of the field's full width.
bool ReadField(FILE* stream, int64_t end, int64_t bytesBeforeEnd, void* buffer, std::size_t width) {
  // Positioned from the file's start, not with SEEK_END, because the payload of a signed
  // executable ends before the file does.
  if (SeekStream(stream, end - bytesBeforeEnd, SEEK_SET) != 0) return false;
  // fread returns 0 for a width of zero, which would look like a failure.
  return width == 0 || std::fread(buffer, width, 1, stream) == 1;
}

// The length must not be negative; ReadPayloadHeader has checked that. The extra zero byte ends
// the text, and the name stops at the first zero byte, so it can come out shorter than its length,
// even empty.
bool ReadName(FILE* stream, int64_t end, int64_t bytesBeforeEnd, int32_t length, std::string* name) {
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
  if (!ReadField(stream, end, bytesBeforeEnd, buffer.data(), static_cast<std::size_t>(length))) return false;
  *name = buffer.data();
  return true;
}

// Where the payload ends: at the file's end, or, in a signed Windows executable, where its
// certificate table begins.
int64_t PayloadEnd(FILE* stream, int64_t fileSize) {
  unsigned char head[kHeaderBytes];
  // fread is asked for one block of the full width, so a file shorter than the buffer must be
  // asked for its own size only.
  const std::size_t wanted = fileSize < static_cast<int64_t>(sizeof head) ? static_cast<std::size_t>(fileSize) : sizeof head;
  if (fileSize <= 0 || SeekStream(stream, 0, SEEK_SET) != 0 || std::fread(head, wanted, 1, stream) != 1) return fileSize;
  return static_cast<int64_t>(CertificateTableStart(ByteView(head, wanted), static_cast<uint64_t>(fileSize)));
}

}  // namespace

// The lengths stand behind the names because the reader comes from the end and needs them to find
// where the names begin. "a.Main" and "Demo" give "a.MainDemo", then 6, 4 and the version in 4
// bytes each: 22 bytes.
std::string EncodePayloadHeader(const std::string& applicationName, const std::string& mainClassName,
                                int32_t version) {
  std::string bytes = mainClassName + applicationName;
  AppendLittle(&bytes, static_cast<uint32_t>(mainClassName.size()), 4);
  AppendLittle(&bytes, static_cast<uint32_t>(applicationName.size()), 4);
  AppendLittle(&bytes, static_cast<uint32_t>(version), 4);
  return bytes;
}

std::string EncodePayloadTrailer(uint64_t runtimeSize, uint64_t jarSize) {
  std::string bytes;
  AppendLittle(&bytes, runtimeSize, 8);
  AppendLittle(&bytes, jarSize, 8);
  return bytes;
}

void DecodePayloadTrailer(const unsigned char bytes[kPayloadTrailerBytes], uint64_t* runtimeSize,
                          uint64_t* jarSize) {
  *runtimeSize = LoadLittle(bytes, 8);
  *jarSize = LoadLittle(bytes + 8, 8);
}

// A stored length with its top bit set comes out negative, FF FF FF FF as -1, and
// ReadPayloadHeader refuses it.
void DecodePayloadHeaderIntegers(const unsigned char bytes[kPayloadHeaderIntegerBytes], int32_t* classLength,
                                 int32_t* nameLength, int32_t* version) {
  *classLength = static_cast<int32_t>(static_cast<uint32_t>(LoadLittle(bytes, 4)));
  *nameLength = static_cast<int32_t>(static_cast<uint32_t>(LoadLittle(bytes + 4, 4)));
  *version = static_cast<int32_t>(static_cast<uint32_t>(LoadLittle(bytes + 8, 4)));
}

// Gives an empty string on success, else what is wrong. After a failure info may be filled in part
// and must not be used.
std::string ReadPayloadHeader(FILE* stream, PayloadInfo* info) {
  if (stream == nullptr) return "the file cannot be opened";
  if (SeekStream(stream, 0, SEEK_END) != 0) return "the file cannot be read";
  const int64_t fileSize = PayloadEnd(stream, TellStream(stream));
  // Kept for PayloadArchiveStart, which counts back from it.
  info->end = fileSize;
  if (fileSize < kPayloadTrailerBytes) return "the file is too short to hold a payload";

  unsigned char trailer[kPayloadTrailerBytes];
  if (!ReadField(stream, fileSize, kPayloadTrailerBytes, trailer, sizeof trailer)) {
    return "the payload trailer cannot be read";
  }
  DecodePayloadTrailer(trailer, &info->runtimeSize, &info->jarSize);
  const uint64_t size = static_cast<uint64_t>(fileSize);
  // Each term is bounded before it is added, so the sums cannot wrap.
  if (info->jarSize > size || info->runtimeSize > size ||
      kPayloadFixedBytes + info->jarSize + info->runtimeSize > size) {
    return "the archive sizes reach past the start of the file";
  }
  const int64_t archives = static_cast<int64_t>(info->jarSize + info->runtimeSize);

  unsigned char integers[kPayloadHeaderIntegerBytes];
  if (!ReadField(stream, fileSize, kPayloadFixedBytes + archives, integers, sizeof integers)) {
    return "the payload header cannot be read";
  }
  int32_t nameLength = 0;
  int32_t classLength = 0;
  DecodePayloadHeaderIntegers(integers, &classLength, &nameLength, &info->version);
  if (nameLength < 0 || classLength < 0) return "a name length is negative";
  // Summed in 64 bits, where two lengths below 2^31 cannot overflow.
  const int64_t total = kPayloadFixedBytes + archives + nameLength + classLength;
  if (total > fileSize) return "the names reach past the start of the file";
  // A launcher with nothing appended reads zero bytes as lengths: no name at all.
  if (nameLength == 0) return "the application name is empty";
  if (classLength == 0) return "the main class name is empty";

  // The application name lies directly before the integers and the class name before that, so the
  // class name starts at the full total.
  if (!ReadName(stream, fileSize, kPayloadFixedBytes + archives + nameLength, nameLength, &info->applicationName) ||
      !ReadName(stream, fileSize, total, classLength, &info->mainClassName)) {
    return "the names cannot be read";
  }
  // Asked again because a name of nonzero length that begins with a zero byte reads as empty.
  if (info->applicationName.empty()) return "the application name is empty";
  if (info->mainClassName.empty()) return "the main class name is empty";
  return "";
}

// With the end at 10000, a 16-byte trailer, a jar of 1000 bytes and a runtime of 5000, the jar
// starts at 8984 and the runtime at 3984. The arithmetic is unsigned and would wrap with sizes
// that ReadPayloadHeader has not checked.
uint64_t PayloadArchiveStart(const PayloadInfo& info, PayloadArchive archive) {
  const uint64_t jarStart = static_cast<uint64_t>(info.end) - kPayloadTrailerBytes - info.jarSize;
  return archive == PayloadArchive::kJar ? jarStart : jarStart - info.runtimeSize;
}

uint64_t PayloadArchiveSize(const PayloadInfo& info, PayloadArchive archive) {
  return archive == PayloadArchive::kJar ? info.jarSize : info.runtimeSize;
}

// The caller closes the handle with unzClose and keeps the slice alive until then; the handle is
// null when the archive cannot be opened.
unzFile OpenPayloadArchive(const std::string& path, const PayloadInfo& info, PayloadArchive archive,
                           ArchiveSlice* slice) {
  slice->start = PayloadArchiveStart(info, archive);
  slice->length = PayloadArchiveSize(info, archive);
  zlib_filefunc64_def functions;
  FillArchiveSliceFunctions(slice, &functions);
  return unzOpen2_64(path.c_str(), &functions);
}

unzFile OpenPayloadArchive(FILE* packed, const PayloadInfo& info, PayloadArchive archive, ArchiveSlice* slice) {
  if (packed == nullptr) return nullptr;
  // Set before the call below, which fills in only the slice's start and length and leaves this as
  // it is.
  slice->borrowed = packed;
  // minizip wants a name; the borrowed file is what is read.
  return OpenPayloadArchive(std::string("payload"), info, archive, slice);
}


