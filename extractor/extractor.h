// The archive extractor: a command-style zip extractor on minizip. It unpacks all entries of
// an archive, or one entry found by name, below the current directory, asking before it
// replaces a file, or lists the archive.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "unzip.h"

// Runs one extraction request given in the form of a program's argument vector (element 0 is
// never read). Results: 0 done; 1 no archive, an archive that cannot be opened, or (for
// every entry) an entry that was not written for a reason other than the answer "n", or (for
// one entry) its extraction failed; 2 the named entry is not in the archive. Ends the
// process with -1 when the target directory cannot be entered and with 1 when an overwrite
// question finds no answer on standard input.
int RunExtractor(int count, const char* const* elements);

// Reads one entry, found by name without regard to case, to its end without writing it, so
// that its data and CRC are checked. 0 sound; 1 the archive cannot be opened or the entry is
// damaged; 2 no such entry.
int CheckArchiveEntry(const char* archiveName, const char* entryName);

// Told after every block that an extraction of all entries writes: the bytes written so far
// and the total the archive declares. Null for none.
using ExtractionProgress = void (*)(void* context, uint64_t done, uint64_t total);
void SetExtractionProgress(ExtractionProgress progress, void* context);

// What became of one entry, beyond the result of its extraction.
enum class EntryOutcome { kWritten, kSkippedByUser, kNotWritten };

int ExtractAllEntries(unzFile archive, int withoutPaths, int overwrite, const char* password);
int ExtractNamedEntry(unzFile archive, const char* entryName, int withoutPaths, int overwrite,
                      const char* password);
// The stretches of the archive that extracted entries' data took: no two entries may share
// bytes (many directory entries over one stretch of data is how a zip bomb multiplies).
struct DataSpans {
  std::vector<std::pair<uint64_t, uint64_t>> taken;  // [start, end)
};

int ExtractCurrentEntry(unzFile archive, int* withoutPaths, int* overwrite, const char* password,
                        EntryOutcome* outcome, DataSpans* spans = nullptr);

// An MS-DOS date and time that names a real moment (month 1 to 12, day 1 to 31, hours,
// minutes and seconds in range); others leave a file's times alone.
bool IsValidDosDate(uint32_t dosDate);
void MakeDirectoryPath(const char* path);

// The entry name would place a file outside the directory being extracted into: absolute,
// with a drive letter, or with a ".." component.
bool IsUnsafeEntryName(const char* name);

// 0, or 1 when the central directory turned out damaged on the way.
int ListArchive(unzFile archive);
void PrintListingHeader();
void PrintSizeField(uint64_t value);
