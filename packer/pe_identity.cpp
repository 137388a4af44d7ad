// The Windows launcher's identity: its version resource and icon rewritten for the packed
// application, the PE checksum made right, and both read back for --inspect. The resource
// tree is rebuilt whole into a new section at the end of the image, which the resource data
// directory then names; the old section stays as dead bytes, so no other section moves.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "byte_order.h"
#include "digest.h"
#include "executable_image.h"
#include "pack_steps.h"
#include "platform.h"

namespace {

// The predefined Win32 resource types for icon, icon group, version and manifest. They are integer
// keys at the first level of the tree, so a lookup needs a ResourceKey with named left false and
// one of these as its id.
constexpr uint16_t kIconType = 3;
constexpr uint16_t kIconGroupType = 14;
constexpr uint16_t kVersionType = 16;
constexpr uint16_t kManifestType = 24;
// The name the packer gives the resource section it writes; the launcher's own becomes this.
constexpr char kOriginalResources[] = ".rsrc0";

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

void Append(std::string* bytes, uint64_t value, int width) { AppendLittle(bytes, value, width); }

// Rounds up to a multiple, leaving exact multiples alone: 0x1234 with alignment 0x200 gives
// 0x1400. The alignment must not be zero.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// ---- the resource tree ----------------------------------------------------------------------

struct ResourceKey {
  // Says which of the two fields below identifies the entry; the other one is ignored in
  // comparisons and when writing.
  bool named = false;
  uint16_t id = 0;
  std::u16string name;
  bool operator<(const ResourceKey& other) const {
    if (named != other.named) return named;  // named entries come first
    // This order is also the order on disk, because WriteResources simply walks the maps. The PE
    // format wants names first and then ids ascending in each directory, so that a lookup can
    // search by halves.
    return named ? name < other.name : id < other.id;
  }
};

// One resource's bytes as they lie in the file, without padding. Leaves made by the packer keep
// code page 0; those read from the launcher keep theirs.
struct ResourceLeaf {
  std::string data;
  uint32_t codePage = 0;
};

using Languages = std::map<ResourceKey, ResourceLeaf>;
using Names = std::map<ResourceKey, Languages>;
using Types = std::map<ResourceKey, Names>;

// Bounds-checked access to an existing resource tree. Names, directories and data entries are
// addressed relative to the root directory, so rootOffset is added to each offset. It holds
// references, so the file bytes and the parsed image must outlive it.
struct TreeReader {
  const std::string& file;
  const PeImage& image;
  uint64_t rootOffset;  // file offset of the root directory
  uint64_t limit;       // file offset where the resource section's data ends

  // The top bit of the name field chooses the kind of key: 0x00000010 is id 16, while 0x80000120
  // is a name stored 0x120 bytes behind the root. The key passed in must be fresh, as the name is
  // appended to it.
  bool Key(uint64_t nameField, ResourceKey* key) const {
    if ((nameField & 0x80000000u) == 0) {
      key->id = static_cast<uint16_t>(nameField);
      return true;
    }
    const uint64_t at = rootOffset + (nameField & 0x7FFFFFFFu);
    if (at + 2 > limit) return false;
    // A stored name is a 16-bit count of UTF-16 units followed by the units, with no terminator,
    // hence the doubled length in the check below.
    const uint64_t length = Get(file, at, 2);
    if (at + 2 + 2 * length > limit) return false;
    key->named = true;
    for (uint64_t i = 0; i < length; ++i) key->name.push_back(static_cast<char16_t>(Get(file, at + 2 + 2 * i, 2)));
    return true;
  }

  // The entries of one directory: (key, offset field).
  bool Entries(uint64_t directory, std::vector<std::pair<ResourceKey, uint64_t>>* entries) const {
    const uint64_t at = rootOffset + directory;
    if (at + 16 > limit) return false;
    // The 16-byte directory header ends with two counts, named entries and then id entries, and
    // the 8-byte entries follow in one run. With counts 1 and 3, four entries take the 32 bytes
    // behind the header.
    const uint64_t count = Get(file, at + 12, 2) + Get(file, at + 14, 2);
    if (at + 16 + count * 8 > limit) return false;
    for (uint64_t i = 0; i < count; ++i) {
      ResourceKey key;
      if (!Key(Get(file, at + 16 + i * 8, 4), &key)) return false;
      // The offset field is handed on with its top bit intact, because the caller needs it to tell
      // a subdirectory from a data entry.
      entries->emplace_back(key, Get(file, at + 16 + i * 8 + 4, 4));
    }
    return true;
  }

  // Reads a 16-byte data entry and copies what it points at. The data's address is an RVA, not an
  // offset from the root, so it is mapped through its section: RVA 0x5120 in a section at 0x5000
  // whose raw data starts at 0x3000 lies at file offset 0x3120.
  bool Leaf(uint64_t offset, ResourceLeaf* leaf) const {
    const uint64_t at = rootOffset + offset;
    // A set top bit would mean a fourth level of directories, which is refused.
    if ((offset & 0x80000000u) != 0 || at + 16 > limit) return false;
    const uint64_t rva = Get(file, at, 4), size = Get(file, at + 4, 4);
    const PeSection* section = PeSectionHolding(image, rva);
    // Measured against the raw size, not the virtual one, because bytes past the raw data exist
    // only in memory.
    if (section == nullptr || rva + size > section->virtualAddress + section->rawSize) return false;
    const uint64_t data = section->rawPointer + (rva - section->virtualAddress);
    if (data + size > file.size()) return false;
    leaf->data = file.substr(data, size);
    leaf->codePage = static_cast<uint32_t>(Get(file, at + 8, 4));
    return true;
  }
};

// Reads the whole tree into maps, taking exactly three levels: type, name, language. An image
// without resources succeeds and leaves the maps empty. After a false return the maps may hold
// part of the tree.
bool ReadResources(const std::string& file, const PeImage& image, Types* types) {
  const uint64_t rva = ReadPeDirectory(ByteView(file), image, kPeResourceDirectory).address;
  if (rva == 0) return true;  // none
  const PeSection* section = PeSectionHolding(image, rva);
  if (section == nullptr) return false;
  // The limit is the end of the section's raw data, or the end of the file if that comes first, so
  // a truncated file cannot lead a read past its bytes.
  TreeReader reader{file, image, section->rawPointer + (rva - section->virtualAddress),
                    std::min<uint64_t>(section->rawPointer + section->rawSize, file.size())};
  std::vector<std::pair<ResourceKey, uint64_t>> typeEntries;
  if (!reader.Entries(0, &typeEntries)) return false;
  for (const auto& type : typeEntries) {
    std::vector<std::pair<ResourceKey, uint64_t>> nameEntries;
    // At the first two levels each entry must be a subdirectory; one that points straight at data
    // makes the whole tree unreadable.
    if ((type.second & 0x80000000u) == 0 || !reader.Entries(type.second & 0x7FFFFFFFu, &nameEntries)) return false;
    for (const auto& name : nameEntries) {
      std::vector<std::pair<ResourceKey, uint64_t>> languageEntries;
      if ((name.second & 0x80000000u) == 0 || !reader.Entries(name.second & 0x7FFFFFFFu, &languageEntries)) {
        return false;
      }
      for (const auto& language : languageEntries) {
        ResourceLeaf leaf;
        if (!reader.Leaf(language.second, &leaf)) return false;
        (*types)[type.first][name.first][language.first] = leaf;
      }
    }
  }
  return true;
}

// The tree as a resource section whose first byte lies at the RVA.
std::string WriteResources(const Types& types, uint64_t rva) {
  // Directories first, then data entries, then names, then data: offsets in a first pass.
  uint64_t offset = 16 + 8 * types.size();
  // Offsets found in the first pass, keyed by the address of the map value they belong to. This
  // works because types is const and map nodes do not move, so the second pass meets the same
  // addresses.
  std::map<const void*, uint64_t> directoryAt, entryAt, dataAt;
  std::map<std::u16string, uint64_t> stringAt;
  // Sizes are summed without writing anything. With one type, one name and one language: the root
  // takes 0 to 24, the type's directory starts at 24, the name's at 48, the data entry at 72, and
  // the data at 88.
  for (const auto& type : types) {
    directoryAt[&type.second] = offset;
    offset += 16 + 8 * type.second.size();
  }
  for (const auto& type : types) {
    for (const auto& name : type.second) {
      directoryAt[&name.second] = offset;
      offset += 16 + 8 * name.second.size();
    }
  }
  for (const auto& type : types) {
    for (const auto& name : type.second) {
      for (const auto& language : name.second) {
        entryAt[&language.second] = offset;
        offset += 16;
      }
    }
  }
  // Gives each distinct name one place, so equal names at different levels share a string. A
  // four-letter name takes 10 bytes: two for its count and eight for the letters.
  auto noteString = [&](const ResourceKey& key) {
    if (key.named && stringAt.count(key.name) == 0) {
      stringAt[key.name] = offset;
      offset += 2 + 2 * key.name.size();
    }
  };
  for (const auto& type : types) {
    noteString(type.first);
    for (const auto& name : type.second) {
      noteString(name.first);
      for (const auto& language : name.second) noteString(language.first);
    }
  }
  for (const auto& type : types) {
    for (const auto& name : type.second) {
      for (const auto& language : name.second) {
        offset = AlignUp(offset, 8);
        dataAt[&language.second] = offset;
        offset += language.second.data.size();
      }
    }
  }
  // The buffer has its final size from the start and is filled with zeros, so the second pass can
  // write in any order. Padding and the directory fields that are not set below, such as the time
  // stamp, stay zero.
  std::string out(AlignUp(offset, 8), '\0');
  auto writeDirectory = [&](uint64_t at, std::size_t named, std::size_t total) {
    Put(&out, at + 12, named, 2);
    Put(&out, at + 14, total - named, 2);
  };
  // The inverse of TreeReader::Key: a name becomes its string's offset with the top bit set, an id
  // goes in as it is.
  auto keyField = [&](const ResourceKey& key) -> uint64_t {
    return key.named ? (0x80000000u | stringAt[key.name]) : key.id;
  };
  auto countNamed = [](const auto& map) {
    std::size_t named = 0;
    for (const auto& item : map) named += item.first.named ? 1 : 0;
    return named;
  };
  // The second pass. It must walk the maps just as the first did, and i, j and k count the 8-byte
  // entries within their own directories.
  writeDirectory(0, countNamed(types), types.size());
  std::size_t i = 0;
  for (const auto& type : types) {
    Put(&out, 16 + 8 * i, keyField(type.first), 4);
    // The top bit marks the target as another directory. The language entries further down leave
    // it clear, since they lead to data entries.
    Put(&out, 16 + 8 * i + 4, 0x80000000u | directoryAt[&type.second], 4);
    ++i;
    const uint64_t typeAt = directoryAt[&type.second];
    writeDirectory(typeAt, countNamed(type.second), type.second.size());
    std::size_t j = 0;
    for (const auto& name : type.second) {
      Put(&out, typeAt + 16 + 8 * j, keyField(name.first), 4);
      Put(&out, typeAt + 16 + 8 * j + 4, 0x80000000u | directoryAt[&name.second], 4);
      ++j;
      const uint64_t nameAt = directoryAt[&name.second];
      writeDirectory(nameAt, countNamed(name.second), name.second.size());
      std::size_t k = 0;
      for (const auto& language : name.second) {
        Put(&out, nameAt + 16 + 8 * k, keyField(language.first), 4);
        Put(&out, nameAt + 16 + 8 * k + 4, entryAt[&language.second], 4);
        ++k;
        const uint64_t entry = entryAt[&language.second];
        // The one field that depends on where the section is loaded: with the section at 0x9000
        // and data at offset 88, it holds 0x9058. The result is therefore valid only at the RVA it
        // was built for.
        Put(&out, entry, rva + dataAt[&language.second], 4);
        Put(&out, entry + 4, language.second.data.size(), 4);
        Put(&out, entry + 8, language.second.codePage, 4);
        std::memcpy(&out[dataAt[&language.second]], language.second.data.data(), language.second.data.size());
      }
    }
  }
  for (const auto& text : stringAt) {
    Put(&out, text.second, text.first.size(), 2);
    for (std::size_t c = 0; c < text.first.size(); ++c) Put(&out, text.second + 2 + 2 * c, text.first[c], 2);
  }
  return out;
}

// ---- the version resource -------------------------------------------------------------------

struct VersionNode {
  // One block of a version resource, nested as the format nests them. The text flag sets the
  // block's type word and also the unit of its value length: UTF-16 characters for text, bytes for
  // binary.
  std::u16string key;
  std::string value;  // bytes
  bool text = false;
  std::vector<VersionNode> children;
};

void PadTo4(std::string* out) {
  while (out->size() % 4 != 0) out->push_back('\0');
}

void WriteVersionNode(const VersionNode& node, std::string* out) {
  // Padding goes in before the block's start is noted, so it belongs to no sibling's length,
  // though it does count in the parent's. ReadVersionStrings makes up for it by aligning after
  // each block.
  PadTo4(out);
  const std::size_t start = out->size();
  Append(out, 0, 2);
  Append(out, node.text ? node.value.size() / 2 : node.value.size(), 2);
  Append(out, node.text ? 1 : 0, 2);
  for (char16_t c : node.key) Append(out, c, 2);
  Append(out, 0, 2);
  PadTo4(out);
  out->append(node.value);
  for (const VersionNode& child : node.children) WriteVersionNode(child, out);
  Put(out, start, out->size() - start, 2);
}

VersionNode TextValue(const std::string& key, const std::string& value) {
  VersionNode node;
  node.key = Utf8ToUtf16(key);
  node.text = true;
  for (char16_t c : Utf8ToUtf16(value)) Append(&node.value, c, 2);
  // The terminator is part of the value and is counted in its length.
  Append(&node.value, 0, 2);
  return node;
}

// Builds the whole tree in memory and then serialises it: the fixed numeric block at the root, the
// string table under StringFileInfo, and the language declaration under VarFileInfo.
std::string VersionResource(const std::vector<std::pair<std::string, std::string>>& strings, const uint16_t version[4]) {
  VersionNode root;
  root.key = u"VS_VERSION_INFO";
  const uint64_t ms = (uint64_t{version[0]} << 16) | version[1], ls = (uint64_t{version[2]} << 16) | version[3];
  Append(&root.value, 0xFEEF04BD, 4);  // VS_FIXEDFILEINFO
  Append(&root.value, 0x00010000, 4);
  Append(&root.value, ms, 4);
  Append(&root.value, ls, 4);
  Append(&root.value, ms, 4);
  Append(&root.value, ls, 4);
  Append(&root.value, 0x3F, 4);
  Append(&root.value, 0, 4);
  Append(&root.value, 0x40004, 4);  // VOS_NT_WINDOWS32
  Append(&root.value, 1, 4);        // VFT_APP
  Append(&root.value, 0, 4);
  Append(&root.value, 0, 4);
  Append(&root.value, 0, 4);
  VersionNode table;
  // The key spells language 0409 and code page 04b0 in hex. It has to agree with the two
  // Translation words below, 0x0409 and 1200, because readers use those to find the table.
  table.key = u"040904b0";
  table.text = true;
  for (const auto& item : strings) {
    // A string without a value is left out altogether instead of being written empty.
    if (!item.second.empty()) table.children.push_back(TextValue(item.first, item.second));
  }
  VersionNode stringInfo;
  stringInfo.key = u"StringFileInfo";
  stringInfo.text = true;
  stringInfo.children.push_back(table);
  VersionNode translation;
  translation.key = u"Translation";
  Append(&translation.value, 0x0409, 2);
  Append(&translation.value, 1200, 2);
  VersionNode varInfo;
  varInfo.key = u"VarFileInfo";
  varInfo.text = true;
  varInfo.children.push_back(translation);
  root.children = {stringInfo, varInfo};
  std::string out;
  WriteVersionNode(root, &out);
  return out;
}

// The strings of a version resource, for --inspect.
void ReadVersionStrings(const std::string& data, std::size_t at, std::size_t end, int depth,
                        std::vector<std::pair<std::string, std::string>>* strings) {
  // Walks sibling blocks and recurses into each one's children. The root is depth 0,
  // StringFileInfo 1, the language table 2 and the strings 3; the depth limit bounds the recursion
  // on malformed data.
  while (at + 6 <= end && depth < 5) {
    const std::size_t length = Get(data, at, 2), valueLength = Get(data, at + 2, 2), type = Get(data, at + 4, 2);
    // A length below the 6-byte header would keep the loop from advancing, and one past the end
    // would leave the parent. Either ends this level, keeping the strings found so far.
    if (length < 6 || at + length > end) return;
    std::u16string key;
    std::size_t p = at + 6;
    while (p + 2 <= at + length && Get(data, p, 2) != 0) {
      key.push_back(static_cast<char16_t>(Get(data, p, 2)));
      p += 2;
    }
    // Skips the key's terminator and aligns to the value. For the root, the 15-letter key ends at
    // 36, its terminator at 38, and the value starts at 40; its 52 bytes put the first child at
    // 92.
    p = AlignUp(p + 2, 4);
    const std::size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;
    if (depth == 3 && type == 1 && p + valueBytes <= at + length) {
      std::u16string value;
      for (std::size_t v = 0; v + 2 <= valueBytes && Get(data, p + v, 2) != 0; v += 2) {
        value.push_back(static_cast<char16_t>(Get(data, p + v, 2)));
      }
      strings->emplace_back(Utf16ToUtf8(key), Utf16ToUtf8(value));
    }
    // Whatever lies between the value and the block's end is children. For a plain string nothing
    // is left there, so the call returns at once.
    ReadVersionStrings(data, AlignUp(p + valueBytes, 4), at + length, depth + 1, strings);
    at = AlignUp(at + length, 4);
  }
}

// ---- the icon -------------------------------------------------------------------------------

// The icon group and its images from a .ico file; false for anything that is not one.
bool ReadIconFile(const std::string& ico, std::string* group, std::vector<std::string>* images) {
  // An icon file starts with a zero word, the type 1 and the image count. The output arguments
  // must come in empty, and after a false return they may be partly filled.
  if (ico.size() < 6 || Get(ico, 0, 2) != 0 || Get(ico, 2, 2) != 1) return false;
  const uint64_t count = Get(ico, 4, 2);
  if (count == 0 || 6 + count * 16 > ico.size()) return false;
  Append(group, 0, 2);
  Append(group, 1, 2);
  Append(group, count, 2);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = 6 + i * 16;
    const uint64_t size = Get(ico, at + 8, 4), offset = Get(ico, at + 12, 4);
    // The offset is tested first so that the subtraction cannot wrap. The minimum of 8 bytes
    // leaves enough for the format checks below.
    if (size < 8 || offset > ico.size() || size > ico.size() - offset) return false;
    const std::string image = ico.substr(offset, size);
    const bool png = image.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
    // A bitmap image begins with its header's own size, 40 for a BITMAPINFOHEADER.
    const bool bitmap = Get(image, 0, 4) == 40;
    if (!png && !bitmap) return false;
    // A group entry is 14 bytes where the file's is 16: the 4-byte file offset gives way to a
    // 2-byte icon id. Three images thus make a group of 6 + 3 * 14 = 48 bytes.
    group->append(ico, at, 8);           // width, height, colours, reserved, planes, bit count
    Append(group, size, 4);              // bytes in the image
    // Ids count from 1 in file order, and ApplyIdentity must store the images under the same
    // numbers, or the group would point at the wrong icons.
    Append(group, i + 1, 2);             // the RT_ICON id
    images->push_back(image);
  }
  return true;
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

// Edits the image in memory and returns an empty string on success. Some steps change the image
// before a later one can fail, so after an error the caller must discard it. The checksum is not
// updated here: FixPeChecksum does that on the finished file.
std::string ApplyIdentity(std::string* image, const Identity& identity) {
  PeImage pe;
  if (!ReadPeImage(ByteView(*image), &pe) || !pe.pe32plus) return "the launcher's PE headers cannot be read";
  Types types;
  if (!ReadResources(*image, pe, &types)) return "the launcher's resources cannot be read";
  // Has to come after ReadResources: on a repacked launcher the current resources lie in the very
  // section that is cut off here.
  DropPackedResourceSection(image, &pe);

  ResourceKey versionType, iconType, groupType;
  versionType.id = kVersionType;
  iconType.id = kIconType;
  groupType.id = kIconGroupType;
  // The language of what is replaced stays (US English from the launcher's build).
  ResourceKey language;
  language.id = 1033;
  ResourceKey one;
  one.id = 1;
  uint16_t version[4] = {0, 0, 0, 0};
  std::string problem = ParseFileVersion(identity.fileVersion, version);
  if (!problem.empty()) return problem;
  const std::string versionText = identity.fileVersion;
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"CompanyName", identity.company},        {"FileDescription", identity.description},
      {"FileVersion", versionText},             {"InternalName", identity.internalName},
      {"LegalCopyright", identity.copyright},   {"OriginalFilename", identity.originalFilename},
      {"ProductName", identity.productName},    {"ProductVersion", versionText}};
  ResourceLeaf versionLeaf;
  versionLeaf.data = VersionResource(strings, version);
  // Removes the old version resource under all names and languages, so the new one is the sole
  // candidate.
  types.erase(versionType);
  types[versionType][one][language] = versionLeaf;

  // The application manifest names the application, as every setting of the launcher's stays.
  ResourceKey manifestType;
  manifestType.id = kManifestType;
  // Tested first because indexing the map would create an empty manifest type, which would then be
  // written out.
  if (types.count(manifestType) != 0) {
    for (auto& name : types[manifestType]) {
      for (auto& leaf : name.second) {
        leaf.second.data = RewriteManifestIdentity(leaf.second.data, identity.manifestName, versionText,
                                                   identity.description);
      }
    }
  }

  // Without an icon given, the icons read from the launcher are carried over unchanged.
  if (!identity.icon.empty()) {
    std::string ico, group;
    std::vector<std::string> images;
    if (!ReadFileBytes(identity.icon, &ico)) return "can't read the icon " + identity.icon;
    if (!ReadIconFile(ico, &group, &images)) {
      return "the icon " + identity.icon + " is not a Windows icon file (.ico with PNG or bitmap images)";
    }
    ResourceKey groupName = one;
    ResourceKey groupLanguage = language;
    // The new group takes the key of the first old one, so a lookup by that name or id still finds
    // an icon. The key has to be copied before the erase below.
    if (types.count(groupType) != 0 && !types[groupType].empty()) {
      groupName = types[groupType].begin()->first;
      if (!types[groupType].begin()->second.empty()) groupLanguage = types[groupType].begin()->second.begin()->first;
    }
    types.erase(groupType);
    // All old images go along with the groups, since the new ids start at 1 again and leftovers
    // would mix with them.
    types.erase(iconType);
    types[groupType][groupName][groupLanguage].data = group;
    for (std::size_t i = 0; i < images.size(); ++i) {
      ResourceKey id;
      id.id = static_cast<uint16_t>(i + 1);
      types[iconType][id][groupLanguage].data = images[i];
    }
  }

  // A new last section: the next free virtual address and file offset.
  uint64_t virtualEnd = 0, rawEnd = pe.sizeOfHeaders;
  // The larger of virtual and raw size is used, so the new section clears both. A section without
  // raw data takes up address space but has no place in the file, so it is skipped for the file
  // offset.
  for (const PeSection& section : pe.sections) {
    virtualEnd = std::max(virtualEnd, section.virtualAddress + std::max(section.virtualSize, section.rawSize));
    if (section.rawSize > 0) rawEnd = std::max(rawEnd, section.rawPointer + section.rawSize);
  }
  const uint64_t headerAt = pe.sectionTable + pe.sections.size() * 40;
  // The lowest file offset of any section data, which the section headers must not reach.
  const uint64_t firstRaw = [&] {
    uint64_t first = image->size();
    for (const PeSection& section : pe.sections) {
      if (section.rawSize > 0) first = std::min(first, section.rawPointer);
    }
    return first;
  }();
  // The new header must fit in the header area and find its 40 bytes unused. With the table at
  // 0x188 and six sections it would start at 0x278 and end at 0x2A0. Other data may sit behind the
  // table, so anything nonzero there is a refusal, not something to overwrite.
  if (headerAt + 40 > std::min<uint64_t>(pe.sizeOfHeaders, firstRaw) ||
      image->find_first_not_of('\0', headerAt) < headerAt + 40) {
    return "the launcher has no room for another section header";
  }
  // Settled before the tree is built, because the data entries hold absolute RVAs.
  const uint64_t rva = AlignUp(virtualEnd, pe.sectionAlignment);
  const std::string section = WriteResources(types, rva);
  // Starts behind both the last section's data and the image's current end, so the resize below
  // can only pad, not cut.
  const uint64_t rawAt = AlignUp(std::max<uint64_t>(rawEnd, image->size()), pe.fileAlignment);
  const uint64_t rawSize = AlignUp(section.size(), pe.fileAlignment);
  image->resize(rawAt, '\0');
  image->append(section);
  image->resize(rawAt + rawSize, '\0');

  // The header's relocation and line number fields are not written; they are zero because the slot
  // was checked to be empty.
  std::memcpy(&(*image)[headerAt], ".rsrc\0\0\0", 8);
  Put(image, headerAt + 8, section.size(), 4);
  Put(image, headerAt + 12, rva, 4);
  Put(image, headerAt + 16, rawSize, 4);
  Put(image, headerAt + 20, rawAt, 4);
  Put(image, headerAt + 36, 0x40000040, 4);  // initialised data, readable
  // The old resource section keeps its bytes under another name.
  for (const PeSection& old : pe.sections) {
    // Comparing six bytes includes the terminating zero, so an already renamed .rsrc0 does not
    // match. The new section is not in pe.sections and keeps its name. DropPackedResourceSection
    // relies on this pair of names at the next pack.
    if (image->compare(old.header, 6, std::string(".rsrc\0", 6)) == 0) std::memcpy(&(*image)[old.header], ".rsrc0\0\0", 8);
  }
  Put(image, pe.SectionCountOffset(), pe.sections.size() + 1, 2);
  // The new section is the highest in memory, so its end, rounded up to the section alignment, is
  // the size of the whole image.
  Put(image, pe.SizeOfImageOffset(), AlignUp(rva + section.size(), pe.sectionAlignment), 4);  // SizeOfImage
  // The system finds resources through this directory entry, not by section name, so this is what
  // puts the new tree in force.
  Put(image, pe.DirectoryOffset(kPeResourceDirectory), rva, 4);
  Put(image, pe.DirectoryOffset(kPeResourceDirectory) + 4, section.size(), 4);
  return "";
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

// False means the file could not be read or is not a PE image. Later gaps leave the matching facts
// unset and still return true.
bool ReadWindowsFacts(const std::string& path, WindowsFacts* facts) {
  std::string file;
  PeImage pe;
  if (!ReadFileBytes(path, &file) || !ReadPeImage(ByteView(file), &pe)) return false;
  facts->subsystem = pe.subsystem;
  const PeDirectory security = ReadPeDirectory(ByteView(file), pe, kPeSecurityDirectory);
  facts->isSigned = security.address != 0 && security.size != 0;
  if (facts->isSigned) facts->digestCheck = CheckSignature(file, pe, security);
  Types types;
  // Subsystem and signature facts are already filled in, so unreadable resources do not make the
  // call fail.
  if (!ReadResources(file, pe, &types)) return true;
  ResourceKey versionType, groupType, manifestType;
  versionType.id = kVersionType;
  groupType.id = kIconGroupType;
  manifestType.id = kManifestType;
  // Indexing adds an empty entry when the type is absent, so the loop just does nothing. The
  // breaks limit it to the first name and its first language, as in the two loops below.
  for (const auto& name : types[versionType]) {
    for (const auto& language : name.second) {
      ReadVersionStrings(language.second.data, 0, language.second.data.size(), 0, &facts->strings);
      break;
    }
    break;
  }
  for (const auto& name : types[groupType]) {
    for (const auto& language : name.second) {
      const std::string& group = language.second.data;
      // Bounded by the bytes present as well as by the declared count, so a short group yields
      // just its complete entries. The size test comes first, which means the count is read only
      // when the header is there.
      for (uint64_t i = 0; 6 + i * 14 + 14 <= group.size() && i < Get(group, 4, 2); ++i) {
        const int width = static_cast<unsigned char>(group[6 + i * 14]);
        // The width is a single byte, so 256 is stored as 0.
        facts->iconSizes.push_back(width == 0 ? 256 : width);
      }
      break;
    }
    break;
  }
  for (const auto& name : types[manifestType]) {
    for (const auto& language : name.second) {
      const std::string& manifest = language.second.data;
      const std::string::size_type identity = manifest.find("<assemblyIdentity");
      std::string::size_type end = 0;
      const std::string::size_type nameAt = identity == std::string::npos ? identity
                                                                          : AttributeValue(manifest, identity, "name", &end);
      if (nameAt != std::string::npos) facts->manifestIdentity = manifest.substr(nameAt, end - nameAt);
      const std::string::size_type versionAt =
          identity == std::string::npos ? identity : AttributeValue(manifest, identity, "version", &end);
      // The version is appended behind a space, giving text such as My.App 1.2.3.4.
      if (versionAt != std::string::npos) facts->manifestIdentity += " " + manifest.substr(versionAt, end - versionAt);
      break;
    }
    break;
  }
  return true;
}
