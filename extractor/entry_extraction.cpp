// Entry extraction: every entry of an archive, or one found by name, written below the
// target directory with its directories and its time, asking before an existing file is
// replaced unless the request says otherwise.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "extractor.h"
#include "platform.h"
#include "runtime_layout.h"

namespace {

constexpr int kNameBufferSize = 256;
constexpr int kDataBufferSize = 256 * 1024;
constexpr uLong kBzip2Method = 12;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// What became of one entry, beyond the library's result for it.
enum class EntryOutcome { kWritten, kSkippedByUser, kNotWritten };

// One request on its way: what it asked, what has been said, and how far it got.
struct ExtractionRun {
  const ExtractionRequest& request;
  bool replaceAll;
  ExtractionOutcome outcome;
  std::vector<unsigned char> buffer;
  // The stretches of the archive that extracted entries' data took, by their start: no two
  // entries may share bytes (many directory entries over one stretch of data is how a zip bomb
  // multiplies).
  std::map<uint64_t, uint64_t> spans;  // start -> end
  uint64_t done = 0;
  uint64_t total = 0;

  explicit ExtractionRun(const ExtractionRequest& r)
      : request(r), replaceAll(r.existing == ExistingFiles::kReplace) {}

  // A progress line: printed unless the request is quiet.
  void Say(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (request.quiet) return;
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
  }

  // An error line: kept as the request's problem when it is the first, printed unless quiet.
  // The first error's kind decides the result.
  void Fail(ExtractionResult kind, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (!request.quiet) std::fputs(text, stdout);
    if (outcome.problem.empty()) {
      outcome.problem = text;
      while (!outcome.problem.empty() && outcome.problem.back() == '\n') outcome.problem.pop_back();
      outcome.result = kind;
    }
  }
};

// Asks whether to replace an existing output file; the answer is one of Y, N, A, or 0 when
// standard input has none.
char AskOverwrite(const char* outputName) {
  char c = 0;
  do {
    std::printf("The file %s exists. Overwrite ? [y]es, [n]o, [A]ll: ", outputName);
    std::fflush(stdout);
    // The next character that is not white space; what follows it answers the next question.
    int typed = std::getchar();
    while (typed == ' ' || typed == '\t' || typed == '\n' || typed == '\r' || typed == '\v' || typed == '\f') {
      typed = std::getchar();
    }
    if (typed == EOF) {
      std::fflush(stdout);
      return 0;
    }
    c = static_cast<char>(typed);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  } while (c != 'Y' && c != 'N' && c != 'A');
  return c;
}

// A directory entry: the directory and its parents, unless paths are dropped.
EntryOutcome CreateDirectoryEntry(ExtractionRun* run, const char* name) {
  if (run->request.withoutPaths) return EntryOutcome::kWritten;
  run->Say("creating directory: %s\n", name);
  if (MakeDirectory(name) != 0 && !IsDirectoryPath(name)) {
    MakeDirectoryPath(name);
    if (!IsDirectoryPath(name)) {
      run->Fail(ExtractionResult::kIncomplete, "error creating directory %s\n", name);
      run->outcome.systemError = errno;
      return EntryOutcome::kNotWritten;
    }
  }
  return EntryOutcome::kWritten;
}

// The entry's data would share bytes with an entry extracted before. Only the neighbours by
// start can overlap it, since the stretches kept never overlap each other.
bool OverlapsAnother(ExtractionRun* run, uint64_t start, uint64_t end) {
  const auto after = run->spans.upper_bound(start);
  if (after != run->spans.end() && after->first < end) return true;
  if (after != run->spans.begin() && std::prev(after)->second > start) return true;
  run->spans.emplace(start, end);
  return false;
}

// Extracts the archive's current entry. Gives the library's result; a result other than
// UNZ_OK stops an extraction of all entries.
// One entry of the archive, as its directory record describes it.
struct EntryToExtract {
  char name[kNameBufferSize];
  unz_file_info64 info;
  char* withoutPath = nullptr;       // the name's last part
  const char* outputName = nullptr;  // where it is written, below the current directory
};

// The entry's record and the rules for its name: a name too long to read whole, one that would
// leave the directory or that Windows cannot hold, and an entry this extractor cannot decrypt
// are skipped with a message; a directory entry is made here. True when its data are to be
// written; else *status is the entry's.
bool ApplyNamePolicy(ExtractionRun* run, unzFile archive, EntryToExtract* entry, EntryOutcome* outcome, int* status) {
  char* name = entry->name;
  *status = unzGetCurrentFileInfo64(archive, &entry->info, name, kNameBufferSize, nullptr, 0, nullptr, 0);
  if (*status != UNZ_OK) {
    run->Fail(ExtractionResult::kDamaged, "error %d with zipfile in unzGetCurrentFileInfo\n", *status);
    return false;
  }
  // A name that does not fit the buffer arrives without its terminator; never read past it.
  if (entry->info.size_filename >= kNameBufferSize) {
    run->Fail(ExtractionResult::kDamaged, "skipping entry %.*s...: its name is 256 bytes or longer\n",
              kNameBufferSize - 1, name);
    return false;
  }
  if (IsUnsafeEntryName(name)) {
    run->Fail(ExtractionResult::kDamaged,
              "skipping entry %s: it would be written outside the directory being extracted into\n", name);
    return false;
  }
  if (HostTarget().windowsNames) {
    // Written anyway, such a name would land in a device or on another entry's file.
    const std::string problem = WindowsNameProblem(name);
    if (!problem.empty()) {
      run->Fail(ExtractionResult::kDamaged, "skipping entry %s: %s\n", name, problem.c_str());
      return false;
    }
  }
  entry->withoutPath = name;
  for (char* p = name; *p != '\0'; ++p) {
    if (IsSeparator(*p)) entry->withoutPath = p + 1;
  }
  if (*entry->withoutPath == '\0') {
    *outcome = CreateDirectoryEntry(run, name);
    return false;
  }
  // Without decryption the data would be taken for the file: a stored entry would leave its
  // ciphertext as if it were the content.
  if ((entry->info.flag & 1) != 0 && run->request.password == nullptr) {
    run->Fail(ExtractionResult::kDamaged, "skipping entry %s: it is encrypted, and this extractor cannot decrypt\n",
              name);
    return false;
  }
  entry->outputName = run->request.withoutPaths ? entry->withoutPath : name;
  return true;
}

// Opens the entry's data, which must lie apart from every other entry's. Gives the status.
int OpenAndCheck(ExtractionRun* run, unzFile archive, const EntryToExtract& entry) {
  const int status = unzOpenCurrentFilePassword(archive, run->request.password);
  if (status != UNZ_OK) {
    run->Fail(ExtractionResult::kDamaged, "error %d with zipfile in unzOpenCurrentFilePassword\n", status);
    unzCloseCurrentFile(archive);
    return status;
  }
  if (entry.info.compressed_size > 0) {
    const uint64_t start = unzGetCurrentFileZStreamPos64(archive);
    if (OverlapsAnother(run, start, start + entry.info.compressed_size)) {
      run->Fail(ExtractionResult::kDamaged,
                "error %d with zipfile: the data of %s overlaps another entry's, as in a zip bomb\n", UNZ_BADZIPFILE,
                entry.name);
      unzCloseCurrentFile(archive);
      return UNZ_BADZIPFILE;
    }
  }
  return UNZ_OK;
}

enum class Replacing { kYes, kSkip, kNoAnswer };

// Whether a file already there is replaced: asked, unless every one is.
Replacing AskToReplace(ExtractionRun* run, const char* outputName) {
  if (run->replaceAll) return Replacing::kYes;
  // (A directory opens for reading natively; it is no file to replace.)
  FILE* existing = OpenFile(outputName, "rb");
  if (existing != nullptr) std::fclose(existing);
  if (existing == nullptr || IsDirectoryPath(outputName)) return Replacing::kYes;
  const char answer = AskOverwrite(outputName);
  if (answer == 0) return Replacing::kNoAnswer;
  if (answer == 'A') run->replaceAll = true;
  return answer == 'N' ? Replacing::kSkip : Replacing::kYes;
}

void NoteSystemError(ExtractionRun* run, int error) {
  if (run->outcome.systemError == 0) run->outcome.systemError = error;
}

// Writes the entry's data to its file (making the folders it lies in), block by block with the
// progress; *written counts the bytes. Gives the status; kOpenFailed when the file could not be
// made, which leaves the archive as it is.
constexpr int kOpenFailed = 1;
int WriteWithProgress(ExtractionRun* run, unzFile archive, EntryToExtract* entry, uint64_t* written) {
  const char* outputName = entry->outputName;
  FILE* out = OpenFile(outputName, "wb");
  if (out == nullptr && !run->request.withoutPaths && entry->withoutPath != entry->name) {
    const char separator = entry->withoutPath[-1];
    entry->withoutPath[-1] = '\0';
    MakeDirectoryPath(entry->name);
    entry->withoutPath[-1] = separator;
    out = OpenFile(outputName, "wb");
  }
  if (out == nullptr) {
    const int error = errno;
    run->Fail(ExtractionResult::kIncomplete, "error opening %s\n", outputName);
    NoteSystemError(run, error);
    return kOpenFailed;
  }
  // The data buffer is the write block: one system write per block.
  std::setvbuf(out, nullptr, _IONBF, 0);
  run->Say(" extracting: %s\n", outputName);
  int result = UNZ_OK;
  while (true) {
    const int count = unzReadCurrentFile(archive, run->buffer.data(), kDataBufferSize);
    if (count < 0) {
      run->Fail(ExtractionResult::kDamaged, "error %d with zipfile in unzReadCurrentFile\n", count);
      result = count;
      break;
    }
    if (count == 0) break;
    if (std::fwrite(run->buffer.data(), static_cast<std::size_t>(count), 1, out) != 1) {
      const int error = errno;
      run->Fail(ExtractionResult::kIncomplete, "error in writing extracted file\n");
      NoteSystemError(run, error);
      result = UNZ_ERRNO;
      break;
    }
    *written += static_cast<uint64_t>(count);
    run->done += static_cast<uint64_t>(count);
    if (run->request.progress != nullptr &&
        !run->request.progress(run->request.progressContext, run->done, run->total)) {
      run->outcome.result = ExtractionResult::kCancelled;
      result = UNZ_ERRNO;
      break;
    }
  }
  if (std::fclose(out) != 0 && result == UNZ_OK) {
    const int error = errno;
    run->Fail(ExtractionResult::kIncomplete, "error in writing extracted file\n");
    NoteSystemError(run, error);
    result = UNZ_ERRNO;
  }
  return result;
}

// The written file gets the entry's mode and time; the entry is closed, which checks its CRC,
// and data that ended before the declared size is as damaged as data that fails the check.
int FinishEntry(ExtractionRun* run, unzFile archive, const EntryToExtract& entry, bool wrote, uint64_t written) {
  const unz_file_info64& info = entry.info;
  if (wrote) {
    ApplyEntryMode(entry.outputName, static_cast<uint32_t>(info.version), static_cast<uint32_t>(info.external_fa));
    if (IsValidDosDate(static_cast<uint32_t>(info.dosDate))) {
      SetFileTimesFromDos(entry.outputName, static_cast<uint32_t>(info.dosDate));
    }
  }
  const int closed = unzCloseCurrentFile(archive);
  if (closed != UNZ_OK) {
    run->Fail(ExtractionResult::kDamaged, "error %d with zipfile in unzCloseCurrentFile\n", closed);
    return closed;
  }
  // The library checks the CRC only once the declared size is reached. (Method 12 arrives as
  // its stored bytes, whose count says nothing about the declared size.)
  if (wrote && info.compression_method != kBzip2Method && written != info.uncompressed_size) {
    run->Fail(ExtractionResult::kDamaged, "error %d: the data of %s ends before the size its entry declares\n",
              UNZ_BADZIPFILE, entry.outputName);
    return UNZ_BADZIPFILE;
  }
  return UNZ_OK;
}

int ExtractCurrentEntry(ExtractionRun* run, unzFile archive, EntryOutcome* outcome) {
  *outcome = EntryOutcome::kNotWritten;
  EntryToExtract entry;
  int status = UNZ_OK;
  if (!ApplyNamePolicy(run, archive, &entry, outcome, &status)) return status;
  status = OpenAndCheck(run, archive, entry);
  if (status != UNZ_OK) return status;
  const Replacing replacing = AskToReplace(run, entry.outputName);
  if (replacing == Replacing::kNoAnswer) {
    run->outcome.result = ExtractionResult::kNoAnswer;
    unzCloseCurrentFile(archive);
    return UNZ_ERRNO;
  }
  if (replacing == Replacing::kSkip) *outcome = EntryOutcome::kSkippedByUser;
  uint64_t written = 0;
  const int wrote = replacing == Replacing::kYes ? WriteWithProgress(run, archive, &entry, &written) : kOpenFailed;
  if (wrote != UNZ_OK && wrote != kOpenFailed) {
    unzCloseCurrentFile(archive);
    return wrote;
  }
  status = FinishEntry(run, archive, entry, wrote == UNZ_OK, written);
  if (status == UNZ_OK && wrote == UNZ_OK) *outcome = EntryOutcome::kWritten;
  if (status != UNZ_OK) *outcome = EntryOutcome::kNotWritten;
  return status;
}

void ExtractAllEntries(ExtractionRun* run, unzFile archive) {
  unz_global_info64 global;
  const int status = unzGetGlobalInfo64(archive, &global);
  if (status != UNZ_OK) {
    run->Fail(ExtractionResult::kDamaged, "error %d with zipfile in unzGetGlobalInfo \n", status);
    return;
  }
  if (run->request.progress != nullptr) {
    // The total for the progress: what the directory declares, read before anything is written.
    for (int at = unzGoToFirstFile(archive); at == UNZ_OK; at = unzGoToNextFile(archive)) {
      unz_file_info64 info;
      if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
      run->total += info.uncompressed_size;
    }
    unzGoToFirstFile(archive);
  }
  bool allWritten = true;
  for (ZPOS64_T k = 0; k < global.number_entry; ++k) {
    EntryOutcome outcome;
    if (ExtractCurrentEntry(run, archive, &outcome) != UNZ_OK) return;
    allWritten = allWritten && outcome != EntryOutcome::kNotWritten;
    if (k + 1 < global.number_entry) {
      const int next = unzGoToNextFile(archive);
      if (next != UNZ_OK) {
        run->Fail(ExtractionResult::kDamaged, "error %d with zipfile in unzGoToNextFile\n", next);
        return;
      }
    }
  }
  if (!allWritten && run->outcome.result == ExtractionResult::kDone) run->outcome.result = ExtractionResult::kIncomplete;
}

// The entry was located (LocateArchiveEntry's result) before the target directory was entered.
void ExtractNamedEntry(ExtractionRun* run, unzFile archive, int located) {
  if (located == UNZ_END_OF_LIST_OF_FILE || located == UNZ_PARAMERROR) {
    run->Fail(ExtractionResult::kEntryMissing, "file %s not found in the zipfile\n", run->request.entry.c_str());
    return;
  }
  if (located != UNZ_OK) {
    // The search met a damaged directory: that is no answer that the entry is missing.
    run->Fail(ExtractionResult::kDamaged, "error %d with zipfile in unzLocateFile\n", located);
    return;
  }
  EntryOutcome outcome;
  const int status = ExtractCurrentEntry(run, archive, &outcome);
  if ((status != UNZ_OK || outcome == EntryOutcome::kNotWritten) && run->outcome.result == ExtractionResult::kDone) {
    run->outcome.result = ExtractionResult::kIncomplete;
  }
}

}  // namespace

// The library's own words about itself, which the command and an extraction that asks begin with:
// the command stands on the library, never the other way round.
void PrintExtractorBanner() {
  std::printf("carton extractor 1.0.0.1, unzips with minizip\n");
  std::printf("extracts an archive (or one entry of it) below the current directory; -l lists it\n\n");
}

void MakeDirectoryPath(const char* path) {
  std::string copy = path;
  if (copy.empty()) return;
  if (copy.back() == '/') copy.pop_back();
  if (MakeDirectory(copy.c_str()) == 0) return;
  // Create each prefix from the shortest on; the walk starts at the second character so a
  // leading separator never gives an empty prefix.
  for (std::size_t at = 1; at <= copy.size(); ++at) {
    if (at < copy.size() && copy[at] != '\\' && copy[at] != '/') continue;
    const std::string prefix = copy.substr(0, at);
    if (MakeDirectory(prefix.c_str()) == -1 && errno == ENOENT) {
      std::printf("couldn't create directory %s\n", prefix.c_str());
      return;
    }
  }
}

bool IsValidDosDate(uint32_t dosDate) {
  const uint32_t month = (dosDate >> 21) & 0x0F;
  const uint32_t day = (dosDate >> 16) & 0x1F;
  const uint32_t hour = (dosDate >> 11) & 0x1F;
  const uint32_t minute = (dosDate >> 5) & 0x3F;
  const uint32_t twoSeconds = dosDate & 0x1F;
  return month >= 1 && month <= 12 && day >= 1 && hour < 24 && minute < 60 && twoSeconds < 30;
}

ExtractionOutcome ExtractArchive(const ExtractionRequest& request) {
  ExtractionRun run(request);
  if (request.banner && !request.quiet) PrintExtractorBanner();
  bool empty = false;
  std::string damage;
  std::string opened = request.archive;
  // Extracting everything relies on the directory counting every entry; one entry is found by
  // its name wherever it stands.
  const bool wholeDirectory = request.entry.empty();
  unzFile archive = OpenCheckedArchive(opened, &empty, &damage, wholeDirectory);
  if (archive == nullptr && !empty && damage.empty() && request.alsoWithZipSuffix) {
    // The name as the command knows it: cut to 255 bytes, then ".zip".
    opened = request.archive.substr(0, 255) + ".zip";
    archive = OpenCheckedArchive(opened, &empty, &damage, wholeDirectory);
  }
  if (archive == nullptr && !empty) {
    if (!damage.empty()) {
      run.Fail(ExtractionResult::kDamaged, "%s is damaged: %s\n", opened.c_str(), damage.c_str());
    } else {
      run.Fail(ExtractionResult::kCannotOpen, "Cannot open %s or %s.zip\n", request.archive.c_str(),
               request.archive.c_str());
    }
    return run.outcome;
  }
  run.Say("%s opened\n", opened.c_str());
  if (empty) {
    // Nothing to extract, no entry to find.
    if (!request.entry.empty()) {
      run.Fail(ExtractionResult::kEntryMissing, "file %s not found in the zipfile\n", request.entry.c_str());
    }
    return run.outcome;
  }
  // Found while a relative archive name still names the archive.
  const int located = request.entry.empty() ? UNZ_OK : LocateArchiveEntry(archive, opened, request.entry);
  std::string back;
  if (!request.target.empty()) {
    back = GetCurrentDirectoryPath();
    if (!ChangeDirectory(request.target.c_str())) {
      run.Fail(ExtractionResult::kTargetUnavailable, "Error changing into %s, aborting\n", request.target.c_str());
      unzClose(archive);
      return run.outcome;
    }
  }
  run.buffer.resize(kDataBufferSize);
  if (request.entry.empty()) {
    ExtractAllEntries(&run, archive);
  } else {
    ExtractNamedEntry(&run, archive, located);
  }
  unzClose(archive);
  if (!back.empty()) ChangeDirectory(back.c_str());
  return run.outcome;
}

ExtractionResult CheckArchiveEntry(const std::string& archiveName, const std::string& entryName) {
  zlib_filefunc64_def functions;
  FillArchiveFileFunctions(&functions);
  unzFile archive = unzOpen2_64(archiveName.c_str(), &functions);
  if (archive == nullptr) return ExtractionResult::kDamaged;
  ExtractionResult result = ExtractionResult::kEntryMissing;
  if (LocateArchiveEntry(archive, archiveName, entryName) == UNZ_OK) {
    result = ExtractionResult::kDamaged;
    if (unzOpenCurrentFile(archive) == UNZ_OK) {
      std::vector<char> buffer(16384);
      int count;
      while ((count = unzReadCurrentFile(archive, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
      }
      const int closed = unzCloseCurrentFile(archive);
      if (count == 0 && closed == UNZ_OK) result = ExtractionResult::kDone;
    }
  }
  unzClose(archive);
  return result;
}

bool ReadArchiveEntry(const std::string& archiveName, const std::string& entryName, std::size_t limit,
                      std::string* data) {
  data->clear();
  zlib_filefunc64_def functions;
  FillArchiveFileFunctions(&functions);
  unzFile archive = unzOpen2_64(archiveName.c_str(), &functions);
  if (archive == nullptr) return false;
  bool read = false;
  unz_file_info64 info;
  if (LocateArchiveEntry(archive, archiveName, entryName) == UNZ_OK &&
      unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
      info.uncompressed_size <= limit && unzOpenCurrentFile(archive) == UNZ_OK) {
    std::vector<char> buffer(65536);
    int count;
    while ((count = unzReadCurrentFile(archive, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0 &&
           data->size() <= limit) {
      data->append(buffer.data(), static_cast<std::size_t>(count));
    }
    read = unzCloseCurrentFile(archive) == UNZ_OK && count == 0 && data->size() == info.uncompressed_size;
  }
  unzClose(archive);
  return read;
}
