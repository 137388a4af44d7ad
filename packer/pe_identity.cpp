// The Windows launcher's identity: its version resource, manifest and icon rewritten for the
// packed application, the PE checksum made right, and all of it read back for --inspect. The
// resource tree (pe_resources) is rebuilt whole into a new section at the end of the image,
// which the resource data directory then names; the old section stays as dead bytes, so no
// other section moves.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "digest.h"
#include "executable_image.h"
#include "pack_steps.h"
#include "pe_resources.h"
#include "platform.h"

namespace {

// The name the packer gives the resource section it writes; the launcher's own becomes this.
constexpr char kOriginalResources[] = ".rsrc0";
// The language of what is replaced stays (US English from the launcher's build).
constexpr uint16_t kUsEnglish = 1033;

// The resource section an earlier pack wrote is the image's last, behind the launcher's own
// (renamed): it goes, with its bytes, so that a repack lays out the image as the first pack did.
void DropPackedResourceSection(std::string* image, PeImage* pe) {
  // With fewer than two sections there cannot be both a renamed original and a packed section
  // behind it.
  if (pe->sections.size() < 2) return;
  const PeSection& last = pe->sections.back();
  bool original = false;
  for (const PeSection& section : pe->sections) original = original || section.name == kOriginalResources;
  const uint64_t resources = ReadPeDirectory(ByteView(*image), *pe, kPeResourceDirectory).address;
  // Every condition must hold before bytes are cut: a renamed section exists, the last one is
  // called .rsrc, the resource directory points at its start, and its data begins inside the
  // image. A launcher packed for the first time has no .rsrc0, so its own .rsrc stays.
  if (!original || last.name != ".rsrc" || resources != last.virtualAddress || last.rawPointer > image->size()) return;
  image->resize(last.rawPointer);
  // ApplyIdentity puts its new header in this slot and refuses a slot that is not all zeros, so
  // the 40 bytes of the old header are cleared here.
  std::memset(&(*image)[last.header], 0, 40);
  StoreLittle(&(*image)[pe->SectionCountOffset()], pe->sections.size() - 1, 2);
  // The parsed view is kept in step with the bytes, since ApplyIdentity works out the next free
  // addresses from pe.sections. The resource directory still names the removed section until
  // ApplyIdentity rewrites it.
  pe->sections.pop_back();
}

uint64_t Get(const std::string& bytes, uint64_t at, int width) { return ByteView(bytes).Get(at, width); }

// Overwrites in place and does not grow the string: the range must already exist. Append is the
// one that makes the string longer.
void Put(std::string* bytes, uint64_t at, uint64_t value, int width) { StoreLittle(&(*bytes)[at], value, width); }

// Rounds up to a multiple, leaving exact multiples alone: 0x1234 with alignment 0x200 gives
// 0x1400. The alignment must not be zero.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }


// The version resource of the identity in place of the launcher's.
std::string SetVersionResource(const Identity& identity, ResourceTree* types) {
  uint16_t version[4] = {0, 0, 0, 0};
  const std::string problem = ParseFileVersion(identity.fileVersion, version);
  if (!problem.empty()) return problem;
  const std::string& versionText = identity.fileVersion;
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"CompanyName", identity.company},        {"FileDescription", identity.description},
      {"FileVersion", versionText},             {"InternalName", identity.internalName},
      {"LegalCopyright", identity.copyright},   {"OriginalFilename", identity.originalFilename},
      {"ProductName", identity.productName},    {"ProductVersion", versionText}};
  ResourceLeaf versionLeaf;
  versionLeaf.data = VersionResource(strings, version);
  types->erase(ResourceId(kVersionType));
  (*types)[ResourceId(kVersionType)][ResourceId(1)][ResourceId(kUsEnglish)] = versionLeaf;
  return "";
}

// The application manifest names the application, as every setting of the launcher's stays.
void RenameManifests(const Identity& identity, ResourceTree* types) {
  const auto manifests = types->find(ResourceId(kManifestType));
  if (manifests == types->end()) return;
  for (auto& name : manifests->second) {
    for (auto& leaf : name.second) {
      leaf.second.data = RewriteManifestIdentity(leaf.second.data, identity.manifestName, identity.fileVersion,
                                                 identity.description);
    }
  }
}

// The icon file's group and images in place of the launcher's, under the name and language of
// the launcher's group.
std::string SetIcon(const std::string& path, ResourceTree* types) {
  std::string ico, group;
  std::vector<std::string> images;
  if (!ReadFileBytes(path, &ico)) return "can't read the icon " + path;
  if (!ReadIconFile(ico, &group, &images)) {
    return "the icon " + path + " is not a Windows icon file (.ico with PNG or bitmap images)";
  }
  const ResourceKey groupType = ResourceId(kIconGroupType), iconType = ResourceId(kIconType);
  ResourceKey groupName = ResourceId(1);
  ResourceKey groupLanguage = ResourceId(kUsEnglish);
  const auto groups = types->find(groupType);
  if (groups != types->end() && !groups->second.empty()) {
    groupName = groups->second.begin()->first;
    if (!groups->second.begin()->second.empty()) groupLanguage = groups->second.begin()->second.begin()->first;
  }
  types->erase(groupType);
  types->erase(iconType);
  (*types)[groupType][groupName][groupLanguage].data = group;
  for (std::size_t i = 0; i < images.size(); ++i) {
    (*types)[iconType][ResourceId(static_cast<uint16_t>(i + 1))][groupLanguage].data = images[i];
  }
  return "";
}

// The tree as a new last section, at the next free virtual address and file offset, which the
// resource data directory then names.
std::string AppendResourceSection(const ResourceTree& types, const PeImage& pe, std::string* image) {
  uint64_t virtualEnd = 0, rawEnd = pe.sizeOfHeaders;
  for (const PeSection& section : pe.sections) {
    virtualEnd = std::max(virtualEnd, section.virtualAddress + std::max(section.virtualSize, section.rawSize));
    if (section.rawSize > 0) rawEnd = std::max(rawEnd, section.rawPointer + section.rawSize);
  }
  const uint64_t headerAt = pe.sectionTable + pe.sections.size() * 40;
  const uint64_t firstRaw = [&] {
    uint64_t first = image->size();
    for (const PeSection& section : pe.sections) {
      if (section.rawSize > 0) first = std::min(first, section.rawPointer);
    }
    return first;
  }();
  if (headerAt + 40 > std::min<uint64_t>(pe.sizeOfHeaders, firstRaw) ||
      image->find_first_not_of('\0', headerAt) < headerAt + 40) {
    return "the launcher has no room for another section header";
  }
  const uint64_t rva = AlignUp(virtualEnd, pe.sectionAlignment);
  const std::string section = WriteResources(types, rva);
  const uint64_t rawAt = AlignUp(std::max<uint64_t>(rawEnd, image->size()), pe.fileAlignment);
  const uint64_t rawSize = AlignUp(section.size(), pe.fileAlignment);
  image->resize(rawAt, '\0');
  image->append(section);
  image->resize(rawAt + rawSize, '\0');

  std::memcpy(&(*image)[headerAt], ".rsrc\0\0\0", 8);
  Put(image, headerAt + 8, section.size(), 4);
  Put(image, headerAt + 12, rva, 4);
  Put(image, headerAt + 16, rawSize, 4);
  Put(image, headerAt + 20, rawAt, 4);
  Put(image, headerAt + 36, 0x40000040, 4);  // initialised data, readable
  // The old resource section keeps its bytes under another name.
  for (const PeSection& old : pe.sections) {
    if (image->compare(old.header, 6, std::string(".rsrc\0", 6)) == 0) std::memcpy(&(*image)[old.header], ".rsrc0\0\0", 8);
  }
  Put(image, pe.SectionCountOffset(), pe.sections.size() + 1, 2);
  Put(image, pe.SizeOfImageOffset(), AlignUp(rva + section.size(), pe.sectionAlignment), 4);  // SizeOfImage
  Put(image, pe.DirectoryOffset(kPeResourceDirectory), rva, 4);
  Put(image, pe.DirectoryOffset(kPeResourceDirectory) + 4, section.size(), 4);
  return "";
}

}  // namespace

std::string ParseFileVersion(const std::string& text, uint16_t version[4]) {
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t end = at;
    uint32_t value = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 6) value = value * 10 + (text[end++] - '0');
    // The first three parts must be followed by a dot and the last by the end of the text, so
    // 1.2.3 and 1.2.3.4.5 both fail. Reading stops after six digits, which keeps the value within
    // 32 bits; a longer number then fails here.
    if (end == at || value > 65535 || (part < 3 ? end >= text.size() || text[end] != '.' : end != text.size())) {
      return "--file-version takes four numbers from 0 to 65535 joined by dots (1.2.3.4), not " + text;
    }
    version[part] = static_cast<uint16_t>(value);
    at = end + 1;
  }
  return "";
}

std::string ApplyIdentity(std::string* image, const Identity& identity) {
  PeImage pe;
  if (!ReadPeImage(ByteView(*image), &pe) || !pe.pe32plus) return "the launcher's PE headers cannot be read";
  ResourceTree types;
  if (!ReadResources(*image, pe, &types)) return "the launcher's resources cannot be read";
  DropPackedResourceSection(image, &pe);
  std::string problem = SetVersionResource(identity, &types);
  if (!problem.empty()) return problem;
  RenameManifests(identity, &types);
  if (!identity.icon.empty()) {
    problem = SetIcon(identity.icon, &types);
    if (!problem.empty()) return problem;
  }
  return AppendResourceSection(types, pe, image);
}

// Must run once all bytes are in place, since the payload counts too; WritePackedLauncher calls it
// on the closed temporary file before the rename.
std::string FixPeChecksum(const std::string& path) {
  FILE* file = OpenFile(path.c_str(), "r+b");
  if (file == nullptr) return "can't reopen " + path;
  unsigned char head[0x40];
  uint64_t checksumAt = 0;
  if (std::fread(head, sizeof head, 1, file) == 1 && head[0] == 'M' && head[1] == 'Z') {
    // Offset 0x3C holds the PE header's position. Behind that come 24 bytes of signature and file
    // header, then 64 bytes of optional header before the checksum: a PE header at 0xF8 puts it at
    // 0x150. Zero means the file was not recognised, and the function then fails.
    checksumAt = LoadLittle(head + 0x3C, 4) + 24 + 64;
  }
  std::rewind(file);
  // The sum of the file's 16-bit words with carries folded in, the checksum itself left out,
  // plus the file's length.
  uint64_t sum = 0, position = 0;
  std::vector<unsigned char> buffer(1 << 16);
  std::size_t count;
  while ((count = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    for (std::size_t i = 0; i < count; i += 2) {
      // The buffer's size is even, so words do not straddle two reads; an odd last byte of the
      // file counts as a word with a zero high byte.
      uint64_t word = i + 1 < count ? LoadLittle(&buffer[i], 2) : buffer[i];
      if (checksumAt != 0 && position + i >= checksumAt && position + i < checksumAt + 4) word = 0;
      sum += word;
      // Adds the carry back at the low end: 0xFFFF plus 2 is 0x10001, which folds to 2.
      sum = (sum & 0xFFFF) + (sum >> 16);
    }
    position += count;
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  // By now position has reached the file's length.
  const uint32_t checksum = static_cast<uint32_t>(sum + position);
  unsigned char bytes[4];
  StoreLittle(bytes, checksum, 4);
  bool good = checksumAt != 0 && std::fseek(file, static_cast<long>(checksumAt), SEEK_SET) == 0 &&
              std::fwrite(bytes, 4, 1, file) == 1;
  // The close comes first in the expression so that it happens even after a failure, and a failed
  // flush counts as an error as well.
  good = std::fclose(file) == 0 && good;
  return good ? "" : "can't write the checksum of " + path;
}

namespace {

// The value of an attribute inside the element that begins at the position.
std::string::size_type AttributeValue(const std::string& text, std::string::size_type element, const std::string& name,
                                      std::string::size_type* end) {
  const std::string::size_type close = text.find('>', element);
  // The leading space keeps the search from matching the tail of a longer attribute name. A match
  // behind the closing bracket belongs to a later element and counts as absent.
  const std::string::size_type at = text.find(" " + name + "=\"", element);
  if (at == std::string::npos || at > close) return std::string::npos;
  // Skips the space, the equals sign and the opening quote besides the name itself. The caller
  // gets the value as a range from the returned start to *end, quotes excluded.
  const std::string::size_type start = at + name.size() + 3;
  *end = text.find('"', start);
  return *end == std::string::npos ? std::string::npos : start;
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  // One pass over the input, so the ampersands of the entities it inserts are not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// An assembly name: letters, digits, dots, hyphens and underscores.
std::string AssemblyName(const std::string& name) {
  std::string out;
  // A run of other characters becomes a single dot, with none at the start or end: My App (beta)
  // turns into My.App.beta. The byte is unsigned because isalnum is undefined for negative values.
  for (unsigned char c : name) {
    const bool plain = std::isalnum(c) || c == '.' || c == '-' || c == '_';
    if (plain) {
      out += static_cast<char>(c);
    } else if (!out.empty() && out.back() != '.') {
      out += '.';
    }
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  // A name with nothing usable in it still needs a value, so a fixed word stands in.
  return out.empty() ? "application" : out;
}

}  // namespace

std::string RewriteManifestIdentity(const std::string& manifest, const std::string& name, const std::string& version,
                                    const std::string& description) {
  // Replaces text in place without parsing the XML; whatever is not found is left as it was. The
  // version goes in unescaped, which suits ApplyIdentity's call, where it has already passed
  // ParseFileVersion and holds just digits and dots.
  std::string text = manifest;
  // The assembly's own identity is the first one; the dependencies' come later and stay.
  const std::string::size_type identity = text.find("<assemblyIdentity");
  if (identity != std::string::npos) {
    std::string::size_type end = 0;
    std::string::size_type start = AttributeValue(text, identity, "version", &end);
    if (start != std::string::npos) text.replace(start, end - start, version);
    // Searched afresh, because replacing the version may have shifted everything behind it.
    start = AttributeValue(text, identity, "name", &end);
    if (start != std::string::npos) text.replace(start, end - start, AssemblyName(name));
  }
  const std::string::size_type open = text.find("<description>");
  const std::string::size_type close = open == std::string::npos ? open : text.find("</description>", open);
  // The 13 is the length of the opening tag, so both tags stay and only the text between them is
  // replaced.
  if (close != std::string::npos) text.replace(open + 13, close - open - 13, XmlEscaped(description));
  return text;
}

namespace {

// A DER element: its tag and where its contents lie.
struct Der {
  // Offsets refer to the complete signature, not to the parent element, so nested elements can be
  // read without copying.
  unsigned tag = 0;
  std::size_t start = 0, end = 0;
};

// Reads one element's header and checks that its contents end by the limit. Lengths under 0x80 fit
// in one byte; otherwise the low seven bits count the length bytes that follow: 82 01 0A means two
// bytes and a length of 266.
bool ReadDer(const std::string& data, std::size_t at, std::size_t limit, Der* element) {
  if (at + 2 > limit) return false;
  element->tag = static_cast<unsigned char>(data[at]);
  std::size_t length = static_cast<unsigned char>(data[at + 1]);
  std::size_t start = at + 2;
  if (length & 0x80) {
    const std::size_t bytes = length & 0x7F;
    // A count of zero is the indefinite form, which DER does not allow.
    if (bytes == 0 || bytes > 4 || start + bytes > limit) return false;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(data[start + i]);
    start += bytes;
  }
  // The earlier checks keep start at or below the limit, so the subtraction cannot wrap.
  if (length > limit - start) return false;
  element->start = start;
  element->end = start + length;
  return true;
}

// The children of a constructed element.
std::vector<Der> Children(const std::string& data, const Der& parent) {
  std::vector<Der> children;
  for (std::size_t at = parent.start; at < parent.end;) {
    Der child;
    // One broken child empties the whole list, so a caller's size check covers malformed data as
    // well as missing elements.
    if (!ReadDer(data, at, parent.end, &child)) return {};
    children.push_back(child);
    at = child.end;
  }
  return children;
}

// The digest an Authenticode signature signs, and its algorithm: the SpcIndirectDataContent's
// DigestInfo inside the PKCS #7 SignedData.
bool SignedDigest(const std::string& signature, Digest::Kind* kind, std::string* digest) {
  // Goes down the structure by position, one level per Children call, checking before each step
  // that the wanted child exists. The outputs are both set only when it returns true.
  Der top;
  if (!ReadDer(signature, 0, signature.size(), &top)) return false;
  std::vector<Der> path = Children(signature, top);  // contentType, [0]
  if (path.size() < 2) return false;
  path = Children(signature, path[1]);  // SignedData
  if (path.empty()) return false;
  path = Children(signature, path[0]);  // version, digestAlgorithms, encapContentInfo, ...
  if (path.size() < 3) return false;
  path = Children(signature, path[2]);  // eContentType, [0]
  if (path.size() < 2) return false;
  path = Children(signature, path[1]);  // SpcIndirectDataContent
  if (path.empty()) return false;
  path = Children(signature, path[0]);  // data, messageDigest
  if (path.size() < 2) return false;
  const std::vector<Der> info = Children(signature, path[1]);  // algorithm, digest
  if (info.size() < 2 || info[1].tag != 0x04) return false;
  const std::vector<Der> algorithm = Children(signature, info[0]);
  if (algorithm.empty()) return false;
  // Just the identifier's contents are compared, without tag and length. An algorithm not listed
  // gives false, which CheckSignature reports as a digest that cannot be read.
  const std::string oid = signature.substr(algorithm[0].start, algorithm[0].end - algorithm[0].start);
  if (oid == std::string("\x2B\x0E\x03\x02\x1A", 5)) {
    *kind = Digest::Kind::kSha1;
  } else if (oid == std::string("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9)) {
    *kind = Digest::Kind::kSha256;
  } else {
    return false;
  }
  *digest = signature.substr(info[1].start, info[1].end - info[1].start);
  return true;
}

// The file's Authenticode digest: every byte up to the certificate table but the checksum and
// the security directory entry.
std::string ImageDigest(const std::string& file, const PeImage& pe, uint64_t tableStart, Digest::Kind kind) {
  // Hashes three stretches around two gaps of 4 and 8 bytes. Those fields change when a file is
  // signed, so they cannot be part of what is signed. The offsets must rise in order, from
  // checksum to security entry to table, since each length is the distance between two of them.
  Digest digest(kind);
  const uint64_t checksum = pe.ChecksumOffset();
  const uint64_t security = pe.DirectoryOffset(kPeSecurityDirectory);
  digest.Add(file.data(), checksum);
  digest.Add(file.data() + checksum + 4, security - checksum - 4);
  digest.Add(file.data() + security + 8, tableStart - security - 8);
  return digest.Finish();
}

std::string CheckSignature(const std::string& file, const PeImage& pe, const PeDirectory& table) {
  // For the security directory the address is a plain file offset, unlike the RVAs of other
  // directories, so it is compared with the file size and used directly.
  if (table.address + 8 > file.size() || table.size < 8 || table.address + table.size > file.size()) {
    return "cannot be told: the certificate table lies outside the file";
  }
  // The table entry starts with a 4-byte length, a 2-byte revision and a 2-byte type, where 2
  // stands for PKCS #7 signed data. The length includes these 8 bytes, which are taken off again
  // below.
  const uint64_t type = Get(file, table.address + 6, 2);
  const uint64_t length = Get(file, table.address, 4);
  if (type != 2 || length < 8 || length > table.size) return "cannot be told: no PKCS #7 signature";
  Digest::Kind kind;
  std::string signedDigest;
  if (!SignedDigest(file.substr(table.address + 8, length - 8), &kind, &signedDigest)) {
    return "cannot be told: the signature's digest cannot be read";
  }
  // The answer concerns the file's bytes alone; the signer's certificate is not examined.
  return ImageDigest(file, pe, table.address, kind) == signedDigest ? "matches the file" : "does not match the file";
}

}  // namespace

bool ReadWindowsFacts(const std::string& path, WindowsFacts* facts) {
  std::string file;
  PeImage pe;
  if (!ReadFileBytes(path, &file) || !ReadPeImage(ByteView(file), &pe)) return false;
  facts->subsystem = pe.subsystem;
  const PeDirectory security = ReadPeDirectory(ByteView(file), pe, kPeSecurityDirectory);
  facts->isSigned = security.address != 0 && security.size != 0;
  if (facts->isSigned) facts->digestCheck = CheckSignature(file, pe, security);
  ResourceTree types;
  if (!ReadResources(file, pe, &types)) return true;
  for (const auto& name : types[ResourceId(kVersionType)]) {
    for (const auto& language : name.second) {
      ReadVersionStrings(language.second.data, &facts->strings);
      break;
    }
    break;
  }
  for (const auto& name : types[ResourceId(kIconGroupType)]) {
    for (const auto& language : name.second) {
      const std::string& group = language.second.data;
      for (uint64_t i = 0; 6 + i * 14 + 14 <= group.size() && i < Get(group, 4, 2); ++i) {
        const int width = static_cast<unsigned char>(group[6 + i * 14]);
        facts->iconSizes.push_back(width == 0 ? 256 : width);
      }
      break;
    }
    break;
  }
  for (const auto& name : types[ResourceId(kManifestType)]) {
    for (const auto& language : name.second) {
      const std::string& manifest = language.second.data;
      const std::string::size_type identity = manifest.find("<assemblyIdentity");
      std::string::size_type end = 0;
      const std::string::size_type nameAt = identity == std::string::npos ? identity
                                                                          : AttributeValue(manifest, identity, "name", &end);
      if (nameAt != std::string::npos) facts->manifestIdentity = manifest.substr(nameAt, end - nameAt);
      const std::string::size_type versionAt =
          identity == std::string::npos ? identity : AttributeValue(manifest, identity, "version", &end);
      if (versionAt != std::string::npos) facts->manifestIdentity += " " + manifest.substr(versionAt, end - versionAt);
      break;
    }
    break;
  }
  return true;
}
