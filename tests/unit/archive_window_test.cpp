// The window through which archives are read: every read gives exactly the file's bytes,
// wherever it starts and however large it is, and small reads cost one system read a window.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform.h"
#include "test_files.h"
#include "unzip.h"
#include "zip.h"

namespace {

// The system's file functions, counting the reads that reach the file.
int gInnerReads = 0;
// The plain functions that CountingRead passes on to. CountingSystemFunctions must fill them
// before a counted read; they are global because a library callback cannot capture.
zlib_filefunc64_def gSystem;

uLong ZCALLBACK CountingRead(voidpf opaque, voidpf stream, void* buffer, uLong size) {
  ++gInnerReads;
  return gSystem.zread_file(opaque, stream, buffer, size);
}

// Swaps in only the read, so opening, seeking and telling go straight to the system and leave
// gInnerReads alone.
zlib_filefunc64_def CountingSystemFunctions() {
  FillSystemArchiveFileFunctions(&gSystem);
  zlib_filefunc64_def counting = gSystem;
  counting.zread_file = CountingRead;
  return counting;
}

// 7919 leaves 239 when divided by 256, and as that is odd the first term alone would repeat every
// 256 bytes. The i / 251 term adds 1 or 2 over that distance, so a read taken 256 bytes from its
// place gives other bytes and the comparison fails.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
  return bytes;
}

// Closes the stream when the test leaves its scope, even through a failed ASSERT. A failed open
// leaves stream null, which the destructor allows for but Seek, Read and Tell do not check.
struct Opened {
  zlib_filefunc64_def functions;
  voidpf stream;
  Opened(const zlib_filefunc64_def& f, const std::string& path) : functions(f) {
    stream = functions.zopen64_file(functions.opaque, path.c_str(),
                                    ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  }
  ~Opened() {
    if (stream != nullptr) functions.zclose_file(functions.opaque, stream);
  }
  long Seek(ZPOS64_T offset, int origin) { return functions.zseek64_file(functions.opaque, stream, offset, origin); }
  // Cuts the string to the count the read returned, so a short read at the file's end shows as a
  // shorter string.
  std::string Read(uLong size) {
    std::string out(size, '\0');
    out.resize(functions.zread_file(functions.opaque, stream, &out[0], size));
    return out;
  }
  ZPOS64_T Tell() { return functions.ztell64_file(functions.opaque, stream); }
};

TEST(ArchiveWindow, EveryReadGivesTheFilesBytes) {
  ScratchDirectory dir;
  const std::string bytes = Pattern(3 * kArchiveWindowSize + 1234);
  const std::string path = dir.Path("data.bin");
  WriteBytes(path, bytes);
  zlib_filefunc64_def functions;
  FillArchiveFileFunctions(&functions);
  Opened file(functions, path);
  ASSERT_NE(file.stream, nullptr);

  struct Step {
    const char* label;
    ZPOS64_T offset;
    int origin;
    uLong size;
  };
  const ZPOS64_T end = bytes.size();
  // The steps share one stream and run in order: "backwards" ends at 3 + 4 = 7, so "onwards from
  // here" reads from 107. The offset type is unsigned, so -22 wraps round, and adding it to the
  // end wraps back to end - 22.
  const Step steps[] = {
      {"start", 0, ZLIB_FILEFUNC_SEEK_SET, 10},
      {"across the window's edge", kArchiveWindowSize - 5, ZLIB_FILEFUNC_SEEK_SET, 20},
      {"backwards", 3, ZLIB_FILEFUNC_SEEK_SET, 4},
      {"onwards from here", 100, ZLIB_FILEFUNC_SEEK_CUR, 50},
      {"larger than the window", 17, ZLIB_FILEFUNC_SEEK_SET, 2 * kArchiveWindowSize + 3},
      {"from the end", static_cast<ZPOS64_T>(-22), ZLIB_FILEFUNC_SEEK_END, 22},
      {"up to the end and past it", end - 7, ZLIB_FILEFUNC_SEEK_SET, 100},
      {"past the end", end + 1000, ZLIB_FILEFUNC_SEEK_SET, 10},
      {"back after the end", 2 * kArchiveWindowSize + 1, ZLIB_FILEFUNC_SEEK_SET, 5000},
  };
  ZPOS64_T position = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    ASSERT_EQ(file.Seek(step.offset, step.origin), 0);
    position = step.origin == ZLIB_FILEFUNC_SEEK_SET ? step.offset
               : step.origin == ZLIB_FILEFUNC_SEEK_CUR ? position + step.offset
                                                       : end + step.offset;
    EXPECT_EQ(file.Tell(), position);
    // substr throws for a start behind the string's size, hence the test first. It also clips:
    // from end - 7 a request for 100 bytes expects 7.
    const std::string expected = position < end ? bytes.substr(position, step.size) : "";
    EXPECT_EQ(file.Read(step.size), expected);
    // Advances by the bytes that exist, not by those asked for: behind the end nothing is read and
    // Tell must stay at end + 1000.
    position += expected.size();
    EXPECT_EQ(file.Tell(), position);
  }
}

TEST(ArchiveWindow, SmallReadsCostOneSystemReadPerWindow) {
  ScratchDirectory dir;
  const std::string bytes = Pattern(2 * kArchiveWindowSize);
  const std::string path = dir.Path("data.bin");
  WriteBytes(path, bytes);
  const zlib_filefunc64_def counting = CountingSystemFunctions();
  zlib_filefunc64_def functions;
  WrapWithReadWindow(&counting, &functions);
  Opened file(functions, path);
  // Set back after the open, so only the loop's reads count.
  gInnerReads = 0;
  std::string all;
  for (std::string piece = file.Read(46); !piece.empty(); piece = file.Read(46)) all += piece;
  EXPECT_EQ(all, bytes);
  EXPECT_LE(gInnerReads, 4);  // two windows, and the reads that find the end
}

// Opening an archive searches its last 64 KiB backwards, a kilobyte at a time, twice: that
// search is served from one window, not refilled at each step.
TEST(ArchiveWindow, OpeningAnArchiveReadsItsTailOnce) {
  ScratchDirectory dir;
  const std::string path = dir.Path("large.zip");
  zipFile out = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(out, nullptr);
  // Stored without compression (method 0), this makes the archive more than four windows long, so
  // one window cannot hold all of it.
  const std::string content = Pattern(4 * kArchiveWindowSize);
  zip_fileinfo info = {};
  ASSERT_EQ(zipOpenNewFileInZip(out, "data.bin", &info, nullptr, 0, nullptr, 0, nullptr, 0, 0), ZIP_OK);
  ASSERT_EQ(zipWriteInFileInZip(out, content.data(), static_cast<unsigned>(content.size())), ZIP_OK);
  ASSERT_EQ(zipCloseFileInZip(out), ZIP_OK);
  ASSERT_EQ(zipClose(out, nullptr), ZIP_OK);

  const zlib_filefunc64_def counting = CountingSystemFunctions();
  zlib_filefunc64_def functions;
  WrapWithReadWindow(&counting, &functions);
  gInnerReads = 0;
  unzFile zip = unzOpen2_64(path.c_str(), &functions);
  ASSERT_NE(zip, nullptr);
  // Checked before unzLocateFile, whose own reads of the directory might add to the count.
  EXPECT_LE(gInnerReads, 2);
  ASSERT_EQ(unzLocateFile(zip, "data.bin", 0), UNZ_OK);
  unzClose(zip);
}

// A zip behind more than 4 GiB of other bytes (a sparse file), as a payload behind a large
// executable would be: its entries lie at 64-bit offsets.
TEST(ArchiveWindow, ArchiveBeyondFourGigabytes) {
  ScratchDirectory dir;
  const std::string small = dir.Path("small.zip");
  zipFile out = zipOpen64(small.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(out, nullptr);
  const std::string content = Pattern(100000);
  zip_fileinfo info = {};
  ASSERT_EQ(zipOpenNewFileInZip64(out, "far/away.bin", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 1),
            ZIP_OK);
  ASSERT_EQ(zipWriteInFileInZip(out, content.data(), static_cast<unsigned>(content.size())), ZIP_OK);
  ASSERT_EQ(zipCloseFileInZip(out), ZIP_OK);
  ASSERT_EQ(zipClose(out, nullptr), ZIP_OK);

  const std::string far = dir.Path("far.zip");
  const std::string archive = ReadBytes(small);
  FILE* file = std::fopen(far.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // Seeking behind the end of a new file and writing there leaves a gap that reads as zeros. The
  // offsets inside the archive still count from its own start, so the reader has to add the
  // 5368709123 bytes in front.
  ASSERT_EQ(SeekStream(file, (int64_t{5} << 30) + 3, SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(archive.data(), 1, archive.size(), file), archive.size());
  ASSERT_EQ(std::fclose(file), 0);

  zlib_filefunc64_def functions;
  FillArchiveFileFunctions(&functions);
  unzFile zip = unzOpen2_64(far.c_str(), &functions);
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(unzLocateFile(zip, "far/away.bin", 0), UNZ_OK);
  ASSERT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
  // Cut to 32 bits, a position just above 5 GiB would become one just above 1 GiB and fail here.
  EXPECT_GT(unzGetCurrentFileZStreamPos64(zip), uint64_t{5} << 30);
  std::string read(content.size() + 10, '\0');
  const int count = unzReadCurrentFile(zip, &read[0], static_cast<unsigned>(read.size()));
  ASSERT_EQ(count, static_cast<int>(content.size()));
  read.resize(count);
  EXPECT_EQ(read, content);
  // Once an entry has been read to its end, closing it also compares the CRC-32.
  EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK);
  unzClose(zip);
}

}  // namespace
