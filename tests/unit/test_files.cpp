/*
 * Gives a test a directory that exists from construction to destruction, and moves whole files to
 * and from strings with no newline translation.
 */
#include "test_files.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

ScratchDirectory::ScratchDirectory() {
  // The clock reading separates runs; the counter separates directories made at the same tick
  // within one process.
  static std::atomic<int> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  root_ = std::filesystem::temp_directory_path() /
          ("carton-unit-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(root_);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string ScratchDirectory::Path(const std::string& name) const {
  // Joining an empty name would add a trailing separator to the root.
  return name.empty() ? root_.string() : (root_ / name).string();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}
