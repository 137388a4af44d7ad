/*
 * Answers where a runtime's files lie on each system from one constant table, whose rows are
 * handed out by reference or pointer and never copied. Names in the runtime archive keep the '/'
 * the table uses, while paths on disk are rebuilt part by part through JoinPath. HostTarget fixes
 * its row when the program is compiled.
 */
#include "runtime_layout.h"

#include "files.h"

namespace {

constexpr Target kTargets[] = {
    {TargetSystem::kWindows, "Windows", "Windows", "bin/server/jvm.dll", "bin", "bin/splashscreen.dll",
     "bin/server/classes.jsa", "carton-launcher.exe", "carton-launcher-console.exe", ".exe", true, true},
    {TargetSystem::kLinux, "Linux", "Linux", "lib/server/libjvm.so", "lib", "lib/libsplashscreen.so",
     "lib/server/classes.jsa", "carton-launcher", "", "", false, false},
};

}  // namespace

const Target& TargetOf(TargetSystem system) {
  for (const Target& target : kTargets) {
    if (target.system == system) return target;
  }
  // Each TargetSystem value has a row, so this only gives the reference something to bind to.
  return kTargets[0];
}

const Target& HostTarget() {
#ifdef _WIN32
  return TargetOf(TargetSystem::kWindows);
#else
  return TargetOf(TargetSystem::kLinux);
#endif
}

const Target* TargetNamed(const std::string& name) {
  if (name == "native") return &HostTarget();
  if (name == "windows") return &TargetOf(TargetSystem::kWindows);
  return nullptr;
}

std::string RuntimeEntryName(const char* inRuntime) { return std::string(kRuntimeFolder) + "/" + inRuntime; }

std::string RuntimeFile(const std::string& installDirectory, const char* inRuntime) {
  return PathInside(JoinPath(installDirectory, kRuntimeFolder), inRuntime);
}

// "bin/server/jvm.dll" takes three joins: bin, server, jvm.dll. An empty relative path gives the
// folder itself.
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
