// Every unit test executable runs with its per-user folders below a folder of its own: HOME,
// APPDATA, TMPDIR (and Windows' TMP and TEMP) and every XDG_* variable point there before the
// first test, so no code under test (nor a scratch directory) reaches the caller's files.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

struct SealedEnvironment {
  std::filesystem::path root;

  SealedEnvironment() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root = std::filesystem::temp_directory_path() / ("carton-unit-env-" + std::to_string(stamp));
    std::vector<std::string> others;
#ifndef _WIN32
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "XDG_", 4) == 0) others.emplace_back(*entry, std::strcspn(*entry, "="));
    }
#endif
    // The caller's other XDG_* variables are emptied, which they read as unset.
    for (const std::string& name : others) PutEnvironmentString((name + "=").c_str());
    const char* const kFolders[][2] = {
        {"HOME", "home"},
        {"APPDATA", "appdata"},
        {"LOCALAPPDATA", "localappdata"},
        {"TMPDIR", "tmp"},
        {"TMP", "tmp"},
        {"TEMP", "tmp"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"XDG_DATA_DIRS", "system/share"},
        {"XDG_CONFIG_DIRS", "system/config"},
    };
    for (const auto& folder : kFolders) {
      const std::filesystem::path path = root / folder[1];
      std::error_code ignored;
      std::filesystem::create_directories(path, ignored);
      PutEnvironmentString((std::string(folder[0]) + "=" + path.string()).c_str());
    }
  }

  ~SealedEnvironment() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

const SealedEnvironment gSealed;

}  // namespace
