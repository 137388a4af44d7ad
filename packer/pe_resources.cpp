// The resource tree read and written whole, and the identity's resources in Windows' formats.
// A written section holds every directory (the root's, each type's, each name's in turn),
// then every data entry, then the names, then the data, each leaf's aligned to 8 bytes.
#include "pe_resources.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "platform.h"

namespace {

uint64_t Get(const std::string& bytes, uint64_t at, int width) { return ByteView(bytes).Get(at, width); }

void Put(std::string* bytes, uint64_t at, uint64_t value, int width) { StoreLittle(&(*bytes)[at], value, width); }

void Append(std::string* bytes, uint64_t value, int width) { AppendLittle(bytes, value, width); }

uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// ---- the resource tree ----------------------------------------------------------------------

struct TreeReader {
  const std::string& file;
  const PeImage& image;
  uint64_t rootOffset;  // file offset of the root directory
  uint64_t limit;       // file offset where the resource section's data ends

  bool Key(uint64_t nameField, ResourceKey* key) const {
    if ((nameField & 0x80000000u) == 0) {
      key->id = static_cast<uint16_t>(nameField);
      return true;
    }
    const uint64_t at = rootOffset + (nameField & 0x7FFFFFFFu);
    if (at + 2 > limit) return false;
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
    const uint64_t count = Get(file, at + 12, 2) + Get(file, at + 14, 2);
    if (at + 16 + count * 8 > limit) return false;
    for (uint64_t i = 0; i < count; ++i) {
      ResourceKey key;
      if (!Key(Get(file, at + 16 + i * 8, 4), &key)) return false;
      entries->emplace_back(key, Get(file, at + 16 + i * 8 + 4, 4));
    }
    return true;
  }

  bool Leaf(uint64_t offset, ResourceLeaf* leaf) const {
    const uint64_t at = rootOffset + offset;
    if ((offset & 0x80000000u) != 0 || at + 16 > limit) return false;
    const uint64_t rva = Get(file, at, 4), size = Get(file, at + 4, 4);
    const PeSection* section = PeSectionHolding(image, rva);
    if (section == nullptr || rva + size > section->virtualAddress + section->rawSize) return false;
    const uint64_t data = section->rawPointer + (rva - section->virtualAddress);
    if (data + size > file.size()) return false;
    leaf->data = file.substr(data, size);
    leaf->codePage = static_cast<uint32_t>(Get(file, at + 8, 4));
    return true;
  }
};

}  // namespace

ResourceKey ResourceId(uint16_t id) {
  ResourceKey key;
  key.id = id;
  return key;
}

bool ReadResources(const std::string& file, const PeImage& image, ResourceTree* types) {
  const uint64_t rva = ReadPeDirectory(ByteView(file), image, kPeResourceDirectory).address;
  if (rva == 0) return true;  // none
  const PeSection* section = PeSectionHolding(image, rva);
  if (section == nullptr) return false;
  TreeReader reader{file, image, section->rawPointer + (rva - section->virtualAddress),
                    std::min<uint64_t>(section->rawPointer + section->rawSize, file.size())};
  std::vector<std::pair<ResourceKey, uint64_t>> typeEntries;
  if (!reader.Entries(0, &typeEntries)) return false;
  for (const auto& type : typeEntries) {
    std::vector<std::pair<ResourceKey, uint64_t>> nameEntries;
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

namespace {

// Where each part of the section lies, found in a first pass: the directories (each entry's
// table), the data entries (each leaf's), the names and the data.
struct ResourceLayout {
  std::map<const void*, uint64_t> directoryAt, entryAt, dataAt;
  std::map<std::u16string, uint64_t> stringAt;
  uint64_t size = 0;
};

ResourceLayout LayOut(const ResourceTree& types) {
  ResourceLayout layout;
  uint64_t offset = 16 + 8 * types.size();
  for (const auto& type : types) {
    layout.directoryAt[&type.second] = offset;
    offset += 16 + 8 * type.second.size();
  }
  for (const auto& type : types) {
    for (const auto& name : type.second) {
      layout.directoryAt[&name.second] = offset;
      offset += 16 + 8 * name.second.size();
    }
  }
  for (const auto& type : types) {
    for (const auto& name : type.second) {
      for (const auto& language : name.second) {
        layout.entryAt[&language.second] = offset;
        offset += 16;
      }
    }
  }
  auto noteString = [&](const ResourceKey& key) {
    if (key.named && layout.stringAt.count(key.name) == 0) {
      layout.stringAt[key.name] = offset;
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
        layout.dataAt[&language.second] = offset;
        offset += language.second.data.size();
      }
    }
  }
  layout.size = AlignUp(offset, 8);
  return layout;
}

uint64_t KeyField(const ResourceKey& key, const ResourceLayout& layout) {
  return key.named ? (0x80000000u | layout.stringAt.at(key.name)) : key.id;
}

// A directory at the offset: its counts of named and numbered entries, then each entry's key
// and where what it leads to lies (a table of the next level, marked so, or a data entry).
template <typename Children>
void WriteDirectory(const Children& children, uint64_t at, const std::map<const void*, uint64_t>& targets,
                    bool tables, const ResourceLayout& layout, std::string* out) {
  std::size_t named = 0;
  for (const auto& child : children) named += child.first.named ? 1 : 0;
  Put(out, at + 12, named, 2);
  Put(out, at + 14, children.size() - named, 2);
  std::size_t i = 0;
  for (const auto& child : children) {
    Put(out, at + 16 + 8 * i, KeyField(child.first, layout), 4);
    Put(out, at + 16 + 8 * i + 4, (tables ? 0x80000000u : 0) | targets.at(&child.second), 4);
    ++i;
  }
}

// A leaf's data entry (its data's address once loaded, its size and code page) and its data.
void WriteLeaf(const ResourceLeaf& leaf, uint64_t rva, const ResourceLayout& layout, std::string* out) {
  const uint64_t entry = layout.entryAt.at(&leaf), data = layout.dataAt.at(&leaf);
  Put(out, entry, rva + data, 4);
  Put(out, entry + 4, leaf.data.size(), 4);
  Put(out, entry + 8, leaf.codePage, 4);
  std::memcpy(&(*out)[data], leaf.data.data(), leaf.data.size());
}

}  // namespace

std::string WriteResources(const ResourceTree& types, uint64_t rva) {
  const ResourceLayout layout = LayOut(types);
  std::string out(layout.size, '\0');
  WriteDirectory(types, 0, layout.directoryAt, true, layout, &out);
  for (const auto& type : types) {
    WriteDirectory(type.second, layout.directoryAt.at(&type.second), layout.directoryAt, true, layout, &out);
    for (const auto& name : type.second) {
      WriteDirectory(name.second, layout.directoryAt.at(&name.second), layout.entryAt, false, layout, &out);
      for (const auto& language : name.second) WriteLeaf(language.second, rva, layout, &out);
    }
  }
  for (const auto& text : layout.stringAt) {
    Put(&out, text.second, text.first.size(), 2);
    for (std::size_t c = 0; c < text.first.size(); ++c) Put(&out, text.second + 2 + 2 * c, text.first[c], 2);
  }
  return out;
}

// ---- the version resource -------------------------------------------------------------------

namespace {

struct VersionNode {
  std::u16string key;
  std::string value;  // bytes
  bool text = false;
  std::vector<VersionNode> children;
};

void PadTo4(std::string* out) {
  while (out->size() % 4 != 0) out->push_back('\0');
}

void WriteVersionNode(const VersionNode& node, std::string* out) {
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
  Append(&node.value, 0, 2);
  return node;
}

}  // namespace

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
  table.key = u"040904b0";
  table.text = true;
  for (const auto& item : strings) {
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

namespace {

// The strings of the nodes between the offsets, a string table's at the depth of three.
void ReadVersionNodes(const std::string& data, std::size_t at, std::size_t end, int depth,
                      std::vector<std::pair<std::string, std::string>>* strings) {
  while (at + 6 <= end && depth < 5) {
    const std::size_t length = Get(data, at, 2), valueLength = Get(data, at + 2, 2), type = Get(data, at + 4, 2);
    if (length < 6 || at + length > end) return;
    std::u16string key;
    std::size_t p = at + 6;
    while (p + 2 <= at + length && Get(data, p, 2) != 0) {
      key.push_back(static_cast<char16_t>(Get(data, p, 2)));
      p += 2;
    }
    p = AlignUp(p + 2, 4);
    const std::size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;
    if (depth == 3 && type == 1 && p + valueBytes <= at + length) {
      std::u16string value;
      for (std::size_t v = 0; v + 2 <= valueBytes && Get(data, p + v, 2) != 0; v += 2) {
        value.push_back(static_cast<char16_t>(Get(data, p + v, 2)));
      }
      strings->emplace_back(Utf16ToUtf8(key), Utf16ToUtf8(value));
    }
    ReadVersionNodes(data, AlignUp(p + valueBytes, 4), at + length, depth + 1, strings);
    at = AlignUp(at + length, 4);
  }
}

}  // namespace

void ReadVersionStrings(const std::string& data, std::vector<std::pair<std::string, std::string>>* strings) {
  ReadVersionNodes(data, 0, data.size(), 0, strings);
}

// ---- the icon -------------------------------------------------------------------------------

bool ReadIconFile(const std::string& ico, std::string* group, std::vector<std::string>* images) {
  if (ico.size() < 6 || Get(ico, 0, 2) != 0 || Get(ico, 2, 2) != 1) return false;
  const uint64_t count = Get(ico, 4, 2);
  if (count == 0 || 6 + count * 16 > ico.size()) return false;
  Append(group, 0, 2);
  Append(group, 1, 2);
  Append(group, count, 2);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = 6 + i * 16;
    const uint64_t size = Get(ico, at + 8, 4), offset = Get(ico, at + 12, 4);
    if (size < 8 || offset > ico.size() || size > ico.size() - offset) return false;
    const std::string image = ico.substr(offset, size);
    const bool png = image.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
    const bool bitmap = Get(image, 0, 4) == 40;
    if (!png && !bitmap) return false;
    group->append(ico, at, 8);           // width, height, colours, reserved, planes, bit count
    Append(group, size, 4);              // bytes in the image
    Append(group, i + 1, 2);             // the RT_ICON id
    images->push_back(image);
  }
  return true;
}
