// SHA-1 and SHA-256 of bytes: jars told apart by content, and the digest a signature holds
// compared with the file's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Fed in pieces; Finish gives the digest's bytes.
class Digest {
 public:
  enum class Kind { kSha1, kSha256 };
  explicit Digest(Kind kind);
  void Add(const void* data, std::size_t size);
  void Add(const std::string& data) { Add(data.data(), data.size()); }
  std::string Finish();

 private:
  void Block(const unsigned char* block);
  Kind kind_;
  uint32_t state_[8];
  unsigned char buffer_[64];
  std::size_t buffered_ = 0;
  uint64_t length_ = 0;
};

std::string Sha256(const std::string& data);
std::string HexOf(const std::string& bytes);
