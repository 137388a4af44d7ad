#include "payload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "payload_bytes.h"
#include "test_files.h"

namespace {

TEST(PayloadReader, SamePayloadReadsTheSameBehindLaunchersOfAnySize) {
  ScratchDirectory dir;
  const std::string name = "Caf\xE9 \x80pp";  // bytes outside ASCII pass unchanged
  const std::string payload = Payload(name, "com/example/Main", 42, "RUNTIME-ZIP", "JAR!");
  for (std::size_t launcherSize : {0, 1, 4096, 100000}) {
    SCOPED_TRACE(launcherSize);
    std::string file = dir.Path("launcher" + std::to_string(launcherSize));
    WriteBytes(file, std::string(launcherSize, 'M') + payload);
    Opened in(file);
    PayloadInfo info;
    ASSERT_EQ(ReadPayloadHeader(in.stream, &info), "");
    EXPECT_EQ(info.applicationName, name);
    EXPECT_EQ(info.mainClassName, "com/example/Main");
    EXPECT_EQ(info.version, 42);
    EXPECT_EQ(info.jarSize, 4u);
    EXPECT_EQ(info.runtimeSize, 11u);
    // Where each archive lies, for the copy out and for opening it in place.
    EXPECT_EQ(PayloadArchiveStart(info, PayloadArchive::kRuntime), launcherSize + payload.find("RUNTIME-ZIP"));
    EXPECT_EQ(PayloadArchiveStart(info, PayloadArchive::kJar), launcherSize + payload.find("JAR!"));
  }
}

TEST(PayloadReader, NegativeVersionIsKeptAndANameEndsAtItsFirstNul) {
  ScratchDirectory dir;
  std::string file = dir.Path("launcher");
  // The explicit length of 8 keeps the NUL and "tail" in the name. The stored length is 8 as well,
  // so the main class can only be found by going back over all 8 bytes, not just the 3 that are
  // kept.
  WriteBytes(file, "MZ" + Payload(std::string("App\0tail", 8), "Main", -7, "", "j"));
  Opened in(file);
  PayloadInfo info;
  ASSERT_EQ(ReadPayloadHeader(in.stream, &info), "");
  EXPECT_EQ(info.version, -7);
  EXPECT_EQ(info.applicationName, std::string("App"));  // "tail" after the NUL is no part of it
  EXPECT_EQ(info.applicationName.size(), 3u);
}

struct MalformedCase {
  const char* label;
  std::string bytes;
};

// Each case breaks one rule of the layout, and the header must be refused before a false length is
// used as a position. Fifteen bytes are one too few for the two sizes. With the first byte cut
// off, the names would begin one byte before the file. The zeros after "MZ" read as empty archives
// and names of length 0, which is refused too. Two sizes of 2^63 add up to 0 in 64 bits, so a
// check of their sum alone would take them for empty archives.
TEST(PayloadReader, MalformedPayloadsAreRefusedWithoutLeavingTheFile) {
  const std::string good = Payload("App", "Main", 1, "RR", "JJ");
  const std::string exe(300, '\0');
  const MalformedCase cases[] = {
      {"empty file", ""},
      {"fifteen bytes", std::string(15, '\0')},
      {"nothing appended", "MZ" + exe},
      {"one byte short", good.substr(1)},
      {"negative name length",
       std::string("Main") + "App" + Integer(4, 4) + Integer(0xFFFFFFFF, 4) + Integer(1, 4) + Integer(0, 8) +
           Integer(0, 8)},
      {"negative class length",
       std::string("Main") + "App" + Integer(0x80000000u, 4) + Integer(3, 4) + Integer(1, 4) + Integer(0, 8) +
           Integer(0, 8)},
      {"jar size past the file", "MZ" + good.substr(0, good.size() - 8) + Integer(1 << 20, 8)},
      {"runtime size past the file",
       "MZ" + good.substr(0, good.size() - 16) + Integer(UINT64_MAX, 8) + Integer(2, 8)},
      {"sizes that wrap around", "MZ" + good.substr(0, good.size() - 16) + Integer(1ULL << 63, 8) +
                                     Integer(1ULL << 63, 8)},
      {"names past the file", "M" + std::string("Main") + "App" + Integer(400, 4) + Integer(3, 4) + Integer(1, 4) +
                                  Integer(0, 8) + Integer(0, 8)},
  };
  ScratchDirectory dir;
  for (const MalformedCase& item : cases) {
    SCOPED_TRACE(item.label);
    std::string file = dir.Path("bad");
    WriteBytes(file, item.bytes);
    Opened in(file);
    PayloadInfo info;
    EXPECT_NE(ReadPayloadHeader(in.stream, &info), "");
  }
  PayloadInfo info;
  // A null stream, as fopen returns on failure, must give an error text too.
  EXPECT_NE(ReadPayloadHeader(nullptr, &info), "");
}

TEST(PayloadReader, PayloadThatIsTheWholeFileReadsNothingBeforeIt) {
  ScratchDirectory dir;
  std::string file = dir.Path("exact");
  WriteBytes(file, Payload("App", "p/Main", 3, "R", "J"));
  Opened in(file);
  PayloadInfo info;
  ASSERT_EQ(ReadPayloadHeader(in.stream, &info), "");
  EXPECT_EQ(info.mainClassName, "p/Main");
}

}  // namespace

namespace {

TEST(PayloadLayout, TheEncoderWritesWhatTheTestsOwnWriterWrites) {
  const std::string name = "App", mainClass = "com/example/Main";
  const std::string payload = Payload(name, mainClass, -3, "RR", "JJJ");
  // The encoder writes only what surrounds the archives, so the archive bytes are put between
  // header and trailer here. The version is negative to check that its sign survives.
  EXPECT_EQ(EncodePayloadHeader(name, mainClass, -3) + "RR" + "JJJ" + EncodePayloadTrailer(2, 3), payload);
  uint64_t runtime = 0, jar = 0;
  // The two sizes are the last 16 bytes of the payload.
  DecodePayloadTrailer(reinterpret_cast<const unsigned char*>(payload.data() + payload.size() - 16), &runtime, &jar);
  EXPECT_EQ(runtime, 2u);
  EXPECT_EQ(jar, 3u);
  int32_t classLength = 0, nameLength = 0, version = 0;
  // The three integers follow directly after both names, here at offset 19, which is 16 for the
  // class and 3 for the name.
  DecodePayloadHeaderIntegers(reinterpret_cast<const unsigned char*>(payload.data() + mainClass.size() + name.size()),
                              &classLength, &nameLength, &version);
  EXPECT_EQ(classLength, 16);
  EXPECT_EQ(nameLength, 3);
  EXPECT_EQ(version, -3);
}

// Windows reserves device names in any case and with any extension, hence "con" and "NUL.txt".
// Only the whole name before the dot counts, so CONSOLE is good, and COM10 is too, as the numbered
// devices have one digit. A dot or blank at the end is refused because Windows drops it, and the
// file would then have another name.
TEST(ApplicationName, TheRulesOfAWindowsFileNameInAscii) {
  struct Case {
    std::string name;
    const char* refusal;  // a word of the reason, or null when the name is good
  } cases[] = {
      {"MyApp", nullptr},
      {"My App 2.0", nullptr},
      {"100% sure", nullptr},
      {"COM10", nullptr},
      {"CONSOLE", nullptr},
      {"", "empty"},
      {std::string(201, 'a'), "200 bytes"},
      {"..", "dot"},
      {".", "dot"},
      {"a/b", "character"},
      {"../../x", "character"},
      {"a\\b", "character"},
      {"a:b", "character"},
      {"a\tb", "character"},
      {"Caf\xC3\xA9", "ASCII"},
      {"App.", "dot"},
      {"App ", "blank"},
      {"con", "reserved"},
      {"NUL.txt", "reserved"},
      {"com1", "reserved"},
      {"LPT9.log", "reserved"},
  };
  for (const Case& c : cases) {
    const std::string problem = CheckApplicationName(c.name);
    if (c.refusal == nullptr) {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      // Looks for one word of the reason, so a name refused for the wrong reason fails as well.
      EXPECT_NE(problem.find(c.refusal), std::string::npos) << c.name << ": " << problem;
    }
  }
}

}  // namespace
