// The payload as the packer appends it, written out independently of the code under test, and
// a file held open for reading it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string Integer(uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

inline std::string Payload(const std::string& name, const std::string& mainClass, int32_t version,
                           const std::string& runtime, const std::string& jar) {
  return mainClass + name + Integer(static_cast<uint32_t>(mainClass.size()), 4) +
         Integer(static_cast<uint32_t>(name.size()), 4) + Integer(static_cast<uint32_t>(version), 4) + runtime + jar +
         Integer(runtime.size(), 8) + Integer(jar.size(), 8);
}

struct Opened {
  FILE* stream;
  explicit Opened(const std::string& path) : stream(std::fopen(path.c_str(), "rb")) {}
  ~Opened() {
    if (stream != nullptr) std::fclose(stream);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
};
