// Linux side of the platform layer: files, directories, the installation lock and archive
// reading, with POSIX means.
#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Open-file-description locks: owned by the open file, not the process, so converting between
// shared and exclusive is atomic and no other descriptor of the process can drop them.
bool SetFileLock(int fd, short type) {
  // l_start and l_len stay zero, which covers the whole file however long it grows; l_pid must be
  // zero for this kind of lock.
  struct flock region = {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  // The SETLK form never waits: a conflicting lock makes it fail at once, and a lock already held
  // stays as it was.
  return fcntl(fd, F_OFD_SETLK, &region) == 0;
}

// The user's umask, read once (reading it means setting it, so it is put straight back).
mode_t UserMask() {
  // Runs on the first call only, so a umask the process sets later is not noticed.
  static const mode_t mask = [] {
    const mode_t old = umask(022);
    umask(old);
    return old;
  }();
  return mask;
}

}  // namespace

std::string SystemErrorText(int error) { return std::strerror(error); }

std::string LockInstallationShared(const char* path, InstallationLock* lock) {
  lock->writable = true;
  // Opened for writing although nothing is written, because an exclusive lock needs a writable
  // descriptor. O_CLOEXEC matters because the lock lasts until every copy of the descriptor is
  // closed, so a program started from here would otherwise keep it.
  lock->fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // Saved before the second open overwrites errno. On a read-only file system without a lock file
  // the first open gives EROFS and the second ENOENT; the message then reports EROFS.
  const int writeError = errno;
  if (lock->fd < 0) {
    // A read-only location can still be run from, as long as it needs no update.
    lock->writable = false;
    lock->fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  // Why it cannot be written says more than that no lock file is there to be read.
  if (lock->fd < 0) return std::string("can't open ") + path + ": " + std::strerror(errno == ENOENT ? writeError : errno);
  // On this failure the descriptor stays open in the record, so CloseInstallationLock is still
  // needed.
  if (!SetFileLock(lock->fd, F_RDLCK)) return std::string("can't lock ") + path + ": " + std::strerror(errno);
  return "";
}

LockUpgrade UpgradeInstallationLock(InstallationLock* lock) {
  if (lock->fd < 0 || !lock->writable) return LockUpgrade::kUnavailable;
  // Every failure of the conversion counts as busy, and the shared lock taken earlier remains in
  // force.
  return SetFileLock(lock->fd, F_WRLCK) ? LockUpgrade::kExclusive : LockUpgrade::kBusy;
}

void DowngradeInstallationLock(InstallationLock* lock) { SetFileLock(lock->fd, F_RDLCK); }

void CloseInstallationLock(InstallationLock* lock) {
  // Closing the descriptor is what releases the lock; setting fd to -1 then makes a second call do
  // nothing.
  if (lock->fd >= 0) close(lock->fd);
  lock->fd = -1;
}

FILE* OpenFile(const char* path, const char* mode) { return std::fopen(path, mode); }

bool ChangeDirectory(const char* path) { return chdir(path) == 0; }

std::string GetCurrentDirectoryPath() {
  char* path = getcwd(nullptr, 0);
  std::string result = path != nullptr ? path : "";
  free(path);
  return result;
}

bool PathExists(const char* path) {
  struct stat info;
  // stat follows links, so a link whose target is missing counts as not existing; IsLinkPath still
  // finds it through lstat.
  return stat(path, &info) == 0;
}

bool IsDirectoryPath(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsLinkPath(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

bool RemoveLinkPath(const char* path) { return unlink(path) == 0; }

bool IsFullPath(const char* path) { return path[0] == '/'; }

int MakeDirectory(const char* path) { return mkdir(path, 0777); }

bool CreateDirectoryOnce(const char* path) { return mkdir(path, 0777) == 0; }

bool DeleteFilePath(const char* path) { return unlink(path) == 0; }

bool RemoveEmptyDirectory(const char* path) { return rmdir(path) == 0; }

bool MakeWritable(const char* path) {
  struct stat info;
  if (lstat(path, &info) != 0 || S_ISLNK(info.st_mode)) return false;
  // Changing a directory's entries takes write and search permission, and listing them takes read,
  // so a directory needs all three bits: 0555 becomes 0755. A file needs only write: 0444 becomes
  // 0644.
  const mode_t wanted = S_ISDIR(info.st_mode) ? S_IRWXU : S_IWUSR;
  if ((info.st_mode & wanted) == wanted) return true;
  return chmod(path, (info.st_mode & 07777) | wanted) == 0;
}

struct DirectoryListing {
  DIR* dir;
  std::string prefix;
};

DirectoryListing* OpenDirectoryListing(const char* directory) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) return nullptr;
  std::string prefix = directory;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return new DirectoryListing{dir, prefix};
}

bool NextDirectoryEntry(DirectoryListing* listing, DirectoryEntry* entry) {
  struct dirent* item = readdir(listing->dir);
  // The end of the directory and a read error both give false. The entries "." and ".." are handed
  // out too, so a caller that recurses must skip them, as TreeBytes does.
  if (item == nullptr) return false;
  entry->name = item->d_name;
  struct stat info;
  std::string path = listing->prefix + entry->name;
  // lstat describes the link itself, so a link to a directory has isLink set and isDirectory
  // clear.
  if (lstat(path.c_str(), &info) == 0) {
    entry->isLink = S_ISLNK(info.st_mode);
    entry->isDirectory = S_ISDIR(info.st_mode);
  } else {
    entry->isLink = false;
    entry->isDirectory = false;
  }
  return true;
}

void CloseDirectoryListing(DirectoryListing* listing) {
  closedir(listing->dir);
  delete listing;
}

void ApplyEntryMode(const char* path, uint32_t versionMadeBy, uint32_t externalAttributes) {
  constexpr uint32_t kMadeOnUnix = 3;
  // The upper 16 bits hold the Unix mode with its file type: 0x81ED0000 gives 0100755, a regular
  // file with permissions 0755.
  const mode_t entryMode = static_cast<mode_t>(externalAttributes >> 16);
  // The permission bits only: never set-user-ID, set-group-ID or sticky from an archive.
  const mode_t permissions = entryMode & 0777 & ~UserMask();
  // The high byte of versionMadeBy names the system the entry was made on. Entries from other
  // systems, entries that are not regular files and those left with no permission bits keep the
  // mode the file already has.
  if ((versionMadeBy >> 8) != kMadeOnUnix || !S_ISREG(entryMode) || permissions == 0) return;
  chmod(path, permissions);
}

int64_t SecondsFromDos(uint32_t dosDate) {
  struct tm local = {};
  // DOS years count from 1980 and tm_year from 1900, hence the 80; months shift from 1-12 to 0-11,
  // and seconds are stored halved. For example, 0x586F53CA gives tm_year 124, tm_mon 2, day 15 and
  // 10:30:20, which is 15 March 2024.
  local.tm_year = static_cast<int>((dosDate >> 25) & 0x7F) + 80;
  local.tm_mon = static_cast<int>((dosDate >> 21) & 0x0F) - 1;
  local.tm_mday = static_cast<int>((dosDate >> 16) & 0x1F);
  local.tm_hour = static_cast<int>((dosDate >> 11) & 0x1F);
  local.tm_min = static_cast<int>((dosDate >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(dosDate & 0x1F) * 2;
  // Lets mktime work out whether daylight saving applied on that date; the zero from the
  // initialisation would claim it never did and shift summer times.
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local));
}

int64_t ReadableFileSize(const char* path) {
  const int64_t size = RegularFileSize(path);
  return size >= 0 && access(path, R_OK) == 0 ? size : -1;
}

void SetFileTimesFromDos(const char* path, uint32_t dosDate) {
  struct tm local = {};
  // The same decoding as in SecondsFromDos. The two must stay in step, since callers may compare a
  // file's time with that function's result.
  local.tm_year = static_cast<int>((dosDate >> 25) & 0x7F) + 80;
  local.tm_mon = static_cast<int>((dosDate >> 21) & 0x0F) - 1;
  local.tm_mday = static_cast<int>((dosDate >> 16) & 0x1F);
  local.tm_hour = static_cast<int>((dosDate >> 11) & 0x1F);
  local.tm_min = static_cast<int>((dosDate >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(dosDate & 0x1F) * 2;
  local.tm_isdst = -1;
  struct timespec times[2];
  // Element 0 is the access time, which UTIME_OMIT leaves unchanged; element 1 is the modification
  // time.
  times[0].tv_nsec = UTIME_OMIT;
  times[0].tv_sec = 0;
  times[1].tv_sec = mktime(&local);
  times[1].tv_nsec = 0;
  utimensat(AT_FDCWD, path, times, 0);
}

int SeekStream(FILE* stream, int64_t offset, int whence) { return fseeko(stream, static_cast<off_t>(offset), whence); }

int64_t TellStream(FILE* stream) { return static_cast<int64_t>(ftello(stream)); }

namespace {

// minizip's file functions on plain descriptors: the read window above them is the only
// buffer, where stdio would add a second one and extra system calls at every refill.
struct RawFile {
  int fd;
  // The errno of the latest failed read or write, 0 until one fails. Later successes do not clear
  // it, so ErrorRaw can report it at any point before the close.
  int error;
};

voidpf ZCALLBACK OpenRaw(voidpf, const void* filename, int mode) {
  if (filename == nullptr) return nullptr;
  int flags = O_RDONLY;
  if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0) {
    flags = O_RDWR | O_CREAT | O_TRUNC;
  } else if ((mode & ZLIB_FILEFUNC_MODE_EXISTING) != 0 && (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
    // An existing archive is opened for writing only when the mode asks for more than reading:
    // READ with EXISTING stays O_RDONLY, while READ, WRITE and EXISTING together come here.
    flags = O_RDWR;
  }
  const int fd = open(static_cast<const char*>(filename), flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return new RawFile{fd, 0};
}

uLong ZCALLBACK ReadRaw(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* file = static_cast<RawFile*>(stream);
  uLong total = 0;
  // One read may deliver less than asked, so the loop goes on until the request is filled. End of
  // file also gives a short total but leaves error alone, which is how the two cases are told
  // apart.
  while (total < size) {
    const ssize_t count = read(file->fd, static_cast<char*>(buffer) + total, size - total);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) file->error = errno;
    if (count <= 0) break;
    total += static_cast<uLong>(count);
  }
  return total;
}

uLong ZCALLBACK WriteRaw(voidpf, voidpf stream, const void* buffer, uLong size) {
  auto* file = static_cast<RawFile*>(stream);
  uLong total = 0;
  while (total < size) {
    const ssize_t count = write(file->fd, static_cast<const char*>(buffer) + total, size - total);
    if (count < 0 && errno == EINTR) continue;
    // A count of zero has to end the loop as well, or it could repeat without progress.
    if (count <= 0) {
      file->error = errno;
      break;
    }
    total += static_cast<uLong>(count);
  }
  return total;
}

ZPOS64_T ZCALLBACK TellRaw(voidpf, voidpf stream) {
  const off_t position = lseek(static_cast<RawFile*>(stream)->fd, 0, SEEK_CUR);
  return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

long ZCALLBACK SeekRaw(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  const int whence = origin == ZLIB_FILEFUNC_SEEK_SET ? SEEK_SET : origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR : SEEK_END;
  // lseek returns the new position, whereas minizip expects 0 for success, so the position is
  // reduced to 0 or -1.
  return lseek(static_cast<RawFile*>(stream)->fd, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

int ZCALLBACK CloseRaw(voidpf, voidpf stream) {
  auto* file = static_cast<RawFile*>(stream);
  const int result = close(file->fd);
  // The record is freed even when close reports an error, so the stream must not be used again
  // either way.
  delete file;
  return result;
}

int ZCALLBACK ErrorRaw(voidpf, voidpf stream) { return static_cast<RawFile*>(stream)->error; }

}  // namespace

void FillSystemArchiveFileFunctions(zlib_filefunc64_def* functions) {
  functions->zopen64_file = OpenRaw;
  functions->zread_file = ReadRaw;
  functions->zwrite_file = WriteRaw;
  functions->ztell64_file = TellRaw;
  functions->zseek64_file = SeekRaw;
  functions->zclose_file = CloseRaw;
  functions->zerror_file = ErrorRaw;
  functions->opaque = nullptr;
}

bool IsRegularFile(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

int64_t RegularFileSize(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : -1;
}

int64_t ModificationTime(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 ? static_cast<int64_t>(info.st_mtime) : -1;
}

uint32_t UnixFileMode(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 ? static_cast<uint32_t>(info.st_mode & 07777) : 0;
}

bool IsExecutableFile(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

void MakeExecutable(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return;
  // Shifting the read bits right by two turns each into the execute bit of the same class: 0640
  // yields 0110 and so becomes 0750, with others still shut out.
  chmod(path, (info.st_mode & 07777) | ((info.st_mode & 0444) >> 2));
}

// rename cannot cross file systems, so both paths must lie on one.
bool RenameReplacing(const char* from, const char* to) { return rename(from, to) == 0; }

std::string MakeTemporaryDirectory() {
  const char* tmp = getenv("TMPDIR");
  // A TMPDIR that is unset, empty or relative falls back to /tmp, so the result is a full path.
  // mkdtemp then replaces the six X characters in place.
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/carton-XXXXXX";
  return mkdtemp(&pattern[0]) != nullptr ? pattern : "";
}


FILE* CreateUniqueFile(const std::string& prefix, std::string* path) {
  std::string pattern = prefix + "XXXXXX";
  const int fd = mkstemp(&pattern[0]);
  if (fd < 0) return nullptr;
  // mkstemp makes it private; a finished output is as any new file of the user's.
  fchmod(fd, 0666 & ~UserMask());
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    // close and unlink may change errno, and the caller is to see why fdopen failed. The
    // descriptor still belongs to this function then, so it is closed here.
    const int error = errno;
    close(fd);
    unlink(pattern.c_str());
    errno = error;
    return nullptr;
  }
  *path = pattern;
  return file;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  // Inode numbers are unique only within one device, so both must match. Two hard links to a file
  // count as the same; a path that cannot be examined gives false.
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool IsSpecialFile(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode);
}

std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return "";
  const std::string result = resolved;
  std::free(resolved);
  return result;
}

int64_t FreeDiskSpace(const std::string& path) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return -1;
  // f_bavail leaves out the blocks reserved for the superuser, and it counts in units of f_frsize:
  // 1000 blocks of 4096 bytes give 4096000.
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

std::string FileFingerprint(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return "";
  // The change time is included because setting the modification time back, as SetFileTimesFromDos
  // can, still moves it. The inode number tells a file renamed into place from the one it
  // replaced.
  return std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(info.st_ctim.tv_sec) + "." +
         std::to_string(info.st_ctim.tv_nsec) + " " + std::to_string(info.st_ino);
}
