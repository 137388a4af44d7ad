/*
 * Runs RemoveDirectoryTree on real directories below a ScratchDirectory and judges it by what is
 * left on disk, not by a result. The tests cover full, empty and missing directories, a plain file
 * given as the root, links to a directory outside the tree and, on Windows, a file that refuses
 * deletion. MakeTree builds the common layout and MakeDirectoryLink the links.
 */
#include "tree_removal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform.h"
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string Join(const std::string& a, const std::string& b) { return a + kPathSeparator + b; }

// Three levels with files at each, dot names and (on Windows) hidden and system files.
void MakeTree(const std::string& root) {
  // One call creates the root and all three levels below it.
  fs::create_directories(Join(Join(root, "one"), Join("two", "three")));
  fs::create_directories(Join(root, "empty"));
  // Files go into the root and each of the three levels, but not into "empty". The name "..dots"
  // begins like the parent entry "..", so a removal that skipped names by that prefix would leave
  // the file and its directories behind.
  for (const std::string& dir : {root, Join(root, "one"), Join(Join(root, "one"), "two"),
                                 Join(Join(Join(root, "one"), "two"), "three")}) {
    WriteBytes(Join(dir, "file.txt"), "x");
    WriteBytes(Join(dir, ".hidden"), "h");
    WriteBytes(Join(dir, "..dots"), "d");
  }
#ifdef _WIN32
  // The attributes come after the loop because the files must exist first.
  SetFileAttributesA(Join(root, ".hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesA(Join(Join(root, "one"), "file.txt").c_str(), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN);
#endif
}

TEST(RemoveDirectoryTree, RemovesTheWholeTreeWithOrWithoutTheFinalSeparator) {
  ScratchDirectory scratch;
  for (const bool trailing : {false, true}) {
    std::string root = scratch.Path(trailing ? "with" : "without");
    MakeTree(root);
    RemoveDirectoryTree((trailing ? root + kPathSeparator : root).c_str());
    EXPECT_FALSE(fs::exists(root)) << root;
  }
}

TEST(RemoveDirectoryTree, EmptyAndMissingDirectories) {
  ScratchDirectory scratch;
  std::string empty = scratch.Path("empty");
  fs::create_directories(empty);
  RemoveDirectoryTree(empty.c_str());
  EXPECT_FALSE(fs::exists(empty));
  RemoveDirectoryTree(scratch.Path("missing").c_str());  // nothing happens
  // A path to a plain file is not a directory tree, so the file must survive with its content.
  std::string file = scratch.Path("plain.txt");
  WriteBytes(file, "keep");
  RemoveDirectoryTree(file.c_str());
  EXPECT_EQ(ReadBytes(file), "keep");
}

// Returns false instead of failing the test, so the caller can skip where the system refuses to
// create links.
bool MakeDirectoryLink(const std::string& target, const std::string& link) {
#ifdef _WIN32
  return CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2) != 0;
#else
  std::error_code error;
  fs::create_directory_symlink(target, link, error);
  return !error;
#endif
}

TEST(RemoveDirectoryTree, LinksAreRemovedAndNeverFollowed) {
  ScratchDirectory scratch;
  std::string outside = scratch.Path("outside");
  fs::create_directories(outside);
  WriteBytes(Join(outside, "precious.txt"), "keep me");
  std::string root = scratch.Path("tree");
  fs::create_directories(root);
  std::string topLink = scratch.Path("toplink");
  // Two cases are prepared: a link found inside the tree, and a link that is itself the path
  // passed in.
  if (!MakeDirectoryLink(outside, Join(root, "link")) || !MakeDirectoryLink(outside, topLink)) {
    GTEST_SKIP() << "no directory links here";
  }

  RemoveDirectoryTree(root.c_str());
  EXPECT_FALSE(fs::exists(root));
  RemoveDirectoryTree(topLink.c_str());
  // symlink_status examines the link itself. A plain exists(topLink) would follow it and report on
  // "outside", which is still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(topLink)));
  EXPECT_EQ(ReadBytes(Join(outside, "precious.txt")), "keep me");
}

#ifdef _WIN32
// One file that cannot be deleted must not stop the rest: its siblings and the neighbouring
// subtrees still go, and only the directories on the path to it remain.
TEST(RemoveDirectoryTree, ReadOnlyFileStaysWithTheDirectoriesAboveIt) {
  ScratchDirectory scratch;
  std::string root = scratch.Path("tree");
  MakeTree(root);
  std::string stuck = Join(Join(Join(root, "one"), "two"), "stuck.txt");
  WriteBytes(stuck, "ro");
  SetFileAttributesA(stuck.c_str(), FILE_ATTRIBUTE_READONLY);

  RemoveDirectoryTree(root.c_str());
  EXPECT_TRUE(fs::exists(stuck));
  EXPECT_FALSE(fs::exists(Join(root, "file.txt")));
  EXPECT_FALSE(fs::exists(Join(root, "empty")));
  EXPECT_FALSE(fs::exists(Join(Join(Join(root, "one"), "two"), "three")));
  EXPECT_FALSE(fs::exists(Join(Join(Join(root, "one"), "two"), "file.txt")));
  std::vector<std::string> left;
  // The iterator lists what lies below the root but not the root itself, hence three entries and
  // not four.
  for (const auto& entry : fs::recursive_directory_iterator(root)) left.push_back(entry.path().string());
  EXPECT_EQ(left.size(), 3u);  // one, one\two, one\two\stuck.txt
  // Clears the read-only flag before the destructor of scratch deletes the directory, since errors
  // there are ignored.
  SetFileAttributesA(stuck.c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

}  // namespace
