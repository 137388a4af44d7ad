/*
 * Walks a directory depth first, removing the entries before the directory that holds them.
 * Results are not checked, so one stubborn entry does not stop the rest.
 */
#include "tree_removal.h"

#include <string>

#include "platform.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == kPathSeparator; }

}  // namespace

void RemoveDirectoryTree(const char* path) {
  std::string directory = path;
  // Trailing separators go because "link/" would name the link's target and not the link.
  std::string bare = directory;
  while (bare.size() > 1 && IsSeparator(bare.back())) bare.pop_back();
  if (IsLinkPath(bare.c_str())) {
    RemoveLinkPath(bare.c_str());
    return;
  }
  if (directory.empty() || directory.back() != kPathSeparator) directory += kPathSeparator;

  if (DirectoryListing* listing = OpenDirectoryListing(directory.c_str())) {
    DirectoryEntry entry;
    while (NextDirectoryEntry(listing, &entry)) {
      if (entry.name == "." || entry.name == "..") continue;
      const std::string entryPath = directory + entry.name;
      // Asked before isDirectory, so that a link to a directory is not descended into.
      if (entry.isLink) {
        RemoveLinkPath(entryPath.c_str());
      } else if (entry.isDirectory) {
        RemoveDirectoryTree(entryPath.c_str());
      } else {
        DeleteFilePath(entryPath.c_str());
      }
    }
    // Closed first, since an open listing can keep Windows from removing the directory.
    CloseDirectoryListing(listing);
  }
  RemoveEmptyDirectory(directory.c_str());
}
