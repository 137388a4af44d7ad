// Files, directories, the installation lock and archive reading, with UTF-8 paths on every
// system. A failed call leaves errno set, as the runtime library's own do.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ioapi.h"

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The system's text for an error number (errno), without a line end.
std::string SystemErrorText(int error);

// ---- files and directories ------------------------------------------------------------------

// fopen with a UTF-8 path (on Windows through the wide function, long paths included).
FILE* OpenFile(const char* path, const char* mode);

// The directory's entry of that name: the two joined by this system's separator.
std::string JoinPath(const std::string& directory, const std::string& name);
// A file's bytes, whole; false when it cannot be read or is larger than the limit.
bool ReadFileBytes(const std::string& path, std::string* data, uint64_t limit = UINT64_MAX);
// A small file's bytes; empty when it cannot be read or is larger than the limit.
std::string ReadSmallFile(const std::string& path, uint64_t limit);
// Writes a file whole: a new file renamed over the old, so that a reader never sees half.
bool WriteWholeFile(const std::string& path, const std::string& data);

bool ChangeDirectory(const char* path);
std::string GetCurrentDirectoryPath();
// An entry of that name exists, file or directory.
bool PathExists(const char* path);
bool IsDirectoryPath(const char* path);
// A regular file (not a directory or a device).
bool IsRegularFile(const char* path);
// A regular file's size, or -1.
int64_t RegularFileSize(const char* path);
// When the file was last written, in seconds since 1970; -1 when it cannot be told.
int64_t ModificationTime(const char* path);
// What changes whenever the file is written or replaced: its size, its time of writing to the
// finest step the system keeps, and its identity. Empty when it cannot be told.
std::string FileFingerprint(const char* path);
// A symbolic link or junction, which is never followed.
bool IsLinkPath(const char* path);
// Removes the link itself, never what it points to.
bool RemoveLinkPath(const char* path);
// A full path: not resolved against the current directory.
bool IsFullPath(const char* path);
// One level; 0 or -1 with errno set, as the runtime's mkdir.
int MakeDirectory(const char* path);
// One level, as the system's directory creation; false when it failed.
bool CreateDirectoryOnce(const char* path);
bool DeleteFilePath(const char* path);
bool RemoveEmptyDirectory(const char* path);
// Lets the owner change and delete what the file or directory holds: a read-only file (the
// Windows attribute) or a directory without write permission (Unix). A link is left alone.
bool MakeWritable(const char* path);
// Renames a finished file over its destination, replacing it.
bool RenameReplacing(const char* from, const char* to);
// A temporary directory of our own; empty when none can be made.
std::string MakeTemporaryDirectory();
// A new file named the prefix followed by characters nobody can guess, created exclusively
// (never through a link, never an existing file), open for writing in binary mode, with the
// permissions a new file takes. Null with errno set when it cannot be made.
FILE* CreateUniqueFile(const std::string& prefix, std::string* path);
// The two paths name one file, however each is spelt (case, short names, links, drives).
bool SameFile(const std::string& a, const std::string& b);
// What can be at a path besides files, folders and links: a named pipe, socket or device.
bool IsSpecialFile(const char* path);
// The full path with every link resolved; empty when it names nothing.
std::string RealPath(const std::string& path);
// The bytes of the files below a directory (links not followed).
uint64_t TreeBytes(const std::string& directory);
// The bytes this user may still write on the file system that holds the path; -1 when unknown.
int64_t FreeDiskSpace(const std::string& path);

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;
  bool isLink = false;  // symbolic link or junction: never followed
};
struct DirectoryListing;
// Null when the directory cannot be listed.
DirectoryListing* OpenDirectoryListing(const char* directory);
bool NextDirectoryEntry(DirectoryListing* listing, DirectoryEntry* entry);
void CloseDirectoryListing(DirectoryListing* listing);
// The entries of the directory in the order the system gives them, "." and ".." left out;
// false (and no entries) when it cannot be listed. Every walk of a folder reads it so.
bool ListDirectory(const std::string& directory, std::vector<DirectoryEntry>* entries);

// ---- file modes and times ---------------------------------------------------------------------

// Gives an extracted file the permissions its zip entry, written on Unix, carries (the runtime's
// helper programs stay executable, a private file private), less what the user's umask takes
// away: nothing installed is writable by others unless the user lets it be, and never set-ID
// or sticky. Nothing to do on Windows.
void ApplyEntryMode(const char* path, uint32_t versionMadeBy, uint32_t externalAttributes);
// Its permission bits (Unix); 0 on Windows, whose files carry none.
uint32_t UnixFileMode(const char* path);
// Its owner may run it (Unix); always false on Windows, whose files carry no such bit.
bool IsExecutableFile(const char* path);
// Lets everybody who may read the file also run it (Unix); nothing to do on Windows.
void MakeExecutable(const char* path);
// Gives a file the MS-DOS date and time of a zip entry, taken as local time.
void SetFileTimesFromDos(const char* path, uint32_t dosDate);
// The modification time, in seconds since 1970, that SetFileTimesFromDos gives a file.
int64_t SecondsFromDos(uint32_t dosDate);
// A regular file's size when its permissions let this process read it (Unix modes; Windows
// lists what its user may read), or -1.
int64_t ReadableFileSize(const char* path);

// ---- streams and archives -------------------------------------------------------------------

// 64-bit positioning of a stdio stream.
int SeekStream(FILE* stream, int64_t offset, int whence);
int64_t TellStream(FILE* stream);

// minizip's file functions for this system, unbuffered.
void FillSystemArchiveFileFunctions(zlib_filefunc64_def* functions);

// Archives are read through a window of this size.
constexpr unsigned long kArchiveWindowSize = 64 * 1024;
// File functions that serve reads from a window over the inner ones, which must outlive every
// stream opened through them. Writes go straight through.
void WrapWithReadWindow(const zlib_filefunc64_def* inner, zlib_filefunc64_def* functions);
// The file functions every archive is read with: the system's, through a window.
void FillArchiveFileFunctions(zlib_filefunc64_def* functions);

// An archive that lies inside another file (the runtime archive inside the executable's
// payload), read as if it were a file of its own: the file functions below see only the
// bytes [start, start + length) of the file they open, through a window. The record must
// outlive every stream opened through them.
struct ArchiveSlice {
  uint64_t start = 0;
  uint64_t length = 0;
  // A file the caller holds open already (the executable, read once per start): the archive is
  // read from it, and closing the archive leaves it open. Null: the file is opened by its name.
  FILE* borrowed = nullptr;
  zlib_filefunc64_def system = {};
  zlib_filefunc64_def slice = {};
};
void FillArchiveSliceFunctions(ArchiveSlice* slice, zlib_filefunc64_def* functions);

// ---- installation lock ----------------------------------------------------------------------

// A lock on a file of the installation that every running copy holds shared until it exits
// and that a refresh needs exclusively. Never inherited by the application's child processes.
struct InstallationLock {
  void* handle = nullptr;  // Windows file handle
  int fd = -1;
  bool writable = false;
};

// Opens (creating it when missing) the lock file and takes it shared without waiting. Gives
// an empty string, or what went wrong.
std::string LockInstallationShared(const char* path, InstallationLock* lock);
enum class LockUpgrade {
  kExclusive,
  kBusy,         // another running copy holds it; still shared
  kUnavailable,  // the lock file cannot be written (a read-only location); still shared
};
// Exclusive without waiting.
LockUpgrade UpgradeInstallationLock(InstallationLock* lock);
// Back to shared, as every running copy holds it.
void DowngradeInstallationLock(InstallationLock* lock);
// Lets go of the lock and its file, so that the file can be removed.
void CloseInstallationLock(InstallationLock* lock);
