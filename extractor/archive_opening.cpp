// Opening an archive: the library's own open, after the end record was checked against the
// file, since the library reads fields that lie past the end of a cut-off file as zeros and
// takes a record at offset 0 for none at all.
#include <memory>

#include "byte_order.h"
#include "extractor.h"
#include "platform.h"

namespace {

enum class EndRecord { kNotFound, kSound, kEmpty, kDamaged };

// What the end record says of the central directory, with the directory's place in the file:
// it ends where the end record begins, whatever the archive's offsets say (a jar may follow
// other bytes).
struct Directory {
  ZPOS64_T start = 0;
  uint64_t size = 0;
  uint64_t entries = 0;
  bool zip64 = false;  // its figures are in the large-archive record, which the library checks
};

constexpr uint64_t kRecordBytes = 46;

// One central directory record's fixed part at a place inside the directory: false when it is
// no record or does not fit. *recordBytes is the whole record's length, *nameLength its name's.
bool ReadDirectoryRecord(const zlib_filefunc64_def& functions, voidpf file, const Directory& directory, uint64_t at,
                         uint64_t* recordBytes, uint64_t* nameLength) {
  unsigned char record[kRecordBytes];
  if (directory.size - at < kRecordBytes ||
      functions.zseek64_file(functions.opaque, file, directory.start + at, ZLIB_FILEFUNC_SEEK_SET) != 0 ||
      functions.zread_file(functions.opaque, file, record, kRecordBytes) != kRecordBytes ||
      LoadLittle(record, 4) != 0x02014B50) {
    return false;
  }
  *nameLength = LoadLittle(record + 28, 2);
  *recordBytes = kRecordBytes + *nameLength + LoadLittle(record + 30, 2) + LoadLittle(record + 32, 2);
  return true;
}

// Walks the central directory record by record: it must hold exactly the entries the end
// record counts, in exactly the bytes it gives. An archive whose end record undercounts would
// otherwise extract only its first entries and pass as whole.
bool CentralDirectoryAgrees(const zlib_filefunc64_def& functions, voidpf file, const Directory& directory,
                            std::string* problem) {
  uint64_t at = 0;
  uint64_t count = 0;
  while (at < directory.size) {
    uint64_t recordBytes, nameLength;
    if (!ReadDirectoryRecord(functions, file, directory, at, &recordBytes, &nameLength)) {
      *problem = "its central directory holds something that is no entry";
      return false;
    }
    at += recordBytes;
    ++count;
  }
  if (at != directory.size || count != directory.entries) {
    *problem = "its end record counts " + std::to_string(directory.entries) + " entries in " +
               std::to_string(directory.size) + " bytes, but its central directory holds " + std::to_string(count) +
               " entries in " + std::to_string(at) + " bytes";
    return false;
  }
  return true;
}

// Finds the end record of the central directory as the library does (the last signature in
// the file's last 64 KiB) and checks it against the file.
EndRecord FindEndRecord(const zlib_filefunc64_def& functions, voidpf file, Directory* directory, std::string* problem) {
  if (functions.zseek64_file(functions.opaque, file, 0, ZLIB_FILEFUNC_SEEK_END) != 0) return EndRecord::kNotFound;
  const ZPOS64_T size = functions.ztell64_file(functions.opaque, file);
  constexpr ZPOS64_T kSearched = 0xFFFF + 22;
  const ZPOS64_T start = size > kSearched ? size - kSearched : 0;
  const std::size_t length = static_cast<std::size_t>(size - start);
  std::unique_ptr<unsigned char[]> tail(new unsigned char[length + 1]);
  if (length == 0 || functions.zseek64_file(functions.opaque, file, start, ZLIB_FILEFUNC_SEEK_SET) != 0 ||
      functions.zread_file(functions.opaque, file, tail.get(), static_cast<uLong>(length)) != length) {
    return EndRecord::kNotFound;
  }
  for (std::size_t at = length >= 4 ? length - 4 + 1 : 0; at-- > 0;) {
    if (tail[at] != 'P' || tail[at + 1] != 'K' || tail[at + 2] != 5 || tail[at + 3] != 6) continue;
    const std::size_t left = length - at;
    if (left < 22 || left < 22 + LoadLittle(&tail[at + 20], 2)) {
      *problem = "the end of its central directory is cut off";
      return EndRecord::kDamaged;
    }
    directory->entries = LoadLittle(&tail[at + 10], 2);
    directory->size = LoadLittle(&tail[at + 12], 4);
    directory->zip64 = directory->entries == 0xFFFF || directory->size == 0xFFFFFFFF ||
                       LoadLittle(&tail[at + 16], 4) == 0xFFFFFFFF;
    if (directory->zip64) return EndRecord::kSound;
    if (directory->size > start + at) {
      *problem = "its central directory reaches before the start of the file";
      return EndRecord::kDamaged;
    }
    directory->start = start + at - directory->size;
    if (directory->entries * kRecordBytes > directory->size) {
      *problem = "its central directory is too short for the entries it counts";
      return EndRecord::kDamaged;
    }
    if (directory->entries == 0 && directory->size != 0) {
      *problem = "its end record counts no entries in a central directory of " + std::to_string(directory->size) +
                 " bytes";
      return EndRecord::kDamaged;
    }
    return directory->entries == 0 ? EndRecord::kEmpty : EndRecord::kSound;
  }
  return EndRecord::kNotFound;
}

EndRecord CheckEndRecord(const std::string& name, const zlib_filefunc64_def& functions, bool thorough,
                         std::string* problem) {
  voidpf file =
      functions.zopen64_file(functions.opaque, name.c_str(), ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  if (file == nullptr) return EndRecord::kNotFound;
  Directory directory;
  EndRecord result = FindEndRecord(functions, file, &directory, problem);
  if (result == EndRecord::kSound && thorough && !directory.zip64 &&
      !CentralDirectoryAgrees(functions, file, directory, problem)) {
    result = EndRecord::kDamaged;
  }
  functions.zclose_file(functions.opaque, file);
  return result;
}

bool SameNameWithoutCase(const std::string& wanted, const char* name, std::size_t length) {
  if (wanted.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    char a = wanted[i], b = name[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 0x20);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 0x20);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

int LocateArchiveEntry(unzFile archive, const std::string& archiveName, const std::string& entry) {
  constexpr int kCaseInsensitive = 2;
  unz_global_info64 global;
  int status = unzGetGlobalInfo64(archive, &global);
  if (status != UNZ_OK) return status;
  if (global.number_entry == 0) return UNZ_END_OF_LIST_OF_FILE;
  // A first record that cannot be read leaves the library with no current entry, which its
  // search would report as "not found".
  if ((status = unzGoToFirstFile(archive)) != UNZ_OK) return status;
  const ZPOS64_T firstRecord = unzGetOffset64(archive);

  zlib_filefunc64_def functions;
  FillArchiveFileFunctions(&functions);
  voidpf file = functions.zopen64_file(functions.opaque, archiveName.c_str(),
                                       ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  if (file == nullptr) return unzLocateFile(archive, entry.c_str(), kCaseInsensitive);
  Directory directory;
  std::string problem;
  if (FindEndRecord(functions, file, &directory, &problem) != EndRecord::kSound || directory.zip64 ||
      directory.entries != global.number_entry) {
    functions.zclose_file(functions.opaque, file);
    return unzLocateFile(archive, entry.c_str(), kCaseInsensitive);
  }
  // The library's search, record by record in directory order and the first name that matches
  // without regard to ASCII case, but reading each record in two calls rather than a byte at a
  // time: for a jar of many thousand entries that is most of a start's cost.
  status = UNZ_END_OF_LIST_OF_FILE;
  uint64_t at = 0;
  std::string name;
  for (uint64_t k = 0; k < directory.entries; ++k) {
    uint64_t recordBytes, nameLength;
    if (!ReadDirectoryRecord(functions, file, directory, at, &recordBytes, &nameLength)) {
      status = UNZ_BADZIPFILE;
      break;
    }
    if (nameLength == entry.size()) {
      name.resize(static_cast<std::size_t>(nameLength));
      if (functions.zread_file(functions.opaque, file, &name[0], static_cast<uLong>(nameLength)) != nameLength) {
        status = UNZ_BADZIPFILE;
        break;
      }
      if (SameNameWithoutCase(entry, name.data(), name.size())) {
        status = unzSetOffset64(archive, firstRecord + at);
        break;
      }
    }
    at += recordBytes;
  }
  functions.zclose_file(functions.opaque, file);
  return status;
}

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
