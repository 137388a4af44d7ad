// Where an executable's image ends and where a signature begins: the packer strips what lies
// behind the image, the launcher stops its payload at the signature. Damaged headers must
// never send either outside the bytes they are given.
#include "executable_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform.h"
#include "test_files.h"

namespace {

std::string OwnExecutable() { return ReadBytes(GetModulePath()); }

// A minimal PE32+ image: headers of 0x200 bytes, one section of 0x200 bytes behind them.
std::string SmallPe() {
  std::string file(0x400, '\0');
  file[0] = 'M';
  file[1] = 'Z';
  StoreLittle(&file[0x3C], 0x80, 4);
  std::memcpy(&file[0x80], "PE\0\0", 4);
  StoreLittle(&file[0x80 + 6], 1, 2);      // one section
  StoreLittle(&file[0x80 + 20], 240, 2);   // optional header size
  const std::size_t optional = 0x80 + 24;
  StoreLittle(&file[optional], 0x20B, 2);
  StoreLittle(&file[optional + 32], 0x1000, 4);  // section alignment
  StoreLittle(&file[optional + 36], 0x200, 4);   // file alignment
  StoreLittle(&file[optional + 60], 0x200, 4);   // size of headers
  StoreLittle(&file[optional + 108], 16, 4);     // data directories
  const std::size_t section = optional + 240;
  std::memcpy(&file[section], ".text", 5);
  StoreLittle(&file[section + 8], 0x200, 4);
  StoreLittle(&file[section + 12], 0x1000, 4);
  StoreLittle(&file[section + 16], 0x200, 4);
  StoreLittle(&file[section + 20], 0x200, 4);
  return file;
}

TEST(ExecutableImageEnd, TheBuiltProgramEndsWhereItsFileEndsWhateverIsAppended) {
  const std::string self = OwnExecutable();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(ExecutableImageEnd(ByteView(self)), self.size());
  const std::string packed = self + std::string(12345, 'P');
  EXPECT_EQ(ExecutableImageEnd(ByteView(packed)), self.size());
}

TEST(ExecutableImageEnd, DamagedHeadersGiveNoEnd) {
  const std::string good = SmallPe();
  ASSERT_EQ(ExecutableImageEnd(ByteView(good)), 0x400u);
  struct Case {
    const char* label;
    std::size_t at;
    uint64_t value;
    int width;
  } cases[] = {
      {"PE offset past the file", 0x3C, 0xFFFFFFF0u, 4},
      {"no PE signature", 0x80, 0, 4},
      {"unknown optional header magic", 0x80 + 24, 0x999, 2},
      {"section table past the file", 0x80 + 6, 0xFFFF, 2},
      {"section data past the file", 0x80 + 24 + 240 + 20, 0x10000, 4},
      {"no file alignment", 0x80 + 24 + 36, 0, 4},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    StoreLittle(&bad[c.at], c.value, c.width);
    EXPECT_EQ(ExecutableImageEnd(ByteView(bad)), 0u) << c.label;
  }
  EXPECT_EQ(ExecutableImageEnd(ByteView(good.substr(0, 0x100))), 0u) << "cut inside the headers";
  EXPECT_EQ(ExecutableImageEnd(ByteView(std::string("\x7f" "ELF\x02", 5))), 0u) << "ELF cut after its magic";
  EXPECT_EQ(ExecutableImageEnd(ByteView(std::string("plain text file"))), 0u);
}

TEST(CertificateTableStart, OnlyATableThatEndsTheFileCounts) {
  const std::string pe = SmallPe() + std::string(100, 'P');  // image and a payload
  const std::size_t security = 0x80 + 24 + 112 + 4 * 8;
  struct Case {
    const char* label;
    uint64_t address, size, fileSize, start;
  } cases[] = {
      {"no table", 0, 0, 0x464, 0x464},
      {"table at the end", 0x464, 0x80, 0x4E4, 0x464},
      {"table that stops before the end", 0x464, 0x40, 0x4E4, 0x4E4},
      {"table that reaches past the end", 0x464, 0x100, 0x4E4, 0x4E4},
      {"table inside the headers", 0x10, 0x4D4, 0x4E4, 0x4E4},
  };
  for (const Case& c : cases) {
    std::string file = pe;
    StoreLittle(&file[security], c.address, 4);
    StoreLittle(&file[security + 4], c.size, 4);
    EXPECT_EQ(CertificateTableStart(ByteView(file), c.fileSize), c.start) << c.label;
  }
}

}  // namespace
