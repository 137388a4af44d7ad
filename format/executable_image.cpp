/*
 * Reads PE and 64-bit ELF headers to find where an executable's own bytes end and where a
 * signature at the end of a PE file begins. ReadPeImage does the shared work: it turns header
 * fields into absolute file offsets, which the directory, section and certificate lookups then
 * use. ExecutableImageEnd picks a format by its first bytes and takes the furthest end that any
 * counted part claims. Failed checks give false, zeros, null or the file's size, as suits each
 * caller.
 */
#include "executable_image.h"

#include <algorithm>

bool ReadPeImage(const ByteView& file, PeImage* image, bool withSections) {
  *image = PeImage();
  if (!file.Matches(0, "MZ", 2)) return false;
  image->pe = file.Get(0x3C, 4);
  if (!file.Matches(image->pe, "PE\0\0", 4)) return false;
  // The optional header follows the 4-byte signature and the 20-byte COFF header.
  image->optional = image->pe + 24;
  const uint64_t magic = file.Get(image->optional, 2);
  if (magic != 0x10B && magic != 0x20B) return false;
  image->pe32plus = magic == 0x20B;
  // PE32+ has wider address fields, which push its directories 16 bytes further back than in PE32.
  // The directory count is the four bytes right in front of them.
  image->directories = image->optional + (image->pe32plus ? 112 : 96);
  image->directoryCount = static_cast<uint32_t>(file.Get(image->directories - 4, 4));
  image->sectionAlignment = file.Get(image->optional + 32, 4);
  image->fileAlignment = file.Get(image->optional + 36, 4);
  image->sizeOfImage = file.Get(image->SizeOfImageOffset(), 4);
  image->sizeOfHeaders = file.Get(image->optional + 60, 4);
  image->subsystem = static_cast<uint16_t>(file.Get(image->SubsystemOffset(), 2));
  image->dllCharacteristics = static_cast<uint16_t>(file.Get(image->DllCharacteristicsOffset(), 2));
  const uint64_t optionalSize = file.Get(image->pe + 20, 2);
  image->sectionTable = image->optional + optionalSize;
  // One test covers all the Get calls above, since a read past the end gives 0 and sets the flag.
  // The last condition refuses an optional header too short to reach its own directories.
  if (file.WentOutside() || image->fileAlignment == 0 || image->sectionAlignment == 0 ||
      image->directories > image->sectionTable) {
    return false;
  }
  if (!withSections) return true;
  const uint64_t count = file.Get(image->SectionCountOffset(), 2);
  // Must come before the loop, which reads the name bytes through data() without a bounds check. A
  // count of at most 65535 keeps the product small.
  if (!file.Has(image->sectionTable, count * 40)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = image->sectionTable + i * 40;
    PeSection section;
    section.header = at;
    // A name of exactly eight bytes has no terminator, hence the limit beside the test for zero.
    for (int c = 0; c < 8 && file.data()[at + c] != 0; ++c) section.name += static_cast<char>(file.data()[at + c]);
    section.virtualSize = file.Get(at + 8, 4);
    section.virtualAddress = file.Get(at + 12, 4);
    section.rawSize = file.Get(at + 16, 4);
    section.rawPointer = file.Get(at + 20, 4);
    section.characteristics = static_cast<uint32_t>(file.Get(at + 36, 4));
    image->sections.push_back(section);
  }
  return true;
}

PeDirectory ReadPeDirectory(const ByteView& file, const PeImage& image, int index) {
  PeDirectory directory;
  if (index < 0 || static_cast<uint32_t>(index) >= image.directoryCount) return directory;
  const uint64_t at = image.DirectoryOffset(index);
  // The count may claim more directories than the optional header has room for; without the first
  // test, section headers would be read as directory entries.
  if (at + 8 > image.sectionTable || !file.Has(at, 8)) return directory;
  directory.address = file.Get(at, 4);
  directory.size = file.Get(at + 4, 4);
  return directory;
}

// Takes the larger of both sizes, so with address 0x1000, virtual size 0x200 and raw size 0x400,
// the RVA 0x1300 is still inside. The image must have been read with its sections, and the pointer
// lasts only as long as that vector is unchanged.
const PeSection* PeSectionHolding(const PeImage& image, uint64_t rva) {
  for (const PeSection& section : image.sections) {
    const uint64_t size = std::max(section.virtualSize, section.rawSize);
    if (rva >= section.virtualAddress && rva < section.virtualAddress + size) return &section;
  }
  return nullptr;
}

uint64_t CertificateTableStart(const ByteView& headers, uint64_t fileSize) {
  PeImage image;
  // Sections are left out so that the headers may be just the first part of the file, whose full
  // size comes separately.
  if (!ReadPeImage(headers, &image, false)) return fileSize;
  const PeDirectory table = ReadPeDirectory(headers, image, kPeSecurityDirectory);
  // The table must end exactly at the end of the file: in 10000 bytes, address 9000 with size 1000
  // gives 9000, while size 900 gives 10000. Testing the address against the file size first keeps
  // the subtraction from wrapping.
  if (table.address <= image.pe || table.size == 0 || table.address > fileSize ||
      table.size != fileSize - table.address) {
    return fileSize;
  }
  return table.address;
}

namespace {

uint64_t ElfImageEnd(const ByteView& file) {
  const uint64_t size = file.size();
  const uint64_t sectionTable = file.Get(0x28, 8);
  const uint64_t sectionSize = file.Get(0x3A, 2), sections = file.Get(0x3C, 2);
  const uint64_t programTable = file.Get(0x20, 8);
  const uint64_t programSize = file.Get(0x36, 2), programs = file.Get(0x38, 2);
  // 64 and 56 are the sizes of a section header and a program header in 64-bit ELF; smaller
  // entries would make the field reads below overlap their neighbours.
  if (file.WentOutside() || sectionSize < 64 || programSize < 56 || !file.Has(sectionTable, sections * sectionSize) ||
      !file.Has(programTable, programs * programSize)) {
    return 0;
  }
  // The section table often lies behind the sections it describes, so its end counts too.
  uint64_t end = std::max<uint64_t>(64, sectionTable + sections * sectionSize);
  for (uint64_t i = 0; i < sections; ++i) {
    const uint64_t at = sectionTable + i * sectionSize;
    constexpr uint64_t kNoBits = 8;  // .bss and the like occupy nothing in the file
    if (file.Get(at + 4, 4) != kNoBits) end = std::max(end, file.Get(at + 0x18, 8) + file.Get(at + 0x20, 8));
  }
  for (uint64_t i = 0; i < programs; ++i) {
    const uint64_t at = programTable + i * programSize;
    end = std::max(end, file.Get(at + 8, 8) + file.Get(at + 0x20, 8));
  }
  // An end beyond the bytes at hand means a file cut short or false headers.
  return end <= size ? end : 0;
}

uint64_t PeImageEnd(const ByteView& file) {
  PeImage image;
  if (!ReadPeImage(file, &image)) return 0;
  uint64_t end = image.sizeOfHeaders;
  for (const PeSection& section : image.sections) {
    // A section without raw data occupies nothing in the file, so its pointer is ignored.
    if (section.rawSize > 0) end = std::max(end, section.rawPointer + section.rawSize);
  }
  // A COFF symbol table and its string table lie behind the sections (unstripped builds).
  const uint64_t symbols = file.Get(image.pe + 8, 4), symbolCount = file.Get(image.pe + 12, 4);
  // Each symbol takes 18 bytes. The 4 more are the string table's length field, which counts
  // itself, so adding it to the table's start gives the end.
  if (symbols != 0 && file.Has(symbols, symbolCount * 18 + 4)) {
    const uint64_t strings = symbols + symbolCount * 18;
    end = std::max(end, strings + file.Get(strings, 4));
  }
  return end <= file.size() ? end : 0;
}

}  // namespace

uint64_t ExecutableImageEnd(const ByteView& file) {
  // The literal is split because the hex escape would otherwise swallow the E. The fifth byte, 2,
  // means 64-bit; a 32-bit ELF file gives 0.
  if (file.Matches(0, "\x7f" "ELF\x02", 5)) return ElfImageEnd(file);
  if (file.Matches(0, "MZ", 2)) return PeImageEnd(file);
  return 0;
}
