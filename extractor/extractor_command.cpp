// carton-extract's command line: an argument vector read into an extraction request, a
// listing, or an error, and the result kind turned into the process's status.
#include <cctype>
#include <cstdio>

#include "extractor.h"

namespace {

// The pointers borrow the argument vector's own strings, so the vector must outlive the request;
// null means that part was not given. The separate targetFlag tells a -d with nothing after it
// from no -d at all.
struct CommandRequest {
  const char* archiveName = nullptr;
  const char* entryName = nullptr;
  bool listing = false;
  bool withoutPaths = false;
  bool overwrite = false;
  bool targetFlag = false;
  const char* targetDirectory = nullptr;
  const char* password = nullptr;
};

CommandRequest ReadCommand(int count, const char* const* elements) {
  CommandRequest command;
  // Element 0 is the program's name. Letters in one element combine and ignore case, so -EO drops
  // paths and overwrites; a letter without a meaning here is passed over.
  for (int i = 1; i < count; ++i) {
    const char* element = elements[i];
    if (element[0] == '-') {
      for (const char* letter = element + 1; *letter != '\0'; ++letter) {
        const int c = std::tolower(static_cast<unsigned char>(*letter));
        if (c == 'l' || c == 'v') command.listing = true;
        if (c == 'e') command.withoutPaths = true;
        if (c == 'o') command.overwrite = true;
        if (c == 'd') {
          // The directory element is not consumed: the scan reads it again as an element.
          command.targetFlag = true;
          command.targetDirectory = i + 1 < count ? elements[i + 1] : nullptr;
        }
        // Moving i consumes the password, so the scan cannot take it for an archive name, an entry
        // name or more letters.
        if (c == 'p' && i + 1 < count) command.password = elements[++i];
      }
    } else if (command.archiveName == nullptr) {
      command.archiveName = element;
    } else if (command.entryName == nullptr && !command.targetFlag) {
      // The directory after -d comes round again, and the flag keeps it out of here: in "a.zip -d
      // out", out is no entry name. An entry name therefore counts only in front of -d.
      command.entryName = element;
    }
  }
  return command;
}

int ListCommand(const std::string& name) {
  bool empty = false;
  std::string damage;
  std::string opened = name;
  unzFile archive = OpenCheckedArchive(opened, &empty, &damage, true);
  if (archive == nullptr && !empty && damage.empty()) {
    // The suffix is tried only when the first name gave neither an archive, an empty one nor
    // damage, so that damage is reported under the name it was found in.
    opened = name.substr(0, 255) + ".zip";
    archive = OpenCheckedArchive(opened, &empty, &damage, true);
  }
  if (archive == nullptr && !empty) {
    if (!damage.empty()) {
      std::printf("%s is damaged: %s\n", opened.c_str(), damage.c_str());
    } else {
      std::printf("Cannot open %s or %s.zip\n", name.c_str(), name.c_str());
    }
    return 1;
  }
  std::printf("%s opened\n", opened.c_str());
  if (empty) {
    PrintListingHeader();
    return 0;
  }
  const int result = ListArchive(archive);
  unzClose(archive);
  return result;
}

int StatusOf(ExtractionResult result) {
  switch (result) {
    case ExtractionResult::kDone:
      return 0;
    case ExtractionResult::kEntryMissing:
      return 2;
    case ExtractionResult::kTargetUnavailable:
      // A POSIX parent sees this as 255, because only the low eight bits of a process's status
      // survive.
      return -1;
    default:
      return 1;
  }
}

}  // namespace

int RunExtractor(int count, const char* const* elements) {
  PrintExtractorBanner();

  const CommandRequest command = ReadCommand(count, elements);
  if (command.archiveName == nullptr) {
    std::printf("Cannot open %s or %s.zip\n", "(null)", "(null)");
    return 1;
  }
  // Keeps a null directory from reaching request.target below. A listing needs no target, so it
  // may go on.
  if (command.targetFlag && command.targetDirectory == nullptr && !command.listing) {
    std::printf("Error: -d must be followed by the directory to extract into\n");
    return 1;
  }
  if (command.listing) return ListCommand(command.archiveName);

  ExtractionRequest request;
  request.archive = command.archiveName;
  request.alsoWithZipSuffix = true;
  if (command.entryName != nullptr) request.entry = command.entryName;
  if (command.targetFlag) request.target = command.targetDirectory;
  request.withoutPaths = command.withoutPaths;
  request.existing = command.overwrite ? ExistingFiles::kReplace : ExistingFiles::kAsk;
  request.password = command.password;
  const ExtractionOutcome outcome = ExtractArchive(request);
  std::fflush(stdout);
  return StatusOf(outcome.result);
}
