/*
 * Computes SHA-1 or SHA-256 over bytes that arrive in pieces of any size, and writes bytes as hex.
 * Add collects input in a 64-byte buffer and passes each full one to Block, which folds it into
 * the running state. Finish sends the padding through the same Add and then reads the result out
 * of the state. It therefore ends the object's use: one Digest serves one message, with every Add
 * before the single Finish.
 */
#include "digest.h"

#include <cstring>

namespace {

// The count must stay between 1 and 31, since shifting a 32-bit value by 32 is undefined.
uint32_t Rotate(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }
uint32_t RotateRight(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

constexpr uint32_t kSha256Constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Each byte is widened before its shift, as a promoted int would overflow on a high first byte.
// Bytes 12 34 56 78 give 0x12345678 on any host, at any alignment.
uint32_t BigEndian(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

Digest::Digest(Kind kind) : kind_(kind) {
  static const uint32_t kSha1Start[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  static const uint32_t kSha256Start[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // SHA-1 fills only five of the eight words; the others stay zero.
  std::memset(state_, 0, sizeof state_);
  if (kind == Kind::kSha1) {
    std::memcpy(state_, kSha1Start, sizeof kSha1Start);
  } else {
    std::memcpy(state_, kSha256Start, sizeof kSha256Start);
  }
}

// Reads exactly 64 bytes. Sums wrap modulo 2^32, which both algorithms rely on, so the words must
// stay unsigned.
void Digest::Block(const unsigned char* block) {
  if (kind_ == Kind::kSha1) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = BigEndian(block + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = Rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const uint32_t t = Rotate(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = Rotate(b, 30);
      b = a;
      a = t;
    }
    // Added to the old state, not assigned, so each block's result depends on all blocks before
    // it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    return;
  }
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = BigEndian(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t v[8];
  std::memcpy(v, state_, sizeof v);
  for (int i = 0; i < 64; ++i) {
    const uint32_t s1 = RotateRight(v[4], 6) ^ RotateRight(v[4], 11) ^ RotateRight(v[4], 25);
    const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const uint32_t t1 = v[7] + s1 + choice + kSha256Constants[i] + w[i];
    const uint32_t s0 = RotateRight(v[0], 2) ^ RotateRight(v[0], 13) ^ RotateRight(v[0], 22);
    const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    const uint32_t t2 = s0 + majority;
    // Moves every working word one place up; the ranges overlap, hence memmove. Both sums are
    // computed beforehand from the old values, and v[4] now holds the former v[3], to which t1 is
    // added.
    std::memmove(v + 1, v, 7 * sizeof v[0]);
    v[4] += t1;
    v[0] = t1 + t2;
  }
  for (int i = 0; i < 8; ++i) state_[i] += v[i];
}

void Digest::Add(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  length_ += size;
  while (size > 0) {
    // With 60 bytes buffered and 10 given, 4 complete the block and 6 start the next. Between
    // calls the buffer always has room for at least one byte.
    const std::size_t take = std::min(size, sizeof buffer_ - buffered_);
    std::memcpy(buffer_ + buffered_, bytes, take);
    buffered_ += take;
    bytes += take;
    size -= take;
    if (buffered_ == sizeof buffer_) {
      Block(buffer_);
      buffered_ = 0;
    }
  }
}

std::string Digest::Finish() {
  // Taken before the padding, because Add counts those bytes in length_ too.
  const uint64_t bits = length_ * 8;
  const unsigned char one = 0x80, zero = 0;
  // Padding is 0x80, then zeros up to offset 56, so the 8 length bytes end the block exactly. A
  // 3-byte message takes 52 zeros; a 60-byte one spills into a second block.
  Add(&one, 1);
  while (buffered_ != 56) Add(&zero, 1);
  unsigned char size[8];
  for (int i = 0; i < 8; ++i) size[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  Add(size, 8);
  std::string out;
  const int words = kind_ == Kind::kSha1 ? 5 : 8;
  for (int i = 0; i < words; ++i) {
    // Gives raw bytes, high byte of each word first: 20 for SHA-1, 32 for SHA-256. They may
    // include zero bytes, so HexOf is needed for readable text.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((state_[i] >> shift) & 0xFF));
  }
  return out;
}

std::string Sha256(const std::string& data) {
  Digest digest(Digest::Kind::kSha256);
  digest.Add(data);
  return digest.Finish();
}

std::string HexOf(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that a byte above 0x7F cannot give a negative index; 0xAF becomes "af".
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}
