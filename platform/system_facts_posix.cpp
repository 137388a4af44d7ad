// Linux side of the machine's facts: /etc, the file's owner and mode, sysconf and the cgroup's
// memory limit.
#include "system_facts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "files.h"
#include "process.h"
#include "text.h"

std::string GetMachineSettingsFolder() {
  const char* folder = GetEnvironmentValue("CARTON_MACHINE_CONFIG_DIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/etc";
}

namespace {

// Owned by root or this user, and writable by nobody else.
bool IsOwnersOnly(const std::string& path, std::string* why) {
  struct stat facts;
  if (stat(path.c_str(), &facts) != 0) {
    *why = path + " cannot be examined";
    return false;
  }
  if (facts.st_uid != 0 && facts.st_uid != geteuid()) {
    *why = path + " belongs to another user (uid " + std::to_string(facts.st_uid) + ")";
    return false;
  }
  // A folder others may write to (even with the sticky bit) lets them put a file in its place.
  if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = path + " may be written by other users";
    return false;
  }
  return true;
}

// The system's files read here are a line or a few.
constexpr uint64_t kFactFileLimit = 1 << 20;

// The first line of a file, or empty.
std::string FirstLine(const std::string& path) {
  const std::vector<std::string> lines = SplitLines(ReadSmallFile(path, kFactFileLimit));
  return lines.empty() ? "" : lines.front();
}

// The memory limit of the cgroup (v2, else v1) this process runs in; 0 when it has none.
uint64_t ControlGroupLimit() {
  for (const std::string& line : SplitLines(ReadSmallFile("/proc/self/cgroup", kFactFileLimit))) {
    if (line.compare(0, 3, "0::") == 0) {
      const std::string value = FirstLine("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
      if (!value.empty() && value[0] >= '0' && value[0] <= '9') return std::strtoull(value.c_str(), nullptr, 10);
    }
  }
  const std::string v1 = FirstLine("/sys/fs/cgroup/memory/memory.limit_in_bytes");
  if (!v1.empty() && v1[0] >= '0' && v1[0] <= '9') return std::strtoull(v1.c_str(), nullptr, 10);
  return 0;
}

}  // namespace

bool IsSettingsFileTrusted(const std::string& path, std::string* why) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return IsOwnersOnly(path, why) && IsOwnersOnly(folder, why);
}

uint64_t GetUsableMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
  const uint64_t limit = ControlGroupLimit();
  // v1 reports "no limit" as a number near 2^63.
  if (limit > 0 && (memory == 0 || limit < memory)) memory = limit;
  return memory;
}
