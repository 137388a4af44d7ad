// Windows side of the platform layer: files, directories, the installation lock and archive
// reading, through the wide (UTF-16) functions with UTF-8 inside.
#define _CRT_RAND_S
#include "platform.h"
#include "win32_text.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "iowin32.h"

// Copies one UTF-16 unit into each wchar_t, which works because wchar_t is 16 bits wide on
// Windows; a character outside the basic plane stays a pair of units.
std::wstring Wide(const char* text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

// Reads up to the first null, so the text has to be terminated.
std::string Narrow(const wchar_t* text) {
  return Utf16ToUtf8(std::u16string(text, text + wcslen(text)));
}

// A path for the wide file functions: a full path of more than MAX_PATH characters takes the
// extended-length form, which those functions accept whatever its length.
std::wstring WidePath(const char* path) {
  std::wstring wide = Wide(path);
  // Only "C:\..." or "\\server..." counts as full. "C:sub" and "\sub" depend on the current drive
  // or directory, which the extended form cannot express, so they are returned unchanged.
  const bool full = wide.size() > 2 && ((wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/')) ||
                                        (wide[0] == L'\\' && wide[1] == L'\\'));
  // 240 lies below both MAX_PATH (260) and the lower limit of 248 that CreateDirectoryW has. A
  // path that already carries the prefix comes back as it is, so converting twice does no harm.
  if (!full || wide.size() < 240 || wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
  // Behind the prefix Windows no longer turns forward slashes into separators.
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // The extended form takes the path as it is: runs of separators are merged here.
  std::wstring clean;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // The test on i keeps the second backslash of a leading "\\server"; from there on a backslash
    // after another is dropped, so "C:\a\\b" becomes "C:\a\b".
    if (wide[i] == L'\\' && !clean.empty() && clean.back() == L'\\' && i > 1) continue;
    clean += wide[i];
  }
  // A network path loses its two leading backslashes and gets the UNC prefix: "\\srv\share"
  // becomes "\\?\UNC\srv\share". A drive path only gets the prefix in front.
  return wide[0] == L'\\' ? L"\\\\?\\UNC\\" + clean.substr(2) : L"\\\\?\\" + clean;
}


std::string WindowsErrorText(DWORD code) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in the pointer,
  // hence the cast. IGNORE_INSERTS leaves placeholders such as %1 as text, since no arguments are
  // passed for them.
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  // The pointer is still null when the system has no text for the code; the number stands in for
  // it.
  std::string result = text != nullptr ? text : "error " + std::to_string(code);
  // The system allocated the buffer with LocalAlloc, so it goes back this way; null is accepted.
  LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) result.pop_back();
  return result;
}

// Lets callers tell causes apart by errno alone. A file in use gives EBUSY, kept apart from EACCES
// for missing rights, and a code not listed becomes EIO.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return EBUSY;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    default:
      return EIO;
  }
}

// A failed call of the system: errno as the runtime library would set it.
bool Failed() {
  // The last error has to be read before another system call replaces it. In "call || Failed()"
  // the temporary path string lives until the end of the whole expression, so it is freed only
  // after this read.
  errno = ErrnoOf(GetLastError());
  return false;
}

// Copied into a string at once, because a later strerror may reuse its buffer.
std::string SystemErrorText(int error) { return std::strerror(error); }

namespace {

// Locks from offset 0 over the largest possible length. A range may reach past the end of the
// file, so an empty lock file works too. Flags of 0 ask for a shared lock, and a conflict fails at
// once instead of waiting.
bool LockWholeFile(HANDLE file, DWORD flags) {
  OVERLAPPED at = {};
  return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

// The range has to be exactly the one LockWholeFile took, or nothing is unlocked.
void UnlockWholeFile(HANDLE file) {
  OVERLAPPED at = {};
  UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &at);
}

}  // namespace

FILE* OpenFile(const char* path, const char* mode) { return _wfopen(WidePath(path).c_str(), Wide(mode).c_str()); }

// Returns an empty string on success, otherwise a sentence for the user. When only the locking
// fails, the handle is already stored, so CloseInstallationLock still has to be called.
std::string LockInstallationShared(const char* path, InstallationLock* lock) {
  // Not inheritable (no security attributes), so the application's child processes never
  // hold it.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  lock->writable = true;
  HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // Saved now, because the second CreateFileW replaces the last error.
  const DWORD writeError = GetLastError();
  if (file == INVALID_HANDLE_VALUE) {
    // A read-only location can still be run from, as long as it needs no update.
    lock->writable = false;
    // OPEN_EXISTING, since a read-only place cannot get a new file; read access is enough for a
    // shared lock.
    file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) {
    // Why it cannot be written says more than that no lock file is there to be read.
    const DWORD error = GetLastError() == ERROR_FILE_NOT_FOUND ? writeError : GetLastError();
    errno = ErrnoOf(error);
    return std::string("can't open ") + path + ": " + WindowsErrorText(error);
  }
  lock->handle = file;
  if (!LockWholeFile(file, 0)) return std::string("can't lock ") + path + ": " + WindowsErrorText(GetLastError());
  return "";
}

// An exclusive lock cannot overlap an existing one, not even this handle's own shared lock, so
// that one is released first. If another process holds the file, the shared lock is asked for
// again and the result is kBusy. A handle opened for reading only is not tried at all.
LockUpgrade UpgradeInstallationLock(InstallationLock* lock) {
  if (lock->handle == nullptr || !lock->writable) return LockUpgrade::kUnavailable;
  HANDLE file = static_cast<HANDLE>(lock->handle);
  // Not atomic, but only a launcher holding the single-instance guard ever asks for it.
  UnlockWholeFile(file);
  if (LockWholeFile(file, LOCKFILE_EXCLUSIVE_LOCK)) return LockUpgrade::kExclusive;
  LockWholeFile(file, 0);
  return LockUpgrade::kBusy;
}

// Closing the handle gives up its locks as well. The null makes a second call harmless.
void CloseInstallationLock(InstallationLock* lock) {
  if (lock->handle != nullptr) CloseHandle(static_cast<HANDLE>(lock->handle));
  lock->handle = nullptr;
}

// For a lock that UpgradeInstallationLock made exclusive; the handle must be open. The lock is
// free for a moment between the two calls.
void DowngradeInstallationLock(InstallationLock* lock) {
  HANDLE file = static_cast<HANDLE>(lock->handle);
  UnlockWholeFile(file);
  LockWholeFile(file, 0);
}

bool ChangeDirectory(const char* path) { return _wchdir(Wide(path).c_str()) == 0; }

std::string GetCurrentDirectoryPath() {
  // The system's own call: the runtime library's stops at MAX_PATH.
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  // Asked with no buffer, the call returns the size needed including the terminator, and 0 means
  // failure.
  if (size == 0) return "";
  std::wstring path(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, &path[0]);
  // The second call returns the length without the terminator: for "C:\ab" the size is 6 and the
  // length 5. If the directory changed to a longer one in between, the length is not below the
  // size and the result is empty.
  path.resize(length < size ? length : 0);
  return Narrow(path.c_str());
}

// Asks about the path itself without following a link, so a link whose target is gone still
// exists.
bool PathExists(const char* path) {
  return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectoryPath(const char* path) {
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Junctions count as well as symbolic links, since both are reparse points.
bool IsLinkPath(const char* path) {
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Does not check that the path is a link: an ordinary file would be deleted and an empty directory
// removed, so ask IsLinkPath first.
bool RemoveLinkPath(const char* path) {
  // A directory link or junction goes with RemoveDirectoryA, which leaves its target alone.
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return RemoveDirectoryW(WidePath(path).c_str()) != 0;
  }
  return DeleteFileW(WidePath(path).c_str()) != 0;
}

bool IsFullPath(const char* path) {
  // "C:sub" names a directory relative to drive C's own current directory: not full.
  const bool separator0 = path[0] == '\\' || path[0] == '/';
  // Each character is looked at only when the one before it is not the terminator, so an empty or
  // one-letter path is never read past its end.
  const bool drive = path[0] != '\0' && path[1] == ':';
  return separator0 || (drive && (path[2] == '\\' || path[2] == '/'));
}

int MakeDirectory(const char* path) {
  if (CreateDirectoryW(WidePath(path).c_str(), nullptr)) return 0;
  errno = ErrnoOf(GetLastError());
  return -1;
}

// True means that this very call made the directory; one that was already there gives false with
// EEXIST. MakeTemporaryDirectory relies on this to claim a name.
bool CreateDirectoryOnce(const char* path) { return CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0 || Failed(); }

bool DeleteFilePath(const char* path) { return DeleteFileW(WidePath(path).c_str()) != 0 || Failed(); }

bool RemoveEmptyDirectory(const char* path) { return RemoveDirectoryW(WidePath(path).c_str()) != 0 || Failed(); }

bool MakeWritable(const char* path) {
  const std::wstring wide = WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // A link is refused, because the attributes read and set here would be the link's own and not
  // its target's.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
  // Clears the one bit and keeps the others, such as hidden or system.
  return SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) != 0;
}

// FindFirstFileW delivers the first entry together with the handle, so the entry waits here until
// NextDirectoryEntry is called. The listing belongs to the caller until CloseDirectoryListing.
struct DirectoryListing {
  HANDLE handle;
  WIN32_FIND_DATAW data;
  bool pending;  // data holds an entry not yet handed out
};

DirectoryListing* OpenDirectoryListing(const char* directory) {
  std::string pattern = directory;
  if (pattern.empty() || pattern.back() != '\\') pattern += '\\';
  pattern += '*';
  auto* listing = new DirectoryListing();
  listing->handle = FindFirstFileW(WidePath(pattern.c_str()).c_str(), &listing->data);
  if (listing->handle == INVALID_HANDLE_VALUE || listing->handle == nullptr) {
    delete listing;
    return nullptr;
  }
  listing->pending = true;
  return listing;
}

// False means the end of the listing or an error alike. The entries "." and ".." are handed out
// like the rest, so a recursive caller has to skip them.
bool NextDirectoryEntry(DirectoryListing* listing, DirectoryEntry* entry) {
  if (!listing->pending && !FindNextFileW(listing->handle, &listing->data)) return false;
  listing->pending = false;
  entry->name = Narrow(listing->data.cFileName);
  DWORD attributes = listing->data.dwFileAttributes;
  entry->isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry->isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return true;
}

void CloseDirectoryListing(DirectoryListing* listing) {
  FindClose(listing->handle);
  delete listing;
}

// Nothing to do: Windows files carry no Unix permission bits.
void ApplyEntryMode(const char*, uint32_t, uint32_t) {}

// The high word is the date and the low word the time, in local time. In a zone at UTC, 0x00210000
// (1980-01-01 00:00) gives 315532800. A value that is no valid date gives -1.
int64_t SecondsFromDos(uint32_t dosDate) {
  FILETIME local, utc;
  if (!DosDateTimeToFileTime(static_cast<WORD>(dosDate >> 16), static_cast<WORD>(dosDate), &local) ||
      !LocalFileTimeToFileTime(&local, &utc)) {
    return -1;
  }
  const uint64_t ticks = (static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
  constexpr uint64_t kTicksTo1970 = 116444736000000000ull;  // 100 ns steps from 1601
  return ticks < kTicksTo1970 ? -1 : static_cast<int64_t>((ticks - kTicksTo1970) / 10000000ull);
}

// Gives -1 for a directory or a missing file; a size is no proof that the file can be opened.
int64_t ReadableFileSize(const char* path) {
  // Its access lists are not examined at every start.
  return RegularFileSize(path);
}

void SetFileTimesFromDos(const char* path, uint32_t dosDate) {
  // Opened without sharing, so this fails while anybody has the file open, the caller included:
  // close its stream first. A failure is not reported.
  HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  FILETIME creation, lastAccess, lastWrite, local, utc;
  // A date the conversion refuses would otherwise set whatever the buffers held.
  if (GetFileTime(file, &creation, &lastAccess, &lastWrite) &&
      DosDateTimeToFileTime(static_cast<WORD>(dosDate >> 16), static_cast<WORD>(dosDate), &local) &&
      LocalFileTimeToFileTime(&local, &utc)) {
    // Creation and last write take the new date; last access is written back as it was read.
    SetFileTime(file, &utc, &lastAccess, &utc);
  }
  CloseHandle(file);
}

// A long has 32 bits on Windows, so the plain fseek and ftell cannot go past 2 GiB.
int SeekStream(FILE* stream, int64_t offset, int whence) { return _fseeki64(stream, offset, whence); }

int64_t TellStream(FILE* stream) { return _ftelli64(stream); }

namespace {

// minizip's wide Win32 file functions, opened with the UTF-8 names the program uses.
zlib_filefunc64_def gWideFunctions;

// Only opening deals with a name, so it is the one function replaced; the others work on the
// stream it returns.
voidpf ZCALLBACK OpenArchiveWide(voidpf opaque, const void* filename, int mode) {
  if (filename == nullptr) return nullptr;
  const std::wstring wide = WidePath(static_cast<const char*>(filename));
  return gWideFunctions.zopen64_file(opaque, wide.c_str(), mode);
}

}  // namespace

void FillSystemArchiveFileFunctions(zlib_filefunc64_def* functions) {
  // The global keeps minizip's own open function and only the caller's copy is changed; otherwise
  // OpenArchiveWide would call itself.
  fill_win32_filefunc64W(&gWideFunctions);
  *functions = gWideFunctions;
  functions->zopen64_file = OpenArchiveWide;
}

bool IsRegularFile(const char* path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

int64_t RegularFileSize(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return -1;
  }
  // The low half is unsigned and cannot disturb the high one: high 1 and low 5 give 4294967301.
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

int64_t ModificationTime(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                         data.ftLastWriteTime.dwLowDateTime;
  constexpr uint64_t kTicksTo1970 = 116444736000000000ull;  // 100 ns steps from 1601
  // Compared before subtracting, since the unsigned difference would wrap for a time before 1970.
  return ticks < kTicksTo1970 ? -1 : static_cast<int64_t>((ticks - kTicksTo1970) / 10000000ull);
}

uint32_t UnixFileMode(const char*) { return 0; }

bool IsExecutableFile(const char*) { return false; }

void MakeExecutable(const char*) {}

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy and a
// delete. WRITE_THROUGH returns only once the move has reached the disk.
bool RenameReplacing(const char* from, const char* to) {
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
             0 ||
         Failed();
}

std::string MakeTemporaryDirectory() {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  // A result above MAX_PATH is the size needed, and the buffer then holds no path.
  if (length == 0 || length > MAX_PATH) return "";
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The temporary path already ends in a backslash. Process 4120 at tick 5000 tries
    // "carton-4120-5000", and each further attempt adds one more to the tick count of that moment.
    const std::string path = Narrow(base) + "carton-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount() + attempt);
    if (CreateDirectoryOnce(path.c_str())) return path;
  }
  return "";
}


// The file is open for writing and unshared, so nobody else can open it until the caller closes
// the stream. The path is set only on success.
FILE* CreateUniqueFile(const std::string& prefix, std::string* path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned int random[2] = {0, 0};
    if (rand_s(&random[0]) != 0 || rand_s(&random[1]) != 0) break;
    char suffix[20];
    // Two numbers of eight hex digits make 16 characters, which fit the buffer with their
    // terminator.
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random[0], random[1]);
    const std::string candidate = prefix + suffix;
    // CREATE_NEW never opens what is there, a link included.
    HANDLE handle = CreateFileW(WidePath(candidate.c_str()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      // Only a name already taken is worth another try; other errors would come back every time.
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      Failed();
      return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
      // Once _open_osfhandle succeeds the descriptor owns the handle, and closing both would close
      // it twice. It has to be closed before the delete, which an open unshared handle would
      // block.
      if (fd >= 0) _close(fd); else CloseHandle(handle);
      DeleteFileW(WidePath(candidate.c_str()).c_str());
      errno = EIO;
      return nullptr;
    }
    *path = candidate;
    return file;
  }
  errno = EEXIST;
  return nullptr;
}

// Two paths are the same when volume and file index agree, so hard links and links to one target
// match. Opening with no access rights works on files others hold open, and BACKUP_SEMANTICS is
// needed for directories. A path that cannot be opened matches nothing.
bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::string* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    HANDLE handle = CreateFileW(WidePath(paths[i]->c_str()).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool read = GetFileInformationByHandle(handle, &info[i]) != 0;
    CloseHandle(handle);
    if (!read) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

bool IsSpecialFile(const char* path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DEVICE) != 0;
}

// Opening the path follows its links, and the handle then tells where it ended up; so the path
// must exist.
std::string RealPath(const std::string& path) {
  HANDLE handle = CreateFileW(WidePath(path.c_str()).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "";
  std::wstring resolved(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(handle, &resolved[0], static_cast<DWORD>(resolved.size()), 0);
  CloseHandle(handle);
  // On success the length excludes the terminator; a length that reaches the buffer's size means
  // it did not fit.
  if (length == 0 || length >= resolved.size()) return "";
  resolved.resize(length);
  // The longer prefix is tested first, because the shorter one matches it too and would leave
  // "UNC\srv\share" behind.
  if (resolved.compare(0, 8, L"\\\\?\\UNC\\") == 0) resolved = L"\\\\" + resolved.substr(8);
  else if (resolved.compare(0, 4, L"\\\\?\\") == 0) resolved = resolved.substr(4);
  return Narrow(resolved.c_str());
}

// This is what the current user may still take, which a quota can make less than the free space of
// the disk.
int64_t FreeDiskSpace(const std::string& path) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(WidePath(path.c_str()).c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(available.QuadPart);
}

// Size, last write and file index in one string to compare. The index also shows a file swapped
// for another of the same size and time. An empty string means it could not be read, so two empty
// ones prove nothing.
std::string FileFingerprint(const char* path) {
  HANDLE handle = CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "";
  BY_HANDLE_FILE_INFORMATION info;
  const bool read = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!read) return "";
  auto number = [](DWORD high, DWORD low) { return std::to_string((static_cast<uint64_t>(high) << 32) | low); };
  return number(info.nFileSizeHigh, info.nFileSizeLow) + " " +
         number(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime) + " " +
         number(info.nFileIndexHigh, info.nFileIndexLow);
}
