/*
 * Prints an opened zip archive as a table, one row for each entry of its central directory, using
 * minizip's cursor. ListArchive asks for the entry count, prints the header, then reads the
 * current entry and steps to the next until the count is reached or a call fails. It takes the
 * cursor where it stands, so the archive must be at its first entry, and closing it stays with the
 * caller.
 */
#include <cstdio>
#include <cstring>

#include "extractor.h"

// Right-aligns the number in eight columns without a printf format for 64 bits. The buffer holds
// 20 digits, as many as UINT64_MAX has. For 1234, first stops at 16, leaving four digits and four
// blanks; a number over eight digits widens the row.
void PrintSizeField(uint64_t value) {
  char digits[21];
  digits[20] = '\0';
  for (int i = 19; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  // Stopping at 19 keeps the last digit, so that 0 prints as "0".
  int first = 0;
  while (first < 19 && digits[first] == '0') ++first;
  for (int missing = 8 - (20 - first); missing > 0; --missing) std::printf(" ");
  std::printf("%s", digits + first);
}

void PrintListingHeader() {
  std::printf("  Length  Method     Size Ratio   Date    Time   CRC-32     Name\n");
  std::printf("  ------  ------     ---- -----   ----    ----   ------     ----\n");
}

int ListArchive(unzFile archive) {
  unz_global_info64 global;
  const int status = unzGetGlobalInfo64(archive, &global);
  if (status != UNZ_OK) {
    std::printf("error %d with zipfile in unzGetGlobalInfo \n", status);
    global.number_entry = 0;
  }
  PrintListingHeader();
  int result = 0;
  for (ZPOS64_T k = 0; k < global.number_entry; ++k) {
    char name[256];
    unz_file_info64 info;
    int err = unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    if (err != UNZ_OK) {
      std::printf("error %d with zipfile in unzGetCurrentFileInfo\n", err);
      result = 1;  // a damaged directory is no success
      break;
    }
    // The compressed share, not the saving: 250 bytes out of 1000 give 25%. The test avoids a
    // division by zero for directories and empty files.
    const uint64_t ratio = info.uncompressed_size > 0 ? info.compressed_size * 100 / info.uncompressed_size : 0;
    // Bit 0 of the flags marks an encrypted entry.
    const char mark = (info.flag & 1) != 0 ? '*' : ' ';
    const char* method = "Unkn. ";
    if (info.compression_method == 0) {
      method = "Stored";
    } else if (info.compression_method == 8) {
      // Bits 1 and 2 tell how hard deflate worked: 0 is normal, 1 maximum, and both 2 (fast) and 3
      // (super fast) show as F.
      const uLong level = (info.flag >> 1) & 3;
      method = level == 0 ? "Defl:N" : level == 1 ? "Defl:X" : "Defl:F";
    } else if (info.compression_method == 12) {
      method = "BZip2 ";
    }
    PrintSizeField(info.uncompressed_size);
    std::printf("  %6s%c", method, mark);
    PrintSizeField(info.compressed_size);
    // A name of 256 bytes or more fills the buffer without a terminator: print the buffer.
    std::printf(" %3lu%%  %2.2lu-%2.2lu-%2.2lu  %2.2lu:%2.2lu  %8.8lx   %.*s\n",
                static_cast<unsigned long>(static_cast<uint32_t>(ratio)),
                static_cast<unsigned long>(info.tmu_date.tm_mon + 1), static_cast<unsigned long>(info.tmu_date.tm_mday),
                static_cast<unsigned long>(info.tmu_date.tm_year % 100),
                static_cast<unsigned long>(info.tmu_date.tm_hour), static_cast<unsigned long>(info.tmu_date.tm_min),
                static_cast<unsigned long>(info.crc), static_cast<int>(sizeof name), name);
    // No step after the last entry, since minizip answers that with an end-of-list code that would
    // be reported as an error.
    if (k + 1 < global.number_entry) {
      err = unzGoToNextFile(archive);
      if (err != UNZ_OK) {
        std::printf("error %d with zipfile in unzGoToNextFile\n", err);
        result = 1;
        break;
      }
    }
  }
  return result;
}
