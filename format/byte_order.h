// Little-endian integers, the byte order of the payload, of zip archives and of Windows
// executables: one place that encodes and decodes them for the launcher and the packer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The unsigned value of `width` bytes (1 to 8) at `bytes`.
inline uint64_t LoadLittle(const void* bytes, int width) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

inline void StoreLittle(void* bytes, uint64_t value, int width) {
  auto* p = static_cast<unsigned char*>(bytes);
  for (int i = 0; i < width; ++i) p[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

inline void AppendLittle(std::string* bytes, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A read-only view of bytes whose reads past the end give 0 and are flagged, so that a parser
// of untrusted headers checks one flag instead of every offset.
class ByteView {
 public:
  ByteView(const void* data, std::size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  explicit ByteView(const std::string& bytes) : ByteView(bytes.data(), bytes.size()) {}

  std::size_t size() const { return size_; }
  const unsigned char* data() const { return data_; }
  // The whole range [at, at + count) lies inside the view.
  bool Has(uint64_t at, uint64_t count) const { return at <= size_ && count <= size_ - at; }
  uint64_t Get(uint64_t at, int width) const {
    if (!Has(at, static_cast<uint64_t>(width))) {
      outside_ = true;
      return 0;
    }
    return LoadLittle(data_ + at, width);
  }
  bool Matches(uint64_t at, const char* text, std::size_t count) const {
    if (!Has(at, count)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (data_[at + i] != static_cast<unsigned char>(text[i])) return false;
    }
    return true;
  }
  // Some Get reached outside the view.
  bool WentOutside() const { return outside_; }

 private:
  const unsigned char* data_;
  std::size_t size_;
  mutable bool outside_ = false;
};
