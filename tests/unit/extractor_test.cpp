// The names the extractor refuses to write, the dates it applies, and how it finds one entry.
#include "extractor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "test_files.h"
#include "unzip.h"
#include "zip.h"

namespace {

TEST(UnsafeEntryName, AnythingThatLeavesTheTargetDirectory) {
  struct Case {
    const char* name;
    bool unsafe;
  } cases[] = {
      {"jre/bin/java", false},
      {"a..b/c", false},
      {"..dots", false},
      {"dir/.../x", false},
      {"./x", false},
      {"../x", true},
      {"..", true},
      {"a/../../x", true},
      {"a/..", true},
      {"a\\..\\x", true},
      {"/etc/passwd", true},
      {"\\windows\\x", true},
      {"C:\\x", true},
      {"c:x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUnsafeEntryName(c.name), c.unsafe) << c.name;
  }
}

// One spelling a file: what carton-pack takes, and which names come to one file.
TEST(EntryNameSpelling, PlainSegmentsOnlyAndTheFileEachNameComesTo) {
  struct Case {
    const char* name;
    const char* problem;  // empty: spelt the one way
    const char* key;
  } cases[] = {
      {"jre/carton-settings", "", "JRE/CARTON-SETTINGS"},
      {"jre/lib/", "", "JRE/LIB"},
      {"jre/..x/a..b", "", "JRE/..X/A..B"},
      {"jre//carton-settings", "it has an empty segment", "JRE/CARTON-SETTINGS"},
      {"/jre/carton-settings", "it has an empty segment", "JRE/CARTON-SETTINGS"},
      {"jre/lib//", "it has an empty segment", "JRE/LIB"},
      {"", "it has an empty segment", ""},
      {"jre/./carton-settings", "it has a '.' segment", "JRE/CARTON-SETTINGS"},
      {"jre/lib/../carton-settings", "it has a '..' segment", "JRE/CARTON-SETTINGS"},
      {"jre\\carton-settings", "it holds a backslash", "JRE/CARTON-SETTINGS"},
      {"jre/Carton-Settings", "", "JRE/CARTON-SETTINGS"},
      {"jre/carton-settings. ", "", "JRE/CARTON-SETTINGS"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EntryNameSpellingProblem(c.name), c.problem) << c.name;
    EXPECT_EQ(EntryFileKey(c.name), c.key) << c.name;
  }
}

TEST(DosDate, OnlyRealMomentsAreApplied) {
  auto date = [](uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t seconds) {
    return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | (seconds / 2);
  };
  EXPECT_TRUE(IsValidDosDate(date(2021, 6, 15, 13, 45, 30)));
  EXPECT_TRUE(IsValidDosDate(date(1980, 1, 1, 0, 0, 0)));
  EXPECT_FALSE(IsValidDosDate(date(2021, 0, 15, 13, 45, 30)));
  EXPECT_FALSE(IsValidDosDate(date(2021, 13, 15, 13, 45, 30)));
  EXPECT_FALSE(IsValidDosDate(date(2021, 6, 0, 13, 45, 30)));
  EXPECT_FALSE(IsValidDosDate(date(2021, 6, 15, 24, 0, 0)));
  EXPECT_FALSE(IsValidDosDate(date(2021, 6, 15, 13, 60, 0)));
  EXPECT_FALSE(IsValidDosDate(date(2021, 6, 15, 13, 45, 60)));
}

// A stored zip of the names given, each holding its own name.
std::string ZipOf(const ScratchDirectory& dir, const std::vector<std::string>& names) {
  const std::string path = dir.Path("made.zip");
  zipFile out = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  zip_fileinfo info = {};
  for (const std::string& name : names) {
    zipOpenNewFileInZip(out, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0);
    zipWriteInFileInZip(out, name.data(), static_cast<unsigned>(name.size()));
    zipCloseFileInZip(out);
  }
  zipClose(out, nullptr);
  return ReadBytes(path);
}

// The current entry's name, or the search's result when it found none.
std::string Found(unzFile archive, int located) {
  if (located != UNZ_OK) return "result " + std::to_string(located);
  char name[300];
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) return "unreadable";
  std::string content(static_cast<std::size_t>(info.uncompressed_size), '\0');
  if (unzOpenCurrentFile(archive) != UNZ_OK ||
      unzReadCurrentFile(archive, &content[0], static_cast<unsigned>(content.size())) != static_cast<int>(content.size()) ||
      unzCloseCurrentFile(archive) != UNZ_OK || content != name) {
    return std::string(name) + " (its data unreadable)";
  }
  return name;
}

// One entry is found as the library's own search finds it (the first of the name, without
// regard to ASCII case), but by reading the directory in blocks: each archive here is asked
// for each name by both, and the answers must agree, down to a damaged directory.
TEST(LocateArchiveEntry, AgreesWithTheLibrarysSearch) {
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back("filler/f" + std::to_string(i) + ".txt");
  many.push_back("META-INF/MANIFEST.MF");
  const std::vector<std::string> cased = {"a.txt", "META-INF/manifest.mf", "META-INF/MANIFEST.MF", "z"};

  ScratchDirectory dir;
  // The second record's signature broken: anything sought after it meets a damaged directory.
  std::string damaged = ZipOf(dir, cased);
  damaged[damaged.find("PK\x01\x02", damaged.find("PK\x01\x02") + 4) + 2] = 9;
  const std::vector<std::pair<std::string, std::string>> archives = {
      {"many entries, the wanted one last", ZipOf(dir, many)},
      {"names that differ in case", ZipOf(dir, cased)},
      // A jar behind other bytes, its offsets counted from its own start.
      {"behind other bytes", std::string(5000, 'x') + ZipOf(dir, cased)},
      {"a damaged second record", damaged},
  };
  const char* wanted[] = {"META-INF/MANIFEST.MF", "meta-inf/Manifest.MF", "a.txt", "A.TXT", "z", "filler/f2999.txt",
                          "missing", "META-INF/MANIFEST.M", "", "META-INF/MANIFEST.MF/"};

  zlib_filefunc64_def functions;
  FillArchiveFileFunctions(&functions);
  for (const auto& archive : archives) {
    const std::string path = dir.Path("archive.zip");
    WriteBytes(path, archive.second);
    unzFile ours = unzOpen2_64(path.c_str(), &functions);
    unzFile library = unzOpen2_64(path.c_str(), &functions);
    ASSERT_NE(ours, nullptr) << archive.first;
    ASSERT_NE(library, nullptr) << archive.first;
    for (const char* name : wanted) {
      SCOPED_TRACE(archive.first + ", looking for \"" + name + "\"");
      const int byLibrary = unzLocateFile(library, name, 2);
      const int byUs = LocateArchiveEntry(ours, path, name);
      EXPECT_EQ(byUs == UNZ_OK, byLibrary == UNZ_OK);
      EXPECT_EQ(byUs == UNZ_END_OF_LIST_OF_FILE, byLibrary == UNZ_END_OF_LIST_OF_FILE);
      if (byUs == UNZ_OK && byLibrary == UNZ_OK) {
        EXPECT_EQ(Found(ours, byUs), Found(library, byLibrary));
      }
      unzGoToFirstFile(library);
    }
    unzClose(ours);
    unzClose(library);
  }
}

}  // namespace
