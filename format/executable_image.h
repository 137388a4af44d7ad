// The headers of the executables carton writes behind: Windows (PE) and Linux (ELF). The
// launcher reads where a signature begins; the packer reads where the image ends, rewrites
// resources and checks signatures. Every reader here is bounded by the bytes it is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_order.h"

struct PeSection {
  uint64_t header = 0;  // file offset of its 40-byte header
  std::string name;     // up to 8 bytes, without padding
  uint64_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawPointer = 0;
  uint32_t characteristics = 0;
};

// File offsets and the fields of a PE image that carton reads or writes.
struct PeImage {
  uint64_t pe = 0;           // the "PE\0\0" signature
  uint64_t optional = 0;     // the optional header
  uint64_t directories = 0;  // the data directories
  uint32_t directoryCount = 0;
  uint64_t sectionTable = 0;
  bool pe32plus = false;
  uint16_t subsystem = 0;
  uint16_t dllCharacteristics = 0;
  uint64_t sectionAlignment = 0, fileAlignment = 0, sizeOfHeaders = 0, sizeOfImage = 0;
  std::vector<PeSection> sections;

  uint64_t ChecksumOffset() const { return optional + 64; }
  uint64_t SubsystemOffset() const { return optional + 68; }
  uint64_t DllCharacteristicsOffset() const { return optional + 70; }
  uint64_t SizeOfImageOffset() const { return optional + 56; }
  uint64_t SectionCountOffset() const { return pe + 6; }
  uint64_t DirectoryOffset(int index) const { return directories + 8 * static_cast<uint64_t>(index); }
};

constexpr int kPeResourceDirectory = 2;
constexpr int kPeSecurityDirectory = 4;
constexpr uint16_t kPeSubsystemGui = 2;
constexpr uint16_t kPeSubsystemConsole = 3;
constexpr uint16_t kPeTerminalServerAware = 0x8000;
constexpr uint32_t kPeSectionWritable = 0x80000000u;

// Reads a PE image's headers from the start of its file; with sections, the section table
// must lie inside the bytes too. False for anything that is not a PE image or is cut short.
bool ReadPeImage(const ByteView& file, PeImage* image, bool withSections = true);

// One data directory entry (RVA, or a file offset for the security entry, and size); zeros
// when the image has fewer directories.
struct PeDirectory {
  uint64_t address = 0, size = 0;
};
PeDirectory ReadPeDirectory(const ByteView& file, const PeImage& image, int index);

// The section whose virtual range holds the RVA, or null.
const PeSection* PeSectionHolding(const PeImage& image, uint64_t rva);

// Where a certificate table that a signing tool appended begins: the security entry points at
// the end of the file. The file's size when there is none, or the headers say otherwise.
uint64_t CertificateTableStart(const ByteView& headers, uint64_t fileSize);

// Where the executable's own image ends, by its headers (PE or 64-bit ELF): whatever lies
// behind (a payload, a signature) is no part of it. 0 when the headers make no sense.
uint64_t ExecutableImageEnd(const ByteView& file);
