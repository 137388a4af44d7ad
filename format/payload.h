// The payload that carton-pack appends to the launcher, read from the end of the file.
//
// Layout, in the order the packer appends it (integers little-endian):
//   main class name (K bytes) | application name (N bytes) | K (int32) | N (int32) |
//   version (int32) | runtime archive (R bytes) | application jar (J bytes) |
//   R (uint64) | J (uint64)
// In a signed Windows executable the certificate table follows; the payload ends before it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "names.h"
#include "platform.h"
#include "unzip.h"

struct PayloadInfo {
  uint64_t jarSize = 0;
  uint64_t runtimeSize = 0;
  int32_t version = 0;
  std::string applicationName;  // cut at its first NUL byte, as every later use reads it
  std::string mainClassName;    // slash-separated, as FindClass takes it
  int64_t end = 0;              // where the payload ends: the file's end, or a signature's start
};

enum class PayloadArchive { kJar, kRuntime };

// Bytes the payload occupies besides the two archives and the two names: the header's three
// integers and the trailer's two sizes.
constexpr int64_t kPayloadHeaderIntegerBytes = 12;
constexpr int64_t kPayloadTrailerBytes = 16;
constexpr int64_t kPayloadFixedBytes = kPayloadHeaderIntegerBytes + kPayloadTrailerBytes;

// The layout's two ends, encoded and decoded in one place for the packer and the launcher.
// The header: main class name, application name, K, N, version (what goes in front of the
// runtime archive).
std::string EncodePayloadHeader(const std::string& applicationName, const std::string& mainClassName,
                                int32_t version);
// The trailer: R and J (what goes behind the jar).
std::string EncodePayloadTrailer(uint64_t runtimeSize, uint64_t jarSize);
void DecodePayloadTrailer(const unsigned char bytes[kPayloadTrailerBytes], uint64_t* runtimeSize,
                          uint64_t* jarSize);
// The header's three integers: K, N and the version.
void DecodePayloadHeaderIntegers(const unsigned char bytes[kPayloadHeaderIntegerBytes], int32_t* classLength,
                                 int32_t* nameLength, int32_t* version);

// Reads the trailer and the header. Every size and length is checked against the file
// before anything is allocated or positioned, so a damaged payload never makes the reader
// leave the file. Gives an empty string on success, else what is wrong.
std::string ReadPayloadHeader(FILE* stream, PayloadInfo* info);

// Where one of the archives lies in the file: its first byte, and its size.
uint64_t PayloadArchiveStart(const PayloadInfo& info, PayloadArchive archive);
uint64_t PayloadArchiveSize(const PayloadInfo& info, PayloadArchive archive);

// Opens one of the archives where it lies in the packed file, without copying it out; *slice
// must outlive the archive. Null when it cannot be opened.
unzFile OpenPayloadArchive(const std::string& path, const PayloadInfo& info, PayloadArchive archive,
                           ArchiveSlice* slice);
// The same, from the packed file the caller holds open; closing the archive leaves it open.
unzFile OpenPayloadArchive(FILE* packed, const PayloadInfo& info, PayloadArchive archive, ArchiveSlice* slice);


