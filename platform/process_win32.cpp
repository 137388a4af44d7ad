// Windows side of the platform layer: the program's own file and command line, the
// environment, the single-instance guard, other programs and libraries.
#include "platform.h"
#include "win32_text.h"

#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

std::string GetModulePath() {
  // The system cuts the path to the buffer and says so only by filling it: grow until it fits.
  for (DWORD size = 1024; size <= 65536; size *= 2) {
    std::wstring path(size, L'\0');
    const DWORD length = GetModuleFileNameW(GetModuleHandleW(nullptr), &path[0], size);
    if (length == 0) return "";
    if (length < size) {
      path.resize(length);
      return Narrow(path.c_str());
    }
  }
  return "";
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
  // The process's ANSI code page, which the JVM decodes its options with (UTF-8 under our
  // manifest): every character arrives, in the encoding of the launcher's own full paths.
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(element);
  const int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  char* buffer = static_cast<char*>(calloc(size > 0 ? static_cast<std::size_t>(size) : 1, 1));
  if (buffer != nullptr && size > 0) WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer, size, nullptr, nullptr);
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
  if (appData != nullptr && appData[0] != '\0') return appData;
  // Without the variable (a service, a scheduled task, a scrubbed environment) the shell still
  // knows the user's roaming application-data folder.
  wchar_t path[MAX_PATH] = {};
  constexpr int kRoamingAppData = 0x1A;  // CSIDL_APPDATA
  if (SHGetFolderPathW(nullptr, kRoamingAppData, nullptr, 0, path) == S_OK && path[0] != L'\0') return Narrow(path);
  return "";
}

std::string DescribeMissingUserDataBase() {
  return "neither APPDATA nor the shell names a per-user folder, so there is no place to install into";
}

namespace {

// The guard still held, let go when the process exits on any path: a mutex whose owner ends
// without releasing it is abandoned, and would turn every later start away.
HANDLE gHeldGuard = nullptr;

void ReleaseHeldGuardAtExit() {
  if (gHeldGuard != nullptr) ReleaseMutex(gHeldGuard);
  gHeldGuard = nullptr;
}

}  // namespace

GuardResult AcquireInstanceGuard(const char* name, InstanceGuard* guard, std::string* problem, int waitMilliseconds) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  guard->handle = mutex;
  if (mutex == nullptr) {
    if (problem != nullptr) *problem = "can't make the mutex " + std::string(name) + ": " + WindowsErrorText(GetLastError());
    return GuardResult::kUnavailable;
  }
  // A time-out means another copy is at work. An abandoned mutex is ours now: its owner is gone.
  const DWORD wait = WaitForSingleObject(mutex, static_cast<DWORD>(waitMilliseconds));
  if (wait == WAIT_TIMEOUT) return GuardResult::kHeld;
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    if (problem != nullptr) *problem = "can't wait for the mutex " + std::string(name) + ": " + WindowsErrorText(GetLastError());
    return GuardResult::kUnavailable;
  }
  static bool registered = false;
  if (!registered) registered = std::atexit(ReleaseHeldGuardAtExit) == 0;
  gHeldGuard = mutex;
  return GuardResult::kTaken;
}

void ReleaseInstanceGuard(InstanceGuard* guard) {
  ReleaseMutex(static_cast<HANDLE>(guard->handle));
  gHeldGuard = nullptr;
}

namespace {

// A child's standard handles: ours, with its output where given.
STARTUPINFOW StandardHandles(HANDLE output) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  return startup;
}

int WaitForExit(const PROCESS_INFORMATION& process) {
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(status);
}

}  // namespace

namespace {

struct Collected {
  HANDLE pipe;
  std::string* text;
};

DWORD WINAPI CollectPipe(LPVOID parameter) {
  auto* collected = static_cast<Collected*>(parameter);
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(collected->pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    collected->text->append(buffer, count);
  }
  return 0;
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments, std::string* output, std::string* errors) {
  if (arguments.empty()) return -1;
  std::string commandLine;
  for (const std::string& argument : arguments) commandLine += (commandLine.empty() ? "" : " ") + QuoteWindowsArgument(argument);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE outputRead = nullptr, outputWrite = nullptr, errorRead = nullptr, errorWrite = nullptr;
  const bool sharedPipe = errors != nullptr && errors == output;
  if (output != nullptr) {
    if (!CreatePipe(&outputRead, &outputWrite, &inherit, 0)) return -1;
    SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
  }
  if (errors != nullptr && !sharedPipe) {
    if (!CreatePipe(&errorRead, &errorWrite, &inherit, 0)) return -1;
    SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup = StandardHandles(output != nullptr ? outputWrite : GetStdHandle(STD_OUTPUT_HANDLE));
  if (sharedPipe) startup.hStdError = outputWrite;
  if (errorWrite != nullptr) startup.hStdError = errorWrite;
  PROCESS_INFORMATION process = {};
  std::fflush(nullptr);
  std::wstring wideCommand = Wide(commandLine.c_str());
  const BOOL started = CreateProcessW(nullptr, &wideCommand[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  if (outputWrite != nullptr) CloseHandle(outputWrite);
  if (errorWrite != nullptr) CloseHandle(errorWrite);
  // Both read at once, on threads of their own, so that neither pipe fills while the other waits.
  Collected collected[2] = {{outputRead, output}, {errorRead, errors}};
  HANDLE readers[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (collected[i].pipe == nullptr) continue;
    if (started) readers[i] = CreateThread(nullptr, 0, CollectPipe, &collected[i], 0, nullptr);
  }
  for (int i = 0; i < 2; ++i) {
    if (readers[i] != nullptr) {
      WaitForSingleObject(readers[i], INFINITE);
      CloseHandle(readers[i]);
    }
    if (collected[i].pipe != nullptr) CloseHandle(collected[i].pipe);
  }
  if (!started) return -1;
  return WaitForExit(process);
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

void UnloadLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void PauseMilliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

int StartAgain(const std::string& modulePath, const char* variable) {
  // The mark names this process, which only its own child can see as its parent.
  PutEnvironmentString((std::string(variable) + "=" + std::to_string(GetCurrentProcessId())).c_str());
  std::fflush(nullptr);
  STARTUPINFOW startup = StandardHandles(GetStdHandle(STD_OUTPUT_HANDLE));
  PROCESS_INFORMATION process = {};
  std::wstring commandLine = GetCommandLineW();
  if (!CreateProcessW(WidePath(modulePath.c_str()).c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return -1;
  }
  return WaitForExit(process);
}

bool StartedAgain(const char* variable) {
  const char* value = GetEnvironmentValue(variable);
  const std::string mark = value != nullptr ? value : "";
  PutEnvironmentString((std::string(variable) + "=").c_str());  // removes it
  if (mark.empty()) return false;
  DWORD parent = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return parent != 0 && mark == std::to_string(parent);
}

void* FindLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

namespace {

// The C runtime a library imports: the Universal CRT (through its API sets), or an msvcrt.dll or
// msvcrNNN.dll of its own; null when it imports none of them. Its FILE records are its own.
struct LibraryRuntime {
  HMODULE module = nullptr;
  bool universal = false;
};

LibraryRuntime RuntimeOfLibrary(void* library) {
  auto* base = static_cast<const BYTE*>(library);
  if (base == nullptr) return {};
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return {};
  for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name != 0;
       ++entry) {
    std::string name = reinterpret_cast<const char*>(base + entry->Name);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.compare(0, 15, "api-ms-win-crt-") == 0 || name == "ucrtbase.dll") {
      return {GetModuleHandleW(L"ucrtbase.dll"), true};
    }
    if (name.compare(0, 5, "msvcr") == 0) return {GetModuleHandleA(name.c_str()), false};
  }
  return {};
}

// Standard stream n (0 to 2) of that runtime.
const void* RuntimeStandardStream(const LibraryRuntime& runtime, unsigned n) {
  if (runtime.module == nullptr) return nullptr;
  if (runtime.universal) {
    using IobFunction = void* (*)(unsigned);
    auto iob = LibraryFunction<IobFunction>(runtime.module, "__acrt_iob_func");
    return iob != nullptr ? iob(n) : nullptr;
  }
  // The older runtimes keep their streams in one array of 48-byte records on 64-bit Windows.
  constexpr std::size_t kOldFileRecord = 48;
  using IobFunction = char* (*)();
  auto iob = LibraryFunction<IobFunction>(runtime.module, "__iob_func");
  return iob != nullptr ? iob() + n * kOldFileRecord : nullptr;
}

}  // namespace

int LibraryStandardStream(void* library, FILE* stream) {
  if (stream == stdout) return 1;
  if (stream == stderr) return 2;
  const LibraryRuntime runtime = RuntimeOfLibrary(library);
  if (stream == RuntimeStandardStream(runtime, 1)) return 1;
  if (stream == RuntimeStandardStream(runtime, 2)) return 2;
  return 0;
}

bool WriteLibraryStream(void* library, FILE* stream, const char* text, std::size_t length) {
  const LibraryRuntime runtime = RuntimeOfLibrary(library);
  using WriteFunction = std::size_t (*)(const void*, std::size_t, std::size_t, FILE*);
  auto write = runtime.module != nullptr ? LibraryFunction<WriteFunction>(runtime.module, "fwrite") : nullptr;
  return write != nullptr && write(text, 1, length, stream) == length;
}

const char* LastLoadErrorText() {
  DWORD code = GetLastError();
  if (code == 0) return "";
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  return text;
}

bool StartDetachedThread(void (*run)(void* context), void* context) {
  struct Start {
    void (*run)(void*);
    void* context;
  };
  auto* start = new Start{run, context};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID raw) -> DWORD {
        Start* started = static_cast<Start*>(raw);
        started->run(started->context);
        delete started;
        return 0;
      },
      start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    return false;
  }
  CloseHandle(thread);
  return true;
}

bool StartDetachedCopy(const std::string& modulePath, const char* variable) {
  // The mark names this process, as StartedAgain expects; the copy inherits no handle of ours.
  PutEnvironmentString((std::string(variable) + "=" + std::to_string(GetCurrentProcessId())).c_str());
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::wstring commandLine = Wide(QuoteWindowsArgument(modulePath).c_str());
  const DWORD flags = DETACHED_PROCESS | CREATE_NO_WINDOW | IDLE_PRIORITY_CLASS | CREATE_NEW_PROCESS_GROUP;
  const BOOL started = CreateProcessW(WidePath(modulePath.c_str()).c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                                      flags, nullptr, nullptr, &startup, &process);
  PutEnvironmentString((std::string(variable) + "=").c_str());  // removes it
  if (!started) return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

void EnterBackgroundMode() { SetPriorityClass(GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN); }

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

bool ProcessIsRunning(int id) {
  if (id <= 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD status = 0;
  const bool running = GetExitCodeProcess(process, &status) && status == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}
