// --inspect: what a packed application holds, read as the launcher reads it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pack_steps.h"
#include "platform.h"
#include "payload.h"

int InspectPacked(const std::string& path) {
  FILE* file = OpenFile(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "carton-pack: can't open %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  PayloadInfo info;
  const std::string problem = ReadPayloadHeader(file, &info);
  std::fclose(file);
  if (!problem.empty()) {
    std::fprintf(stderr, "carton-pack: %s holds no valid application: %s\n", path.c_str(), problem.c_str());
    return 1;
  }
  std::printf("name: %s\nmain class: %s\nversion: %d\njar bytes: %llu\nruntime bytes: %llu\n",
              info.applicationName.c_str(), info.mainClassName.c_str(), info.version,
              static_cast<unsigned long long>(info.jarSize), static_cast<unsigned long long>(info.runtimeSize));
  bool isSigned = false;
  std::vector<std::pair<std::string, std::string>> strings;
  if (ReadIdentity(path, &isSigned, &strings)) {
    std::printf("signed: %s\n", isSigned ? "yes" : "no");
    for (const auto& item : strings) std::printf("%s: %s\n", item.first.c_str(), item.second.c_str());
  }
  return 0;
}
