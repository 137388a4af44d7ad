#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extractor.h"
#include "platform.h"

namespace {

constexpr int kNameBufferSize = 256;
constexpr int kDataBufferSize = 256 * 1024;
constexpr uLong kBzip2Method = 12;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

ExtractionProgress gProgress = nullptr;
void* gProgressContext = nullptr;
uint64_t gProgressDone = 0;
uint64_t gProgressTotal = 0;

// Asks whether to replace an existing output file; the answer is one of Y, N, A. Without an
// answer on standard input the process ends with status 1.
char AskOverwrite(const char* outputName) {
  char answer[128];
  char c = 0;
  do {
    std::printf("The file %s exists. Overwrite ? [y]es, [n]o, [A]ll: ", outputName);
    std::fflush(stdout);
    if (std::scanf("%1s", answer) != 1) {
      std::fflush(stdout);
      std::exit(1);
    }
    c = answer[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  } while (c != 'Y' && c != 'N' && c != 'A');
  return c;
}

}  // namespace

bool IsUnsafeEntryName(const char* name) {
  if (IsSeparator(name[0])) return true;
  if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return true;
  for (const char* part = name; *part != '\0';) {
    const char* end = part;
    while (*end != '\0' && !IsSeparator(*end)) ++end;
    if (end - part == 2 && part[0] == '.' && part[1] == '.') return true;
    part = *end != '\0' ? end + 1 : end;
  }
  return false;
}

void MakeDirectoryPath(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length == 0) return;
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) {
    std::printf("Error allocating memory\n");
    return;
  }
  std::memcpy(copy, path, length + 1);
  if (copy[length - 1] == '/') copy[length - 1] = '\0';
  if (MakeDirectory(copy) == 0) {
    std::free(copy);
    return;
  }
  // Create each prefix from the shortest on; the walk starts at the second character so a
  // leading separator never gives an empty prefix.
  char* p = copy + 1;
  while (true) {
    while (*p != '\0' && *p != '\\' && *p != '/') ++p;
    const char kept = *p;
    *p = '\0';
    if (MakeDirectory(copy) == -1 && errno == ENOENT) {
      std::printf("couldn't create directory %s\n", copy);
      std::free(copy);
      return;
    }
    if (kept == '\0') break;
    *p = kept;
    ++p;
  }
  std::free(copy);
}

void SetExtractionProgress(ExtractionProgress progress, void* context) {
  gProgress = progress;
  gProgressContext = context;
}

bool IsValidDosDate(uint32_t dosDate) {
  const uint32_t month = (dosDate >> 21) & 0x0F;
  const uint32_t day = (dosDate >> 16) & 0x1F;
  const uint32_t hour = (dosDate >> 11) & 0x1F;
  const uint32_t minute = (dosDate >> 5) & 0x3F;
  const uint32_t twoSeconds = dosDate & 0x1F;
  return month >= 1 && month <= 12 && day >= 1 && hour < 24 && minute < 60 && twoSeconds < 30;
}

int ExtractCurrentEntry(unzFile archive, int* withoutPaths, int* overwrite, const char* password,
                        EntryOutcome* outcome, DataSpans* spans) {
  *outcome = EntryOutcome::kNotWritten;
  char name[kNameBufferSize];
  unz_file_info64 info;
  int status = unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0);
  if (status != UNZ_OK) {
    std::printf("error %d with zipfile in unzGetCurrentFileInfo\n", status);
    return status;
  }
  // A name that does not fit the buffer arrives without its terminator; never read past it.
  if (info.size_filename >= kNameBufferSize) {
    std::printf("skipping entry %.*s...: its name is 256 bytes or longer\n", kNameBufferSize - 1, name);
    return UNZ_OK;
  }
  if (IsUnsafeEntryName(name)) {
    std::printf("skipping entry %s: it would be written outside the directory being extracted into\n", name);
    return UNZ_OK;
  }

  char* buffer = static_cast<char*>(std::malloc(kDataBufferSize));
  if (buffer == nullptr) {
    std::printf("Error allocating memory\n");
    return UNZ_INTERNALERROR;
  }
  char* withoutPath = name;
  for (char* p = name; *p != '\0'; ++p) {
    if (IsSeparator(*p)) withoutPath = p + 1;
  }

  if (*withoutPath == '\0') {
    *outcome = EntryOutcome::kWritten;
    if (*withoutPaths == 0) {
      std::printf("creating directory: %s\n", name);
      // Its parents too, when the archive does not list them.
      if (MakeDirectory(name) != 0 && !IsDirectoryPath(name)) {
        MakeDirectoryPath(name);
        if (!IsDirectoryPath(name)) {
          std::printf("error creating directory %s\n", name);
          *outcome = EntryOutcome::kNotWritten;
        }
      }
    }
    std::free(buffer);
    return UNZ_OK;
  }
  // Without decryption the data would be taken for the file: a stored entry would leave its
  // ciphertext as if it were the content.
  if ((info.flag & 1) != 0 && password == nullptr) {
    std::printf("skipping entry %s: it is encrypted, and this extractor cannot decrypt\n", name);
    std::free(buffer);
    return UNZ_OK;
  }

  const char* outputName = *withoutPaths == 0 ? name : withoutPath;
  status = unzOpenCurrentFilePassword(archive, password);
  if (status != UNZ_OK) {
    std::printf("error %d with zipfile in unzOpenCurrentFilePassword\n", status);
    unzCloseCurrentFile(archive);
    std::free(buffer);
    return status;
  }

  if (spans != nullptr && info.compressed_size > 0) {
    const uint64_t start = unzGetCurrentFileZStreamPos64(archive);
    const uint64_t end = start + info.compressed_size;
    for (const auto& taken : spans->taken) {
      if (start < taken.second && taken.first < end) {
        std::printf("error %d with zipfile: the data of %s overlaps another entry's, as in a zip bomb\n",
                    UNZ_BADZIPFILE, name);
        unzCloseCurrentFile(archive);
        std::free(buffer);
        return UNZ_BADZIPFILE;
      }
    }
    spans->taken.emplace_back(start, end);
  }

  int result = UNZ_OK;
  bool skip = false;
  if (*overwrite == 0) {
    // (A directory opens for reading natively; it is no file to replace.)
    FILE* existing = OpenFile(outputName, "rb");
    if (existing != nullptr) std::fclose(existing);
    if (existing != nullptr && !IsDirectoryPath(outputName)) {
      const char answer = AskOverwrite(outputName);
      if (answer == 'A') *overwrite = 1;
      if (answer == 'N') {
        skip = true;
        *outcome = EntryOutcome::kSkippedByUser;
      }
    }
  }

  bool truncated = false;
  if (!skip) {
    FILE* out = OpenFile(outputName, "wb");
    if (out == nullptr && *withoutPaths == 0 && withoutPath != name) {
      const char separator = withoutPath[-1];
      withoutPath[-1] = '\0';
      MakeDirectoryPath(name);
      withoutPath[-1] = separator;
      out = OpenFile(outputName, "wb");
    }
    if (out == nullptr) {
      std::printf("error opening %s\n", outputName);
    } else {
      // The data buffer is the write block: one system write per block.
      std::setvbuf(out, nullptr, _IONBF, 0);
      std::printf(" extracting: %s\n", outputName);
      uint64_t total = 0;
      while (true) {
        const int count = unzReadCurrentFile(archive, buffer, kDataBufferSize);
        if (count < 0) {
          std::printf("error %d with zipfile in unzReadCurrentFile\n", count);
          result = count;
          break;
        }
        if (count == 0) break;
        if (std::fwrite(buffer, static_cast<std::size_t>(count), 1, out) != 1) {
          std::printf("error in writing extracted file\n");
          result = UNZ_ERRNO;
          break;
        }
        total += static_cast<uint64_t>(count);
        if (gProgress != nullptr) {
          gProgressDone += static_cast<uint64_t>(count);
          gProgress(gProgressContext, gProgressDone, gProgressTotal);
        }
      }
      // The library checks the CRC only once the declared size is reached; data that ends
      // before it is as damaged as data that fails the check. (Method 12 arrives as its
      // stored bytes, whose count says nothing about the declared size.)
      truncated = result == UNZ_OK && info.compression_method != kBzip2Method && total != info.uncompressed_size;
      if (std::fclose(out) != 0 && result == UNZ_OK) {
        std::printf("error in writing extracted file\n");
        result = UNZ_ERRNO;
      }
      if (result == UNZ_OK) {
        ApplyEntryExecutable(outputName, static_cast<uint32_t>(info.version), static_cast<uint32_t>(info.external_fa));
        if (IsValidDosDate(static_cast<uint32_t>(info.dosDate))) {
          SetFileTimesFromDos(outputName, static_cast<uint32_t>(info.dosDate));
        }
        *outcome = EntryOutcome::kWritten;
      }
    }
  }

  if (result == UNZ_OK) {
    const int closed = unzCloseCurrentFile(archive);
    if (closed != UNZ_OK) std::printf("error %d with zipfile in unzCloseCurrentFile\n", closed);
    result = closed;
    if (result == UNZ_OK && truncated) {
      std::printf("error %d: the data of %s ends before the size its entry declares\n", UNZ_BADZIPFILE,
                  outputName);
      result = UNZ_BADZIPFILE;
    }
  } else {
    unzCloseCurrentFile(archive);
  }
  if (result != UNZ_OK) *outcome = EntryOutcome::kNotWritten;
  std::free(buffer);
  return result;
}

int ExtractAllEntries(unzFile archive, int withoutPaths, int overwrite, const char* password) {
  unz_global_info64 global;
  const int status = unzGetGlobalInfo64(archive, &global);
  if (status != UNZ_OK) {
    std::printf("error %d with zipfile in unzGetGlobalInfo \n", status);
    return 1;
  }
  if (gProgress != nullptr) {
    // The total for the progress: what the directory declares, read before anything is written.
    gProgressDone = 0;
    gProgressTotal = 0;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
      unz_file_info64 info;
      if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
      gProgressTotal += info.uncompressed_size;
    }
    unzGoToFirstFile(archive);
  }
  bool allWritten = true;
  DataSpans spans;
  for (ZPOS64_T k = 0; k < global.number_entry; ++k) {
    EntryOutcome outcome;
    if (ExtractCurrentEntry(archive, &withoutPaths, &overwrite, password, &outcome, &spans) != UNZ_OK) return 1;
    allWritten = allWritten && outcome != EntryOutcome::kNotWritten;
    if (k + 1 < global.number_entry) {
      const int next = unzGoToNextFile(archive);
      if (next != UNZ_OK) {
        std::printf("error %d with zipfile in unzGoToNextFile\n", next);
        return 1;
      }
    }
  }
  return allWritten ? 0 : 1;
}

int ExtractNamedEntry(unzFile archive, const char* entryName, int withoutPaths, int overwrite,
                      const char* password) {
  constexpr int kCaseInsensitive = 2;
  unz_global_info64 global;
  // A first directory entry that cannot be read leaves the library with no current entry,
  // which its search would report as "not found".
  if (unzGetGlobalInfo64(archive, &global) == UNZ_OK && global.number_entry > 0) {
    const int first = unzGoToFirstFile(archive);
    if (first != UNZ_OK) {
      std::printf("error %d with zipfile in unzGoToFirstFile\n", first);
      return 1;
    }
  }
  const int located = unzLocateFile(archive, entryName, kCaseInsensitive);
  if (located == UNZ_END_OF_LIST_OF_FILE || located == UNZ_PARAMERROR) {
    std::printf("file %s not found in the zipfile\n", entryName);
    return 2;
  }
  if (located != UNZ_OK) {
    // The search met a damaged directory: that is no answer that the entry is missing.
    std::printf("error %d with zipfile in unzLocateFile\n", located);
    return 1;
  }
  int withoutPathsCopy = withoutPaths;
  int overwriteCopy = overwrite;
  EntryOutcome outcome;
  const int status = ExtractCurrentEntry(archive, &withoutPathsCopy, &overwriteCopy, password, &outcome);
  return status == UNZ_OK && outcome != EntryOutcome::kNotWritten ? 0 : 1;
}
