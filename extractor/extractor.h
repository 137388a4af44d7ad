// The archive extractor: zip extraction on minizip. It unpacks all entries of an archive, or
// one entry found by name, below a directory, or lists an archive. The launcher asks through
// an extraction request and reads a result kind; carton-extract's command line is a thin
// adapter over the same request.
#pragma once

#include <cstdint>
#include <string>

#include "names.h"
#include "unzip.h"

// ---- extraction --------------------------------------------------------------------------

// What becomes of an output file that exists already.
enum class ExistingFiles {
  kAsk,      // the overwrite question on standard input: y, n or A (all)
  kReplace,  // replaced without a question
};

// Told after every block that an extraction of all entries writes: the bytes written so far
// and the total the archive's directory declares. Returning false stops the extraction.
using ExtractionProgress = bool (*)(void* context, uint64_t done, uint64_t total);

struct ExtractionRequest {
  std::string archive;
  bool alsoWithZipSuffix = false;  // when the archive cannot be opened, try its name + ".zip"
  std::string entry;               // the one entry to extract, found without regard to case; empty: all
  std::string target;              // the directory to extract into; empty: the current one
  bool withoutPaths = false;       // every file straight into the target, directories dropped
  ExistingFiles existing = ExistingFiles::kAsk;
  const char* password = nullptr;
  bool banner = false;  // the extractor's two lines about itself first (unless quiet)
  bool quiet = false;   // no progress lines ("opened", "creating directory", "extracting"); errors
                       // are then only given back, not printed
  ExtractionProgress progress = nullptr;
  void* progressContext = nullptr;
};

enum class ExtractionResult {
  kDone,
  kEntryMissing,       // the named entry is not in the archive
  kCannotOpen,         // no archive of that name, or none the library can open
  kDamaged,            // the archive is damaged, or holds an entry that may not be written (a name
                       // outside the target or that the system reserves, an encrypted entry)
  kIncomplete,         // an entry could not be written, for a reason other than the answer "n"
  kNoAnswer,           // the overwrite question found no answer on standard input
  kTargetUnavailable,  // the target directory cannot be entered
  kCancelled,          // the progress callback asked to stop
};

struct ExtractionOutcome {
  ExtractionResult result = ExtractionResult::kDone;
  std::string problem;  // the first error, as it was (or would have been) printed
  int systemError = 0;  // the system's error number when a file or directory could not be written
  bool done() const { return result == ExtractionResult::kDone; }
};

// Runs one extraction; the current directory is the same afterwards.
ExtractionOutcome ExtractArchive(const ExtractionRequest& request);

// Reads one entry, found by name without regard to case, to its end without writing it, so
// that its data and CRC are checked. kDone, kEntryMissing, or kDamaged.
ExtractionResult CheckArchiveEntry(const std::string& archive, const std::string& entry);

// An entry's bytes, found by name without regard to case; false when it is missing, larger
// than the limit or damaged.
bool ReadArchiveEntry(const std::string& archive, const std::string& entry, std::size_t limit, std::string* data);

// ---- opening and listing -------------------------------------------------------------------

// Opens an archive with the file functions every archive is read with, after checking its end
// record against the file (and, for a whole directory, against every record of the central
// directory). Null when it cannot be opened; *empty when it is a sound archive without entries
// (which the library cannot open); *problem says what is damaged.
unzFile OpenCheckedArchive(const std::string& name, bool* empty, std::string* problem, bool wholeDirectory = false);

// Makes the first entry named so (without regard to ASCII case) the open archive's current
// entry, as the library's own search does, in a fraction of its time on a large directory.
// UNZ_OK, UNZ_END_OF_LIST_OF_FILE when there is none, or the library's error for a damaged
// directory.
int LocateArchiveEntry(unzFile archive, const std::string& archiveName, const std::string& entry);

// The listing table of an open archive on standard output: 0, or 1 when its central directory
// turned out damaged on the way.
int ListArchive(unzFile archive);
void PrintListingHeader();
void PrintSizeField(uint64_t value);

// ---- the command ---------------------------------------------------------------------------

// The extractor's two lines about itself and an empty line, on standard output.
void PrintExtractorBanner();

// carton-extract's command line, in the form of a program's argument vector (element 0 is
// never read). Gives the process's exit status: 0 done; 1 no archive, an archive that cannot
// be opened or is damaged, an entry not written, or an overwrite question without an answer;
// 2 the named entry is not in the archive; -1 the target directory cannot be entered.
int RunExtractor(int count, const char* const* elements);

// ---- names and dates ------------------------------------------------------------------------

// An MS-DOS date and time that names a real moment (month 1 to 12, day 1 to 31, hours,
// minutes and seconds in range); others leave a file's times alone.
bool IsValidDosDate(uint32_t dosDate);

// Creates every directory of the path that is missing.
void MakeDirectoryPath(const char* path);
