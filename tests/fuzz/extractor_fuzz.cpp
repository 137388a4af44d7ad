// libFuzzer target: the extractor lists an archive and extracts all of it into a fresh
// directory, with standard input closed. Whatever the archive holds, nothing may crash, and
// nothing may be written anywhere but below that directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "extractor.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

fs::path gSandbox;  // holds "in" (the archive) and "box/work" (where it is extracted)

std::set<std::string> Names(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::freopen("/dev/null", "w", stdout);
  std::fclose(stdin);
  // In memory where the system offers it: the target writes files at every run.
  std::string pattern = std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/carton-fuzz-extractor-XXXXXX";
  gSandbox = mkdtemp(&pattern[0]);
  fs::create_directories(gSandbox / "in");
  fs::create_directories(gSandbox / "box");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(gSandbox, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive = (gSandbox / "in" / "input.zip").string();
  FILE* file = std::fopen(archive.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  const fs::path work = gSandbox / "box" / "work";
  fs::create_directories(work);
  const fs::path back = fs::current_path();
  fs::current_path(work);
  bool empty = false;
  std::string damage;
  if (unzFile opened = OpenCheckedArchive(archive, &empty, &damage, true)) {
    ListArchive(opened);
    unzClose(opened);
  }
  // As the launcher asks: every entry, then the manifest alone, replacing without a question
  // (entries named twice would otherwise meet it).
  ExtractionRequest request;
  request.archive = archive;
  request.existing = ExistingFiles::kReplace;
  ExtractArchive(request);
  request.entry = "META-INF/MANIFEST.MF";
  ExtractArchive(request);
  CheckArchiveEntry(archive, request.entry);
  fs::current_path(back);

  if (Names(gSandbox / "box") != std::set<std::string>{"work"} || Names(gSandbox) != std::set<std::string>{"box", "in"}) {
    std::fprintf(stderr, "written outside the extraction directory\n");
    std::abort();
  }
  std::error_code ignored;
  fs::permissions(work, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(work, ignored);
  return 0;
}
