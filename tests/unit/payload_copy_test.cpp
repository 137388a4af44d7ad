// Copying the archives out of the payload, for an install or a repair.
#include "payload_copy.h"

#include <gtest/gtest.h>

#include <string>

#include "payload.h"
#include "payload_bytes.h"
#include "platform.h"
#include "test_files.h"

namespace {

TEST(PayloadWriter, BothArchivesComeOutWholeBehindLaunchersOfAnySize) {
  ScratchDirectory dir;
  const std::string payload = Payload("Caf\xE9 \x80pp", "com/example/Main", 42, "RUNTIME-ZIP", "JAR!");
  for (std::size_t launcherSize : {0, 1, 4096, 100000}) {
    SCOPED_TRACE(launcherSize);
    std::string file = dir.Path("launcher" + std::to_string(launcherSize));
    WriteBytes(file, std::string(launcherSize, 'M') + payload);
    Opened in(file);
    PayloadInfo info;
    ASSERT_EQ(ReadPayloadHeader(in.stream, &info), "");
    std::string jar = dir.Path("app.jar"), runtime = dir.Path("jre.zip");
    ASSERT_FALSE(WritePayloadFile(in.stream, info, PayloadArchive::kJar, dir.Path(), "app.jar"));
    ASSERT_FALSE(WritePayloadFile(in.stream, info, PayloadArchive::kRuntime, dir.Path(), "jre.zip"));
    EXPECT_EQ(ReadBytes(jar), "JAR!");
    EXPECT_EQ(ReadBytes(runtime), "RUNTIME-ZIP");
  }
}

TEST(PayloadWriter, EmptyArchivesGiveEmptyFilesAndLongerFilesAreTruncated) {
  ScratchDirectory dir;
  std::string file = dir.Path("launcher");
  WriteBytes(file, "MZ" + Payload("App", "Main", 1, "", ""));
  Opened in(file);
  PayloadInfo info;
  ASSERT_EQ(ReadPayloadHeader(in.stream, &info), "");
  std::string jar = dir.Path("App.jar");
  WriteBytes(jar, std::string(5000, 'x'));
  ASSERT_FALSE(WritePayloadFile(in.stream, info, PayloadArchive::kJar, dir.Path(), "App.jar"));
  EXPECT_EQ(ReadBytes(jar), "");
  std::string runtime = dir.Path("jre.zip");
  ASSERT_FALSE(WritePayloadFile(in.stream, info, PayloadArchive::kRuntime, dir.Path(), "jre.zip"));
  EXPECT_TRUE(PathExists(runtime.c_str()));
  EXPECT_EQ(ReadBytes(runtime), "");
}

TEST(PayloadWriter, FailedCopyLeavesNoPartialFile) {
  ScratchDirectory dir;
  std::string file = dir.Path("launcher");
  WriteBytes(file, "MZ" + Payload("App", "Main", 1, "RRRR", "JJJJ"));
  Opened in(file);
  PayloadInfo info;
  ASSERT_EQ(ReadPayloadHeader(in.stream, &info), "");

  EXPECT_TRUE(WritePayloadFile(in.stream, info, PayloadArchive::kJar, dir.Path("missing"), "App.jar"));

  // A payload that claims more than the stream holds: the read fails, nothing is left.
  PayloadInfo wrong = info;
  wrong.jarSize = 1 << 20;
  std::string jar = dir.Path("App.jar");
  const Failure problem = WritePayloadFile(in.stream, wrong, PayloadArchive::kJar, dir.Path(), "App.jar");
  EXPECT_EQ(problem.kind, FailureKind::kDamagedDownload);
  EXPECT_NE(problem.message.find("App.jar"), std::string::npos) << problem.message;
  EXPECT_FALSE(PathExists(jar.c_str()));
}

}  // namespace
