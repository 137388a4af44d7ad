/*
 * Keeps one compile-time table with a row for each launcher system and answers lookups in it by
 * system, option word, leading file bytes or host flag. Lookups hand out references or pointers
 * into that static table, so callers never own or free a row. The path helpers at the end turn the
 * table's '/'-separated paths into archive entry names or host paths.
 */
#include "runtime_layout.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "files.h"
#include "system_facts.h"

namespace {

// Usable in constant expressions, which the static_assert below needs. The last comparison
// includes the terminator, so "Win" and "Windows" differ.
constexpr bool SameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// A row, the host's when the platform floor says this build is of its system.
constexpr Target Row(Target target) {
  target.host = SameName(target.name, kBuildSystem);
  return target;
}

// The ELF magic is two literals because in "\x7fELF" the hex escape would take in the E as another
// digit.
constexpr Target kTargets[] = {
    Row({TargetSystem::kWindows, "Windows", "Windows", "bin/server/jvm.dll", "bin", "bin/splashscreen.dll",
         "bin/server/classes.jsa", "carton-launcher.exe", "carton-launcher-console.exe", ".exe", true, true,
         "windows", "MZ", '\\', true, false}),
    Row({TargetSystem::kLinux, "Linux", "Linux", "lib/server/libjvm.so", "lib", "lib/libsplashscreen.so",
         "lib/server/classes.jsa", "carton-launcher", "", "", false, false,
         "", "\x7f" "ELF", '/', false, true}),
};

constexpr int HostRows() {
  int count = 0;
  for (const Target& target : kTargets) count += target.host ? 1 : 0;
  return count;
}
static_assert(HostRows() == 1, "kBuildSystem of the platform floor names one row of the table");

// The longest executableMagic of the table, with room to spare.
constexpr std::size_t kMagicBytes = 8;

}  // namespace

TargetRows AllTargets() { return {std::begin(kTargets), std::end(kTargets)}; }

const Target& TargetOf(TargetSystem system) {
  for (const Target& target : kTargets) {
    if (target.system == system) return target;
  }
  return kTargets[0];
}

const Target& HostTarget() {
  for (const Target& target : kTargets) {
    if (target.host) return target;
  }
  // Not reached: the static_assert ensures one host row.
  return kTargets[0];
}

const Target* TargetNamed(const std::string& name) {
  if (name == kHostOption) return &HostTarget();
  for (const Target& target : kTargets) {
    // Without the empty check, an empty name would match the Linux row.
    if (target.option[0] != '\0' && name == target.option) return &target;
  }
  return nullptr;
}

const Target* TargetOfExecutable(const std::string& firstBytes) {
  for (const Target& target : kTargets) {
    // Input shorter than the magic compares unequal, so an empty file matches no row.
    if (firstBytes.compare(0, std::strlen(target.executableMagic), target.executableMagic) == 0) return &target;
  }
  return nullptr;
}

const Target& TargetOfLauncher(const std::string& launcher) {
  char head[kMagicBytes] = {};
  std::size_t count = 0;
  if (FILE* file = OpenFile(launcher.c_str(), "rb")) {
    count = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
  }
  // Only the bytes read are passed; a file that cannot be opened gives an empty string and so ends
  // as Linux.
  const Target* target = TargetOfExecutable(std::string(head, count));
  return target != nullptr ? *target : TargetOf(TargetSystem::kLinux);
}

std::string RuntimeEntryName(const char* inRuntime) { return std::string(kRuntimeFolder) + "/" + inRuntime; }

std::string RuntimeFile(const std::string& installDirectory, const char* inRuntime) {
  return PathInside(JoinPath(installDirectory, kRuntimeFolder), inRuntime);
}

// Joins one component at a time: "bin/server/jvm.dll" takes three joins, and an empty path returns
// the folder unchanged.
std::string PathInside(const std::string& folder, const char* relative) {
  std::string path = folder;
  for (const char* part = relative; *part != '\0';) {
    const char* end = part;
    while (*end != '\0' && *end != '/') ++end;
    path = JoinPath(path, std::string(part, end));
    part = *end == '/' ? end + 1 : end;
  }
  return path;
}
