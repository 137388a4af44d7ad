#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>

#include "extractor.h"
#include "platform.h"

namespace {

constexpr std::size_t kNameCopySize = 256 + 16;

struct ExtractionRequest {
  const char* archiveName = nullptr;
  const char* entryName = nullptr;
  int listing = 0;
  int withoutPaths = 0;
  int overwrite = 0;
  int targetFlag = 0;
  const char* targetDirectory = nullptr;
  const char* password = nullptr;
};

ExtractionRequest ReadRequest(int count, const char* const* elements) {
  ExtractionRequest request;
  for (int i = 1; i < count; ++i) {
    const char* element = elements[i];
    if (element[0] == '-') {
      for (const char* letter = element + 1; *letter != '\0'; ++letter) {
        const int c = std::tolower(static_cast<unsigned char>(*letter));
        if (c == 'l' || c == 'v') request.listing = 1;
        if (c == 'e') request.withoutPaths = 1;
        if (c == 'o') request.overwrite = 1;
        if (c == 'd') {
          // The directory element is not consumed: the scan reads it again as an element.
          request.targetFlag = 1;
          request.targetDirectory = i + 1 < count ? elements[i + 1] : nullptr;
        }
        if (c == 'p' && i + 1 < count) request.password = elements[++i];
      }
    } else if (request.archiveName == nullptr) {
      request.archiveName = element;
    } else if (request.entryName == nullptr && request.targetFlag == 0) {
      request.entryName = element;
    }
  }
  return request;
}

enum class EndRecord { kNotFound, kSound, kEmpty, kDamaged };

uint32_t Little(const unsigned char* bytes, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Finds the end record of the central directory as the library does (the last signature in
// the file's last 64 KiB) and checks it against the file: the library reads fields that lie
// past the end of a cut-off file as zeros, and takes a record at offset 0 for none at all.
EndRecord CheckEndRecord(const char* name, const zlib_filefunc64_def& functions, std::string* problem) {
  voidpf file = functions.zopen64_file(functions.opaque, name, ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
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
        if (left < 22 || left < 22 + Little(&tail[at + 20], 2)) {
          *problem = "the end of its central directory is cut off";
          result = EndRecord::kDamaged;
          break;
        }
        const uint32_t entries = Little(&tail[at + 10], 2);
        const uint32_t directorySize = Little(&tail[at + 12], 4);
        const bool zip64 = entries == 0xFFFF || directorySize == 0xFFFFFFFF || Little(&tail[at + 16], 4) == 0xFFFFFFFF;
        result = EndRecord::kSound;
        if (zip64) break;  // the library checks the zip64 record itself
        if (directorySize > start + at) {
          *problem = "its central directory reaches before the start of the file";
          result = EndRecord::kDamaged;
        } else if (uint64_t{entries} * 46 > directorySize) {
          *problem = "its central directory is too short for the entries it counts";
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

// Opens the archive; an archive without entries (which the library cannot open when its end
// record is all the file holds) gives no handle and empty set. False when it cannot be
// opened, with what is wrong when it is damaged.
bool OpenArchiveChecked(const char* name, const zlib_filefunc64_def& functions, unzFile* archive, bool* empty,
                        std::string* problem) {
  *archive = unzOpen2_64(name, const_cast<zlib_filefunc64_def*>(&functions));
  const EndRecord end = CheckEndRecord(name, functions, problem);
  if (*archive != nullptr && end == EndRecord::kDamaged) {
    unzClose(*archive);
    *archive = nullptr;
  }
  *empty = *archive == nullptr && end == EndRecord::kEmpty;
  return *archive != nullptr || *empty;
}

}  // namespace

int RunExtractor(int count, const char* const* elements) {
  std::printf("carton extractor 1.0.0.1, unzips with minizip\n");
  std::printf("extracts an archive (or one entry of it) below the current directory; -l lists it\n\n");

  const ExtractionRequest request = ReadRequest(count, elements);
  if (request.archiveName == nullptr) {
    std::printf("Cannot open %s or %s.zip\n", "(null)", "(null)");
    return 1;
  }
  if (request.targetFlag != 0 && request.targetDirectory == nullptr && request.listing == 0) {
    std::printf("Error: -d must be followed by the directory to extract into\n");
    return 1;
  }

  char nameCopy[kNameCopySize] = {};
  std::strncpy(nameCopy, request.archiveName, 255);
  zlib_filefunc64_def functions;
  FillArchiveFileFunctions(&functions);

  unzFile archive = nullptr;
  bool empty = false;
  std::string damage;
  if (!OpenArchiveChecked(request.archiveName, functions, &archive, &empty, &damage) && damage.empty()) {
    std::strcat(nameCopy, ".zip");
    OpenArchiveChecked(nameCopy, functions, &archive, &empty, &damage);
  }
  if (archive == nullptr && !empty) {
    if (!damage.empty()) {
      std::printf("%s is damaged: %s\n", nameCopy, damage.c_str());
    } else {
      std::printf("Cannot open %s or %s.zip\n", request.archiveName, request.archiveName);
    }
    return 1;
  }
  std::printf("%s opened\n", nameCopy);

  int result;
  if (empty) {
    // Nothing to list but the header, nothing to extract, no entry to find.
    if (request.listing != 0) {
      PrintListingHeader();
      return 0;
    }
    if (request.entryName != nullptr) {
      std::printf("file %s not found in the zipfile\n", request.entryName);
      return 2;
    }
    return 0;
  }
  if (request.listing != 0) {
    result = ListArchive(archive);
  } else {
    if (request.targetFlag != 0 && !ChangeDirectory(request.targetDirectory)) {
      std::printf("Error changing into %s, aborting\n", request.targetDirectory);
      std::fflush(stdout);
      std::exit(-1);
    }
    if (request.entryName == nullptr) {
      result = ExtractAllEntries(archive, request.withoutPaths, request.overwrite, request.password);
    } else {
      result = ExtractNamedEntry(archive, request.entryName, request.withoutPaths, request.overwrite,
                                 request.password);
    }
  }
  unzClose(archive);
  return result;
}

int CheckArchiveEntry(const char* archiveName, const char* entryName) {
  zlib_filefunc64_def functions;
  FillArchiveFileFunctions(&functions);
  unzFile archive = unzOpen2_64(archiveName, &functions);
  if (archive == nullptr) return 1;
  constexpr int kCaseInsensitive = 2;
  int result = 2;
  if (unzLocateFile(archive, entryName, kCaseInsensitive) == UNZ_OK) {
    result = 1;
    if (unzOpenCurrentFile(archive) == UNZ_OK) {
      char buffer[16384];
      int count;
      while ((count = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0) {
      }
      const int closed = unzCloseCurrentFile(archive);
      if (count == 0 && closed == UNZ_OK) result = 0;
    }
  }
  unzClose(archive);
  return result;
}
