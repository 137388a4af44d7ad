// Windows side of the platform layer: the calls the product makes on the real system.
#include "platform.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>
#include <shellapi.h>

#include <direct.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "iowin32.h"

namespace {

std::wstring Wide(const char* text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const wchar_t* text) {
  return Utf16ToUtf8(std::u16string(text, text + wcslen(text)));
}

// A path for the wide file functions: a full path of more than MAX_PATH characters takes the
// extended-length form, which those functions accept whatever its length.
std::wstring WidePath(const char* path) {
  std::wstring wide = Wide(path);
  const bool full = wide.size() > 2 && ((wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/')) ||
                                        (wide[0] == L'\\' && wide[1] == L'\\'));
  if (!full || wide.size() < 240 || wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // The extended form takes the path as it is: runs of separators are merged here.
  std::wstring clean;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    if (wide[i] == L'\\' && !clean.empty() && clean.back() == L'\\' && i > 1) continue;
    clean += wide[i];
  }
  return wide[0] == L'\\' ? L"\\\\?\\UNC\\" + clean.substr(2) : L"\\\\?\\" + clean;
}

}  // namespace

FILE* OpenFile(const char* path, const char* mode) { return _wfopen(WidePath(path).c_str(), Wide(mode).c_str()); }

void GetModulePath(char* buffer, std::size_t size) {
  buffer[0] = '\0';
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(GetModuleHandleW(nullptr), &path[0], static_cast<DWORD>(path.size()));
  path.resize(length);
  const std::string utf8 = Narrow(path.c_str());
  std::strncpy(buffer, utf8.c_str(), size - 1);
  buffer[size - 1] = '\0';
}

void RememberProcessArguments(int, char**) {}

char16_t** SplitProcessCommandLine(int* count) {
  LPWSTR* elements = CommandLineToArgvW(GetCommandLineW(), count);
  return reinterpret_cast<char16_t**>(elements);
}

std::vector<std::string> GetProgramArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* elements = CommandLineToArgvW(GetCommandLineW(), &count);
  if (elements == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, elements[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, elements[i], -1, &text[0], size, nullptr, nullptr);
    arguments.push_back(text);
  }
  LocalFree(elements);
  return arguments;
}

char* ConvertOptionToNarrow(const char16_t* element) {
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(element);
  std::size_t units = wcslen(wide);
  // Zero-filled, so a conversion that stops early leaves its prefix and nothing undefined.
  char* buffer = static_cast<char*>(calloc(4 * units + 1, 1));
  if (buffer == nullptr) return nullptr;
  wcstombs(buffer, wide, 4 * units + 1);
  buffer[4 * units] = '\0';
  return buffer;
}

const char* GetEnvironmentValue(const char* name) {
  // UTF-8 copies that live as long as the process, as the runtime library's values do.
  static std::map<std::string, std::string> values;
  const wchar_t* value = _wgetenv(Wide(name).c_str());
  if (value == nullptr) return nullptr;
  std::string& kept = values[name];
  kept = Narrow(value);
  return kept.c_str();
}

bool PutEnvironmentString(const char* assignment) { return _wputenv(Wide(assignment).c_str()) == 0; }

std::string GetUserDataBase() {
  const char* appData = GetEnvironmentValue("APPDATA");
  return appData != nullptr ? appData : "";  // empty: no APPDATA, or an empty one
}

namespace {

// The guard still held, let go when the process exits on any path: a mutex whose owner ends
// without releasing it is abandoned, and would turn every later start away.
HANDLE gHeldGuard = nullptr;

void ReleaseHeldGuardAtExit() {
  if (gHeldGuard != nullptr) ReleaseMutex(gHeldGuard);
  gHeldGuard = nullptr;
}

std::string SystemErrorText(DWORD code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result = text != nullptr ? text : "error " + std::to_string(code);
  LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) result.pop_back();
  return result;
}

bool LockWholeFile(HANDLE file, DWORD flags) {
  OVERLAPPED at = {};
  return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

void UnlockWholeFile(HANDLE file) {
  OVERLAPPED at = {};
  UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &at);
}

}  // namespace

bool AcquireInstanceGuard(const char* name, InstanceGuard* guard) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  guard->handle = mutex;
  // A time-out means another copy is at work, and a failed creation (a wait on a null handle
  // fails) is no guard at all. An abandoned mutex is ours now: its owner is gone.
  const DWORD wait = WaitForSingleObject(mutex, 0);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return false;
  static bool registered = false;
  if (!registered) registered = std::atexit(ReleaseHeldGuardAtExit) == 0;
  gHeldGuard = mutex;
  return true;
}

void ReleaseInstanceGuard(InstanceGuard* guard) {
  ReleaseMutex(static_cast<HANDLE>(guard->handle));
  gHeldGuard = nullptr;
}

std::string LockInstallationShared(const char* path, InstallationLock* lock) {
  // Not inheritable (no security attributes), so the application's child processes never
  // hold it.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  lock->writable = true;
  HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A read-only location can still be run from, as long as it needs no update.
    lock->writable = false;
    file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return std::string("can't open ") + path + ": " + SystemErrorText(GetLastError());
  lock->handle = file;
  if (!LockWholeFile(file, 0)) return std::string("can't lock ") + path + ": " + SystemErrorText(GetLastError());
  return "";
}

LockUpgrade UpgradeInstallationLock(InstallationLock* lock) {
  if (lock->handle == nullptr || !lock->writable) return LockUpgrade::kUnavailable;
  HANDLE file = static_cast<HANDLE>(lock->handle);
  // Not atomic, but only a launcher holding the single-instance guard ever asks for it.
  UnlockWholeFile(file);
  if (LockWholeFile(file, LOCKFILE_EXCLUSIVE_LOCK)) return LockUpgrade::kExclusive;
  LockWholeFile(file, 0);
  return LockUpgrade::kBusy;
}

void DowngradeInstallationLock(InstallationLock* lock) {
  HANDLE file = static_cast<HANDLE>(lock->handle);
  UnlockWholeFile(file);
  LockWholeFile(file, 0);
}

bool ChangeDirectory(const char* path) { return _wchdir(Wide(path).c_str()) == 0; }

std::string GetCurrentDirectoryPath() {
  // The system's own call: the runtime library's stops at MAX_PATH.
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return "";
  std::wstring path(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, &path[0]);
  path.resize(length < size ? length : 0);
  return Narrow(path.c_str());
}

bool PathExists(const char* path) {
  return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectoryPath(const char* path) {
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsLinkPath(const char* path) {
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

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
  const bool drive = path[0] != '\0' && path[1] == ':';
  return separator0 || (drive && (path[2] == '\\' || path[2] == '/'));
}

int MakeDirectory(const char* path) {
  if (CreateDirectoryW(WidePath(path).c_str(), nullptr)) return 0;
  errno = GetLastError() == ERROR_PATH_NOT_FOUND ? ENOENT : EEXIST;
  return -1;
}

bool CreateDirectoryOnce(const char* path) { return CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0; }

bool DeleteFilePath(const char* path) { return DeleteFileW(WidePath(path).c_str()) != 0; }

bool RemoveEmptyDirectory(const char* path) { return RemoveDirectoryW(WidePath(path).c_str()) != 0; }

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

void ApplyEntryExecutable(const char*, uint32_t, uint32_t) {}

void SetFileTimesFromDos(const char* path, uint32_t dosDate) {
  HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  FILETIME creation, lastAccess, lastWrite, local, utc;
  // A date the conversion refuses would otherwise set whatever the buffers held.
  if (GetFileTime(file, &creation, &lastAccess, &lastWrite) &&
      DosDateTimeToFileTime(static_cast<WORD>(dosDate >> 16), static_cast<WORD>(dosDate), &local) &&
      LocalFileTimeToFileTime(&local, &utc)) {
    SetFileTime(file, &utc, &lastAccess, &utc);
  }
  CloseHandle(file);
}

int SeekStream(FILE* stream, int64_t offset, int whence) { return _fseeki64(stream, offset, whence); }

int64_t TellStream(FILE* stream) { return _ftelli64(stream); }

namespace {

// minizip's wide Win32 file functions, opened with the UTF-8 names the program uses.
zlib_filefunc64_def gWideFunctions;

voidpf ZCALLBACK OpenArchiveWide(voidpf opaque, const void* filename, int mode) {
  if (filename == nullptr) return nullptr;
  const std::wstring wide = WidePath(static_cast<const char*>(filename));
  return gWideFunctions.zopen64_file(opaque, wide.c_str(), mode);
}

}  // namespace

void FillSystemArchiveFileFunctions(zlib_filefunc64_def* functions) {
  fill_win32_filefunc64W(&gWideFunctions);
  *functions = gWideFunctions;
  functions->zopen64_file = OpenArchiveWide;
}

bool IsRegularFile(const char* path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsExecutableFile(const char*) { return false; }

void MakeExecutable(const char*) {}

bool RenameReplacing(const char* from, const char* to) {
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
         0;
}

std::string MakeTemporaryDirectory() {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH) return "";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = Narrow(base) + "carton-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount() + attempt);
    if (CreateDirectoryOnce(path.c_str())) return path;
  }
  return "";
}

namespace {

// Quotes one element so that the program's CommandLineToArgvW gives it back unchanged.
std::string QuoteArgument(const std::string& element) {
  if (!element.empty() && element.find_first_of(" \t\n\v\"") == std::string::npos) return element;
  std::string out = "\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < element.size() && element[i] == '\\') {
      ++i;
      ++backslashes;
    }
    if (i == element.size()) {
      out.append(backslashes * 2, '\\');
      break;
    }
    out.append(element[i] == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    out += element[i];
  }
  return out + "\"";
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments, std::string* output) {
  if (arguments.empty()) return -1;
  std::string commandLine;
  for (const std::string& argument : arguments) commandLine += (commandLine.empty() ? "" : " ") + QuoteArgument(argument);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (output != nullptr) {
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output != nullptr ? writeEnd : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  std::fflush(nullptr);
  std::wstring wideCommand = Wide(commandLine.c_str());
  const BOOL started = CreateProcessW(nullptr, &wideCommand[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  if (writeEnd != nullptr) CloseHandle(writeEnd);
  if (!started) {
    if (readEnd != nullptr) CloseHandle(readEnd);
    return -1;
  }
  if (output != nullptr) {
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &count, nullptr) && count > 0) output->append(buffer, count);
    CloseHandle(readEnd);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(status);
}

namespace {
std::wstring gTitle = L"carton";

bool HandleIsSeen(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(handle);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

}  // namespace

void AttachToParentConsole() {
  if (HandleIsSeen(GetStdHandle(STD_OUTPUT_HANDLE))) return;  // redirected: leave it so
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;          // not started from a console
  // The runtime library's streams, and the handles that the JVM's own library reads later.
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console != INVALID_HANDLE_VALUE) {
    SetStdHandle(STD_OUTPUT_HANDLE, console);
    SetStdHandle(STD_ERROR_HANDLE, console);
  }
}

bool StandardOutputIsSeen() { return HandleIsSeen(GetStdHandle(STD_OUTPUT_HANDLE)); }

void SetUserInterfaceTitle(const std::string& title) { gTitle = Wide(title.c_str()); }

void ShowErrorIfUnseen(const std::string& text) {
  if (StandardOutputIsSeen()) return;
  std::wstring body = Wide(text.c_str());
  while (!body.empty() && (body.back() == L'\n' || body.back() == L'\r')) body.pop_back();
  MessageBoxW(nullptr, body.c_str(), gTitle.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

struct ProgressWindow {
  HANDLE thread = nullptr;
  HANDLE ready = nullptr;
  HWND window = nullptr;
  std::wstring text;
  volatile LONG permille = 0;
  DWORD lastRedraw = 0;
};

namespace {

constexpr wchar_t kProgressClass[] = L"CartonProgress";

LRESULT CALLBACK ProgressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* progress = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
      SetBkMode(dc, TRANSPARENT);
      RECT line = {16, 14, client.right - 16, 40};
      if (progress != nullptr) DrawTextW(dc, progress->text.c_str(), -1, &line, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
      RECT bar = {16, 48, client.right - 16, 68};
      FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
      if (progress != nullptr) {
        RECT done = {bar.left + 1, bar.top + 1,
                     bar.left + 1 + static_cast<LONG>((bar.right - bar.left - 2) * progress->permille / 1000),
                     bar.bottom - 1};
        FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));
      }
      EndPaint(window, &paint);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The window lives on a thread of its own, so that it is drawn while the main thread unpacks.
DWORD WINAPI ProgressThread(LPVOID parameter) {
  auto* progress = static_cast<ProgressWindow*>(parameter);
  WNDCLASSW type = {};
  type.lpfnWndProc = ProgressProcedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32514));  // the hourglass
  type.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  type.lpszClassName = kProgressClass;
  RegisterClassW(&type);
  const int width = 420, height = 120;
  progress->window = CreateWindowExW(WS_EX_APPWINDOW, kProgressClass, gTitle.c_str(), WS_CAPTION | WS_VISIBLE,
                                     (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                                     (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
  if (progress->window != nullptr) {
    SetWindowLongPtrW(progress->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(progress));
    InvalidateRect(progress->window, nullptr, TRUE);
  }
  SetEvent(progress->ready);
  if (progress->window == nullptr) return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

ProgressWindow* OpenProgressWindow(const std::string& text) {
  if (StandardOutputIsSeen()) return nullptr;
  auto* progress = new ProgressWindow();
  progress->text = Wide(text.c_str());
  progress->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  progress->thread = CreateThread(nullptr, 0, ProgressThread, progress, 0, nullptr);
  if (progress->thread == nullptr) {
    CloseHandle(progress->ready);
    delete progress;
    return nullptr;
  }
  WaitForSingleObject(progress->ready, 5000);
  return progress;
}

void UpdateProgressWindow(ProgressWindow* progress, uint64_t done, uint64_t total) {
  if (progress == nullptr || progress->window == nullptr || total == 0) return;
  progress->permille = static_cast<LONG>(done >= total ? 1000 : done * 1000 / total);
  // A few redraws a second at most: the unpacking must not wait for the window.
  const DWORD now = GetTickCount();
  if (now - progress->lastRedraw < 200 && done < total) return;
  progress->lastRedraw = now;
  InvalidateRect(progress->window, nullptr, FALSE);
}

void CloseProgressWindow(ProgressWindow* progress) {
  if (progress == nullptr) return;
  if (progress->window != nullptr) PostMessageW(progress->window, WM_CLOSE, 0, 0);
  WaitForSingleObject(progress->thread, 5000);
  CloseHandle(progress->thread);
  CloseHandle(progress->ready);
  delete progress;
}

void AddLibraryDirectory(const char* directory) {
  // The safe search: libraries come from the system directory and the directories added here,
  // never from the launcher's folder, the current directory or PATH, where anybody may have
  // put a file of a library's name (a Downloads folder).
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  AddDllDirectory(Wide(directory).c_str());
}

void* LoadLibraryAt(const char* path) {
  // The library's own folder is searched for what it imports, then the safe directories (not
  // the "default" set, which holds the launcher's folder). The folder search wants a plain full
  // path, not the extended form: long ones rely on the manifest's longPathAware.
  return reinterpret_cast<void*>(LoadLibraryExW(Wide(path).c_str(), nullptr,
                                                LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                                    LOAD_LIBRARY_SEARCH_USER_DIRS));
}

void* FindLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

const char* LastLoadErrorText() {
  DWORD code = GetLastError();
  if (code == 0) return "";
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  return text;
}
