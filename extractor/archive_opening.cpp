// Opening an archive: the library's own open, after the end record was checked against the
// file, since the library reads fields that lie past the end of a cut-off file as zeros and
// takes a record at offset 0 for none at all.
#include <memory>

#include "byte_order.h"
#include "extractor.h"
#include "platform.h"

namespace {

enum class EndRecord { kNotFound, kSound, kEmpty, kDamaged };

// Walks the central directory that ends where the end record begins, record by record: it must
// hold exactly the entries the end record counts, in exactly the bytes it gives. An archive
// whose end record undercounts would otherwise extract only its first entries and pass as whole.
bool CentralDirectoryAgrees(const zlib_filefunc64_def& functions, voidpf file, ZPOS64_T directoryStart,
                            uint64_t directorySize, uint64_t entries, std::string* problem) {
  constexpr uint64_t kRecordBytes = 46;
  uint64_t at = 0;
  uint64_t count = 0;
  unsigned char record[kRecordBytes];
  while (at < directorySize) {
    if (directorySize - at < kRecordBytes ||
        functions.zseek64_file(functions.opaque, file, directoryStart + at, ZLIB_FILEFUNC_SEEK_SET) != 0 ||
        functions.zread_file(functions.opaque, file, record, kRecordBytes) != kRecordBytes ||
        LoadLittle(record, 4) != 0x02014B50) {
      *problem = "its central directory holds something that is no entry";
      return false;
    }
    at += kRecordBytes + LoadLittle(record + 28, 2) + LoadLittle(record + 30, 2) + LoadLittle(record + 32, 2);
    ++count;
  }
  if (at != directorySize || count != entries) {
    *problem = "its end record counts " + std::to_string(entries) + " entries in " + std::to_string(directorySize) +
               " bytes, but its central directory holds " + std::to_string(count) + " entries in " +
               std::to_string(at) + " bytes";
    return false;
  }
  return true;
}

// Finds the end record of the central directory as the library does (the last signature in
// the file's last 64 KiB) and checks it against the file.
EndRecord CheckEndRecord(const std::string& name, const zlib_filefunc64_def& functions, bool thorough,
                         std::string* problem) {
  voidpf file =
      functions.zopen64_file(functions.opaque, name.c_str(), ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  if (file == nullptr) return EndRecord::kNotFound;
  EndRecord result = EndRecord::kNotFound;
  if (functions.zseek64_file(functions.opaque, file, 0, ZLIB_FILEFUNC_SEEK_END) == 0) {
    const ZPOS64_T size = functions.ztell64_file(functions.opaque, file);
    constexpr ZPOS64_T kSearched = 0xFFFF + 22;
    const ZPOS64_T start = size > kSearched ? size - kSearched : 0;
    const std::size_t length = static_cast<std::size_t>(size - start);
    std::unique_ptr<unsigned char[]> tail(new unsigned char[length + 1]);
    if (length > 0 && functions.zseek64_file(functions.opaque, file, start, ZLIB_FILEFUNC_SEEK_SET) == 0 &&
        functions.zread_file(functions.opaque, file, tail.get(), static_cast<uLong>(length)) == length) {
      for (std::size_t at = length >= 4 ? length - 4 + 1 : 0; at-- > 0;) {
        if (tail[at] != 'P' || tail[at + 1] != 'K' || tail[at + 2] != 5 || tail[at + 3] != 6) continue;
        const std::size_t left = length - at;
        if (left < 22 || left < 22 + LoadLittle(&tail[at + 20], 2)) {
          *problem = "the end of its central directory is cut off";
          result = EndRecord::kDamaged;
          break;
        }
        const uint64_t entries = LoadLittle(&tail[at + 10], 2);
        const uint64_t directorySize = LoadLittle(&tail[at + 12], 4);
        const bool zip64 = entries == 0xFFFF || directorySize == 0xFFFFFFFF || LoadLittle(&tail[at + 16], 4) == 0xFFFFFFFF;
        result = EndRecord::kSound;
        if (zip64) break;  // the library checks the zip64 record itself
        if (directorySize > start + at) {
          *problem = "its central directory reaches before the start of the file";
          result = EndRecord::kDamaged;
        } else if (entries * 46 > directorySize) {
          *problem = "its central directory is too short for the entries it counts";
          result = EndRecord::kDamaged;
        } else if (entries == 0 && directorySize != 0) {
          *problem = "its end record counts no entries in a central directory of " + std::to_string(directorySize) +
                     " bytes";
          result = EndRecord::kDamaged;
        } else if (thorough && !CentralDirectoryAgrees(functions, file, start + at - directorySize, directorySize,
                                                        entries, problem)) {
          result = EndRecord::kDamaged;
        } else if (entries == 0) {
          result = EndRecord::kEmpty;
        }
        break;
      }
    }
  }
  functions.zclose_file(functions.opaque, file);
  return result;
}

}  // namespace

unzFile OpenCheckedArchive(const std::string& name, bool* empty, std::string* problem, bool wholeDirectory) {
  zlib_filefunc64_def functions;
  FillArchiveFileFunctions(&functions);
  unzFile archive = unzOpen2_64(name.c_str(), &functions);
  const EndRecord end = CheckEndRecord(name, functions, wholeDirectory, problem);
  if (archive != nullptr && end == EndRecord::kDamaged) {
    unzClose(archive);
    archive = nullptr;
  }
  *empty = archive == nullptr && end == EndRecord::kEmpty;
  return archive;
}
