#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "runtime_layout.h"
#include "test_files.h"

namespace {

// The pieces between the '/'s, empty ones kept.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> segments(1);
  for (char c : path) {
    if (c == '/') {
      segments.emplace_back();
    } else {
      segments.back() += c;
    }
  }
  return segments;
}

TEST(RuntimeLayout, TargetsAreNamedAsTheTargetOptionNamesThem) {
  EXPECT_EQ(TargetNamed("native"), &HostTarget());
  ASSERT_NE(TargetNamed("windows"), nullptr);
  EXPECT_EQ(TargetNamed("windows")->system, TargetSystem::kWindows);
  for (const char* refused : {"", "linux", "Windows", "macos"}) EXPECT_EQ(TargetNamed(refused), nullptr) << refused;
  std::set<std::string> options;
  for (const Target& target : AllTargets()) {
    EXPECT_EQ(&TargetOf(target.system), &target) << target.name;
    if (target.option[0] == '\0') continue;
    EXPECT_TRUE(options.insert(target.option).second) << "two targets take --target " << target.option;
    EXPECT_STRNE(target.option, kHostOption) << target.name;
    EXPECT_EQ(TargetNamed(target.option), &target) << target.option;
  }
}

TEST(RuntimeLayout, ThePlatformNamesOneRowTheHosts) {
  const Target* host = nullptr;
  for (const Target& target : AllTargets()) {
    if (!target.host) continue;
    EXPECT_EQ(host, nullptr) << "both " << host->name << " and " << target.name << " are the host";
    host = &target;
  }
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(&HostTarget(), host);
  EXPECT_EQ(TargetNamed(kHostOption), host);
  EXPECT_EQ(host->pathSeparator, kPathSeparator);
}

TEST(RuntimeLayout, EachTargetsFilesLieInsideTheRuntimeAsArchiveNames) {
  for (const Target& target : AllTargets()) {
    for (const char* path : {target.jvmLibrary, target.nativeLibraries, target.splashLibrary, target.baseArchive}) {
      EXPECT_EQ(std::strchr(path, '\\'), nullptr) << target.name << ": " << path;
      for (const std::string& segment : Segments(path)) {
        EXPECT_TRUE(segment != "" && segment != "." && segment != "..") << target.name << ": " << path;
      }
      EXPECT_EQ(RuntimeEntryName(path), std::string("jre/") + path);
      const std::string installed = RuntimeFile("base", path);
      EXPECT_EQ(installed.compare(0, 9, std::string("base") + kPathSeparator + "jre" + kPathSeparator), 0) << installed;
    }
  }
}

TEST(RuntimeLayout, EachTargetsLaunchersAreProgramsOfIt) {
  for (const Target& target : AllTargets()) {
    const std::string suffix = target.programSuffix;
    std::vector<std::string> launchers = {target.launcher};
    if (target.consoleLauncher[0] != '\0') launchers.push_back(target.consoleLauncher);
    for (const std::string& launcher : launchers) {
      const bool named = launcher.size() > suffix.size() &&
                         launcher.compare(launcher.size() - suffix.size(), suffix.size(), suffix) == 0;
      EXPECT_TRUE(named) << target.name << "'s launcher " << launcher << " does not end in " << suffix;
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

TEST(RuntimeLayout, ALaunchersFirstBytesTellItsTarget) {
  ScratchDirectory scratch;
  for (const Target& target : AllTargets()) {
    ASSERT_NE(target.executableMagic[0], '\0') << target.name;
    const std::string launcher = scratch.Path(std::string(target.name) + "-launcher");
    WriteBytes(launcher, std::string(target.executableMagic) + std::string(60, '\0') + "carton");
    EXPECT_EQ(&TargetOfLauncher(launcher), &target) << target.name;
    EXPECT_EQ(TargetOfExecutable(target.executableMagic), &target) << target.name;
    // Cut short of its mark, it is of no target's kind.
    const std::string magic = target.executableMagic;
    EXPECT_EQ(TargetOfExecutable(magic.substr(0, magic.size() - 1)), nullptr) << target.name;
  }
  // What matches no row (a script, nothing at all, a file that is not there) counts as Linux's.
  const struct {
    const char* name;
    const char* bytes;
  } others[] = {{"script", "#!/bin/sh\n"}, {"empty", ""}, {"one-byte", "M"}};
  for (const auto& other : others) {
    EXPECT_EQ(TargetOfExecutable(other.bytes), nullptr) << other.name;
    WriteBytes(scratch.Path(other.name), other.bytes);
    EXPECT_EQ(TargetOfLauncher(scratch.Path(other.name)).system, TargetSystem::kLinux) << other.name;
  }
  EXPECT_EQ(TargetOfLauncher(scratch.Path("missing")).system, TargetSystem::kLinux);
}

}  // namespace
