// A PE image's resource tree, read whole and written whole as a section of its own, and the
// resources of a Windows launcher's identity in the formats Windows reads: the version
// resource and an icon group with its images. pe_identity puts them into the image.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "executable_image.h"

constexpr uint16_t kIconType = 3;
constexpr uint16_t kIconGroupType = 14;
constexpr uint16_t kVersionType = 16;
constexpr uint16_t kManifestType = 24;

// A type, name or language of the tree: a number, or a name (named entries come first).
struct ResourceKey {
  bool named = false;
  uint16_t id = 0;
  std::u16string name;
  bool operator<(const ResourceKey& other) const {
    if (named != other.named) return named;
    return named ? name < other.name : id < other.id;
  }
};

struct ResourceLeaf {
  std::string data;
  uint32_t codePage = 0;
};

using ResourceLanguages = std::map<ResourceKey, ResourceLeaf>;
using ResourceNames = std::map<ResourceKey, ResourceLanguages>;
using ResourceTree = std::map<ResourceKey, ResourceNames>;

// The key of a number.
ResourceKey ResourceId(uint16_t id);

// The image's tree (empty when it has none); false when it cannot be read.
bool ReadResources(const std::string& file, const PeImage& image, ResourceTree* tree);
// The tree as a resource section whose first byte lies at the RVA.
std::string WriteResources(const ResourceTree& tree, uint64_t rva);

// A version resource (VS_VERSION_INFO, US English, Unicode) of the version's four numbers and
// the strings that are not empty.
std::string VersionResource(const std::vector<std::pair<std::string, std::string>>& strings, const uint16_t version[4]);
// The strings of a version resource, for --inspect.
void ReadVersionStrings(const std::string& data, std::vector<std::pair<std::string, std::string>>* strings);

// The icon group and its images from a .ico file; false for anything that is not one.
bool ReadIconFile(const std::string& ico, std::string* group, std::vector<std::string>* images);
