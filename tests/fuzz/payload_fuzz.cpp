// libFuzzer target: the payload reader on any file. It must never read outside the file,
// whatever it accepts must copy out whole, and the settings inside its runtime archive must read
// without a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "packed_settings.h"
#include "payload.h"
#include "payload_copy.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {
fs::path gSandbox;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where the system offers it: the target writes files at every run.
  std::string pattern = std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/carton-fuzz-payload-XXXXXX";
  gSandbox = mkdtemp(&pattern[0]);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(gSandbox, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string launcher = (gSandbox / "launcher").string();
  FILE* file = std::fopen(launcher.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  FILE* stream = std::fopen(launcher.c_str(), "rb");
  PayloadInfo info;
  if (ReadPayloadHeader(stream, &info).empty()) {
    if (info.jarSize + info.runtimeSize + 28 > size || info.applicationName.empty()) std::abort();
    // The settings are read from the runtime archive inside the file, before anything is installed.
    ReadPackedSettings(launcher, info);
    CheckSettingsEntryNames(launcher, info);
    const std::string jar = (gSandbox / "app.jar").string();
    const std::string runtime = (gSandbox / "jre.zip").string();
    if (WritePayloadFile(stream, info, PayloadArchive::kJar, gSandbox.string(), "app.jar") ||
        WritePayloadFile(stream, info, PayloadArchive::kRuntime, gSandbox.string(), "jre.zip") ||
        fs::file_size(jar) != info.jarSize || fs::file_size(runtime) != info.runtimeSize) {
      std::abort();
    }
  }
  std::fclose(stream);
  return 0;
}
