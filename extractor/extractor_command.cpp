#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

  unzFile archive = unzOpen2_64(request.archiveName, &functions);
  if (archive == nullptr) {
    std::strcat(nameCopy, ".zip");
    archive = unzOpen2_64(nameCopy, &functions);
  }
  if (archive == nullptr) {
    std::printf("Cannot open %s or %s.zip\n", request.archiveName, request.archiveName);
    return 1;
  }
  std::printf("%s opened\n", nameCopy);

  int result;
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
