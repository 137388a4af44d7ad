/*
 * Checks where the files of a Java runtime lie for each target system and how their paths are
 * formed. Paths inside the runtime are kept with forward slashes, as archive entries need them,
 * and turned into the system's own form only for files on disk.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files.h"
#include "runtime_layout.h"

namespace {

TEST(RuntimeLayout, TargetsAreNamedAsTheTargetOptionNamesThem) {
  // Compares addresses: "native" must give the host's own Target object, not an equal one.
  EXPECT_EQ(TargetNamed("native"), &HostTarget());
  ASSERT_NE(TargetNamed("windows"), nullptr);
  EXPECT_EQ(TargetNamed("windows")->system, TargetSystem::kWindows);
  // Names match exactly, in case too, and "linux" is refused although that system exists.
  for (const char* refused : {"", "linux", "Windows", "macos"}) EXPECT_EQ(TargetNamed(refused), nullptr) << refused;
}

TEST(RuntimeLayout, EachTargetsFilesLieInsideTheRuntimeAsArchiveNames) {
  const struct {
    TargetSystem system;
    const char* jvmLibrary;
    const char* splashEntry;
  } cases[] = {
      {TargetSystem::kWindows, "bin/server/jvm.dll", "jre/bin/splashscreen.dll"},
      {TargetSystem::kLinux, "lib/server/libjvm.so", "jre/lib/libsplashscreen.so"},
  };
  for (const auto& c : cases) {
    const Target& target = TargetOf(c.system);
    EXPECT_STREQ(target.jvmLibrary, c.jvmLibrary);
    // The entry name is the path inside the runtime with "jre/" in front.
    EXPECT_EQ(RuntimeEntryName(target.splashLibrary), c.splashEntry);
    for (const char* path : {target.jvmLibrary, target.nativeLibraries, target.splashLibrary, target.baseArchive}) {
      EXPECT_EQ(std::strchr(path, '\\'), nullptr) << path;
      EXPECT_NE(path[0], '/') << path;
    }
  }
}

TEST(RuntimeLayout, InstalledFilesAreThisSystemsPaths) {
  const std::string s(1, kPathSeparator);
  EXPECT_EQ(RuntimeFile("base", "lib/server/libjvm.so"), "base" + s + "jre" + s + "lib" + s + "server" + s + "libjvm.so");
  EXPECT_EQ(RuntimeFile("base", "release"), "base" + s + "jre" + s + "release");
  // PathInside only joins and converts, while RuntimeFile also puts "jre" between.
  EXPECT_EQ(PathInside("image", "bin/server/jvm.dll"), "image" + s + "bin" + s + "server" + s + "jvm.dll");
}

}  // namespace
