// The only interface through which carton reaches the operating system. Everything that
// differs between the Windows product and the Linux build lives behind these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ioapi.h"

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
// Relative to the install directory.
constexpr const char* kJvmLibraryPath = "jre\\bin\\server\\jvm.dll";
constexpr const char* kJvmBinDirectory = "jre\\bin";
#else
constexpr char kPathSeparator = '/';
constexpr const char* kJvmLibraryPath = "jre/lib/server/libjvm.so";
constexpr const char* kJvmBinDirectory = "jre/lib";
#endif

// ---- text -------------------------------------------------------------------------------------

// Malformed UTF-8 becomes U+FFFD, so every text arrives as some text.
std::u16string Utf8ToUtf16(const std::string& text);
// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);

// ---- trace ------------------------------------------------------------------------------------

// With the environment variable CARTON_TRACE set (and not "0"), writes "carton: " and the
// formatted line to standard error; otherwise nothing.
bool TraceEnabled();
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- process ----------------------------------------------------------------------------

// Full path of the running executable, NUL-terminated and cut to the buffer as the system
// does.
void GetModulePath(char* buffer, std::size_t size);

// The entry point hands its arguments over; only the Linux build needs them (Windows reads
// the UTF-16 command line itself).
void RememberProcessArguments(int argc, char** argv);

// The program's arguments as UTF-8, element 0 being the program (on Windows from the UTF-16
// command line, so that text outside the ANSI code page arrives whole).
std::vector<std::string> GetProgramArguments(int argc, char** argv);

// The command line split into UTF-16 elements, element 0 being the program. Never released.
// Gives null and leaves *count untouched when the split fails.
char16_t** SplitProcessCommandLine(int* count);

// Narrow form of a JVM option: the C-locale conversion on Windows (Latin-1 only, the rest
// of the buffer zero-filled after the first character it cannot take), UTF-8 elsewhere.
// Never released.
char* ConvertOptionToNarrow(const char16_t* element);

const char* GetEnvironmentValue(const char* name);
// "NAME=value"; the environment keeps its own copy.
bool PutEnvironmentString(const char* assignment);

// The per-user base directory under which the data directory lives; empty when the
// environment names none.
std::string GetUserDataBase();

// ---- single-instance guard ----------------------------------------------------------------

struct InstanceGuard {
  void* handle = nullptr;  // Windows mutex
  int fd = -1;             // Linux lock file
};

// Takes the guard named after the application without waiting. False when another process
// holds it or when it cannot be created. A guard whose owner died without letting it go
// counts as taken: the unfinished work it left is repeated by the installation. Until it is
// released, the guard is also let go when the process exits, whatever the path.
bool AcquireInstanceGuard(const char* name, InstanceGuard* guard);
// Lets the next launcher through; the guard's handle stays open until the process ends.
void ReleaseInstanceGuard(InstanceGuard* guard);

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

// ---- files and directories ------------------------------------------------------------------

// fopen with a UTF-8 path (on Windows through the wide function, long paths included).
FILE* OpenFile(const char* path, const char* mode);

bool ChangeDirectory(const char* path);
std::string GetCurrentDirectoryPath();
// An entry of that name exists, file or directory.
bool PathExists(const char* path);
bool IsDirectoryPath(const char* path);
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

// Makes an extracted file executable when its zip entry, written on Unix, says it is (the
// runtime's helper programs); nothing to do on Windows.
void ApplyEntryExecutable(const char* path, uint32_t versionMadeBy, uint32_t externalAttributes);

// Gives a file the MS-DOS date and time of a zip entry, taken as local time.
void SetFileTimesFromDos(const char* path, uint32_t dosDate);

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

// A regular file (not a directory or a device).
bool IsRegularFile(const char* path);
// Its owner may run it (Unix); always false on Windows, whose files carry no such bit.
bool IsExecutableFile(const char* path);
// Lets everybody who may read the file also run it (Unix); nothing to do on Windows.
void MakeExecutable(const char* path);
// Renames a finished file over its destination, replacing it.
bool RenameReplacing(const char* from, const char* to);
// A temporary directory of our own; empty when none can be made.
std::string MakeTemporaryDirectory();

// ---- programs ----------------------------------------------------------------------------------

// Runs a program (found by its path, or on PATH without one) with the arguments, element 0
// being the program, and waits for it. Its standard output is collected when output is given
// (else it goes where ours goes); its standard error goes where ours goes. Gives its exit
// status, or -1 when it cannot be started.
int RunProgram(const std::vector<std::string>& arguments, std::string* output);

// ---- what a user sees --------------------------------------------------------------------------

// Started from a console (cmd, PowerShell) with standard output not redirected: the launcher's
// messages and the application's output go to that console (Windows; natively nothing to do).
void AttachToParentConsole();
// Standard output reaches somebody: a console, a file or a pipe (always, natively).
bool StandardOutputIsSeen();
// The title of the message boxes and the progress window: the application's name.
void SetUserInterfaceTitle(const std::string& title);
// When standard output reaches nobody (Windows, no console), the text also appears in a
// message box; otherwise nothing.
void ShowErrorIfUnseen(const std::string& text);

// A small window with a line of text and a progress bar, shown while a first install or a
// refresh unpacks the runtime when standard output reaches nobody; null otherwise.
struct ProgressWindow;
ProgressWindow* OpenProgressWindow(const std::string& text);
// Cheap to call often: the window is redrawn a few times a second at most.
void UpdateProgressWindow(ProgressWindow* window, uint64_t done, uint64_t total);
// Closes the window and waits until it is gone.
void CloseProgressWindow(ProgressWindow* window);

// ---- dynamic libraries ----------------------------------------------------------------------

// Adds a directory to the search path of the libraries that a loaded library loads later.
void AddLibraryDirectory(const char* directory);
void* LoadLibraryAt(const char* path);
void* FindLibrarySymbol(void* library, const char* name);
// The system's text for the last failed load or lookup; null when the system has none.
const char* LastLoadErrorText();
