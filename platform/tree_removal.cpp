#include "tree_removal.h"

#include <string>
#include <vector>

#include "platform.h"

namespace {

// These count the tries after the first: attempts 0 to 20 make 21 passes with 20 pauses of 100 ms,
// so about two seconds of waiting before giving up.
constexpr int kInUseRetries = 20;
constexpr int kInUsePauseMilliseconds = 100;

bool IsSeparator(char c) { return c == '/' || c == kPathSeparator; }

void RemoveTree(const char* path, bool thorough) {
  std::string directory = path;
  std::string bare = directory;
  while (bare.size() > 1 && IsSeparator(bare.back())) bare.pop_back();
  if (IsLinkPath(bare.c_str())) {
    RemoveLinkPath(bare.c_str());
    return;
  }
  // A directory without write permission keeps what it holds (Unix); a read-only directory
  // cannot be removed (Windows).
  if (thorough) MakeWritable(bare.c_str());
  if (directory.empty() || directory.back() != kPathSeparator) directory += kPathSeparator;

  // Listed whole before anything goes: a listing that is read while its entries are removed may
  // skip some.
  std::vector<DirectoryEntry> entries;
  ListDirectory(directory, &entries);
  for (const DirectoryEntry& entry : entries) {
    const std::string entryPath = directory + entry.name;
    if (entry.isLink) {
      RemoveLinkPath(entryPath.c_str());
    } else if (entry.isDirectory) {
      RemoveTree(entryPath.c_str(), thorough);
    } else if (!DeleteFilePath(entryPath.c_str()) && thorough && MakeWritable(entryPath.c_str())) {
      DeleteFilePath(entryPath.c_str());
    }
  }
  RemoveEmptyDirectory(directory.c_str());
}

}  // namespace

void RemoveDirectoryTree(const char* path) { RemoveTree(path, false); }

bool RemoveInstalledTree(const char* path) {
  for (int attempt = 0;; ++attempt) {
    if (PathExists(path) && !IsDirectoryPath(path) && !IsLinkPath(path)) {
      if (!DeleteFilePath(path) && MakeWritable(path)) DeleteFilePath(path);
    } else {
      RemoveTree(path, true);
    }
    if (!PathExists(path) && !IsLinkPath(path)) return true;
    if (attempt == kInUseRetries) return false;
    // An indexer or a virus scanner that has a file open lets go of it soon.
    PauseMilliseconds(kInUsePauseMilliseconds);
  }
}
