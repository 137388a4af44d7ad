// Linux side of the platform layer: the program's own file and command line, the
// environment, the single-instance guard, other programs and libraries.
#include "platform.h"
#include "posix_lock_directory.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

extern char** environ;

namespace {

int gArgc = 0;
char** gArgv = nullptr;

bool MakeDirectories(const std::string& path, mode_t mode) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string prefix = path.substr(0, i);
      if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// The directory, made if missing, when it is a directory of this user's that nobody else can
// enter; empty otherwise, so that nobody else can plant or hold our lock files.
std::string PrivateDirectory(const std::string& dir) {
  mkdir(dir.c_str(), 0700);
  struct stat info;
  if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0) {
    return "";
  }
  return dir;
}

// Where the single-instance locks live: our own directory in the temporary directory, else
// (when somebody else took that name) one below the user's cache directory. Never the
// session's runtime directory, which differs between two sessions of one user.
std::string LockDirectory() {
  const char* tmp = getenv("TMPDIR");
  const std::string tmpBase = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  std::string dir = PrivateDirectory(tmpBase + "/carton-" + std::to_string(getuid()));
  if (!dir.empty()) return dir;
  const char* cache = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  std::string cacheBase;
  if (cache != nullptr && cache[0] == '/') {
    cacheBase = cache;
  } else if (home != nullptr && home[0] == '/') {
    cacheBase = std::string(home) + "/.cache";
  } else {
    return "";
  }
  if (!MakeDirectories(cacheBase, 0700)) return "";
  return PrivateDirectory(cacheBase + "/carton");
}

}  // namespace

std::string PrivateLockDirectory() { return LockDirectory(); }

namespace {

// The guard still held, let go when the process exits on any path.
InstanceGuard gHeldGuard;
bool gHoldingGuard = false;

void ReleaseHeldGuardAtExit() {
  if (gHoldingGuard) ReleaseInstanceGuard(&gHeldGuard);
}

}  // namespace

std::string GetModulePath() {
  for (std::size_t size = 1024;; size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), size);
    if (length < 0) return "";
    if (static_cast<std::size_t>(length) < size) return std::string(buffer.data(), static_cast<std::size_t>(length));
  }
}

void RememberProcessArguments(int argc, char** argv) {
  gArgc = argc;
  gArgv = argv;
}

char16_t** SplitProcessCommandLine(int* count) {
  if (gArgv == nullptr) return nullptr;
  auto** elements = new char16_t*[gArgc + 1];
  for (int i = 0; i < gArgc; ++i) {
    std::u16string decoded = Utf8ToUtf16(gArgv[i]);
    elements[i] = new char16_t[decoded.size() + 1];
    std::memcpy(elements[i], decoded.c_str(), (decoded.size() + 1) * sizeof(char16_t));
  }
  elements[gArgc] = nullptr;
  *count = gArgc;
  return elements;
}

std::vector<std::string> GetProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

char* ConvertOptionToNarrow(const char16_t* element) { return strdup(Utf16ToUtf8(element).c_str()); }

const char* GetEnvironmentValue(const char* name) { return getenv(name); }

bool PutEnvironmentString(const char* assignment) {
  const char* equals = std::strchr(assignment, '=');
  if (equals == nullptr) return false;
  std::string name(assignment, equals - assignment);
  return setenv(name.c_str(), equals + 1, 1) == 0;
}

std::string GetUserDataBase() {
  const char* appData = getenv("APPDATA");
  if (appData != nullptr && appData[0] != '\0') return appData;
  const char* dataHome = getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/') {
    // Made when missing, private to the user, as ~/.local/share is below.
    MakeDirectories(dataHome, 0700);
    return dataHome;
  }
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] != '/') return "";
  std::string base = std::string(home) + "/.local/share";
  MakeDirectories(base, 0700);
  return base;
}

std::string DescribeMissingUserDataBase() {
  return "none of APPDATA, XDG_DATA_HOME and HOME is set, so there is no per-user directory to install into";
}

GuardResult AcquireInstanceGuard(const char* name, InstanceGuard* guard, std::string* problem, int waitMilliseconds) {
  std::string dir = LockDirectory();
  if (dir.empty()) {
    if (problem != nullptr) *problem = "there is no private directory for it in /tmp or ~/.cache";
    return GuardResult::kUnavailable;
  }
  std::string path = dir + "/" + name + ".lock";
  guard->fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (guard->fd < 0) {
    if (problem != nullptr) *problem = "can't open " + path + ": " + std::strerror(errno);
    return GuardResult::kUnavailable;
  }
  // A lock has nothing to wait on but itself: it is asked again a few times a second.
  constexpr int kPollMilliseconds = 20;
  int locked = flock(guard->fd, LOCK_EX | LOCK_NB);
  for (int waited = 0; locked != 0 && errno == EWOULDBLOCK && waited < waitMilliseconds;
       waited += kPollMilliseconds) {
    PauseMilliseconds(kPollMilliseconds);
    locked = flock(guard->fd, LOCK_EX | LOCK_NB);
  }
  if (locked != 0) {
    if (errno == EWOULDBLOCK) {
      close(guard->fd);
      guard->fd = -1;
      return GuardResult::kHeld;
    }
    if (problem != nullptr) *problem = "can't lock " + path + ": " + std::strerror(errno);
    return GuardResult::kUnavailable;
  }
  static bool registered = false;
  if (!registered) registered = std::atexit(ReleaseHeldGuardAtExit) == 0;
  gHeldGuard = *guard;
  gHoldingGuard = true;
  return GuardResult::kTaken;
}

void ReleaseInstanceGuard(InstanceGuard* guard) {
  flock(guard->fd, LOCK_UN);
  gHoldingGuard = false;
}

int RunProgram(const std::vector<std::string>& arguments, std::string* output, std::string* errors) {
  if (arguments.empty()) return -1;
  // One pipe for what is collected; output and errors into one string share it.
  int outputPipe[2] = {-1, -1}, errorPipe[2] = {-1, -1};
  if (output != nullptr && pipe2(outputPipe, O_CLOEXEC) != 0) return -1;
  const bool sharedPipe = errors != nullptr && errors == output;
  if (errors != nullptr && !sharedPipe && pipe2(errorPipe, O_CLOEXEC) != 0) return -1;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (output != nullptr) dup2(outputPipe[1], STDOUT_FILENO);
    if (sharedPipe) dup2(outputPipe[1], STDERR_FILENO);
    if (errors != nullptr && !sharedPipe) dup2(errorPipe[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (outputPipe[1] >= 0) close(outputPipe[1]);
  if (errorPipe[1] >= 0) close(errorPipe[1]);
  // Both read as they come, so that neither pipe fills while the other is waited for.
  std::vector<std::pair<int, std::string*>> open;
  if (outputPipe[0] >= 0) open.emplace_back(outputPipe[0], output);
  if (errorPipe[0] >= 0) open.emplace_back(errorPipe[0], errors);
  while (!open.empty()) {
    fd_set readable;
    FD_ZERO(&readable);
    int highest = -1;
    for (const auto& item : open) {
      FD_SET(item.first, &readable);
      highest = std::max(highest, item.first);
    }
    if (select(highest + 1, &readable, nullptr, nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < open.size();) {
      if (!FD_ISSET(open[i].first, &readable)) {
        ++i;
        continue;
      }
      char buffer[4096];
      const ssize_t count = read(open[i].first, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        close(open[i].first);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      open[i].second->append(buffer, static_cast<std::size_t>(count));
      ++i;
    }
  }
  for (const auto& item : open) close(item.first);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void AddLibraryDirectory(const char*) {}

void* LoadLibraryAt(const char* path) { return dlopen(path, RTLD_NOW | RTLD_GLOBAL); }

// A library loaded here shares this program's C runtime, and so its streams.
int LibraryStandardStream(void*, FILE* stream) { return stream == stdout ? 1 : stream == stderr ? 2 : 0; }

bool WriteLibraryStream(void*, FILE* stream, const char* text, std::size_t length) {
  return std::fwrite(text, 1, length, stream) == length;
}

void* FindLibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

void UnloadLibrary(void* library) { dlclose(library); }

void PauseMilliseconds(int milliseconds) {
  struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

int StartAgain(const std::string& modulePath, const char* variable) {
  // The program replaces this process and keeps its id, which the mark names.
  setenv(variable, std::to_string(getpid()).c_str(), 1);
  std::fflush(nullptr);
  if (gArgv != nullptr) execv(modulePath.c_str(), gArgv);
  return -1;
}

bool StartedAgain(const char* variable) {
  const char* value = getenv(variable);
  const bool again = value != nullptr && std::to_string(getpid()) == value;
  unsetenv(variable);
  return again;
}

const char* LastLoadErrorText() { return dlerror(); }

bool StartDetachedThread(void (*run)(void* context), void* context) {
  struct Start {
    void (*run)(void*);
    void* context;
  };
  auto* start = new Start{run, context};
  pthread_t thread;
  const int made = pthread_create(
      &thread, nullptr,
      [](void* raw) -> void* {
        Start* started = static_cast<Start*>(raw);
        started->run(started->context);
        delete started;
        return nullptr;
      },
      start);
  if (made != 0) {
    delete start;
    return false;
  }
  pthread_detach(thread);
  return true;
}

namespace {

// The idle I/O class: the disk serves the process only when nobody else asks.
constexpr int kIoPriorityWhoProcess = 1;
constexpr int kIoPriorityClassIdle = 3;
constexpr int kIoPriorityClassShift = 13;

// Writes the number's digits where the text ends (no allocation: this runs between fork and exec).
void WriteDigits(long number, char* end, std::size_t room) {
  char digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0 && count < sizeof digits);
  for (std::size_t i = 0; i < count && i + 1 < room; ++i) end[i] = digits[count - 1 - i];
  end[std::min(count, room - 1)] = '\0';
}

}  // namespace

bool StartDetachedCopy(const std::string& modulePath, const char* variable) {
  // Everything the copy gets is made before the fork: in between only calls that are safe
  // in a child of a process with threads (the JVM's).
  const std::string prefix = std::string(variable) + "=";
  std::vector<std::string> kept;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) kept.emplace_back(*entry);
  }
  std::string mark = prefix + std::string(24, '\0');
  std::vector<char*> environment;
  for (std::string& entry : kept) environment.push_back(&entry[0]);
  environment.push_back(&mark[0]);
  environment.push_back(nullptr);
  std::string program = modulePath;
  char* arguments[] = {&program[0], nullptr};
  // Closed in the copy by its exec: once the read below ends, the copy runs (or never will).
  int started[2];
  if (pipe2(started, O_CLOEXEC) != 0) return false;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(started[0]);
    close(started[1]);
    return false;
  }
  if (child == 0) {
    // A session of its own, and a grandchild of ours, so that nobody waits for it or sends it
    // the terminal's signals; nothing of ours stays open in it.
    setsid();
    if (fork() != 0) _exit(0);
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(1);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (started[1] != 3) {
      dup2(started[1], 3);
      fcntl(3, F_SETFD, FD_CLOEXEC);
    }
    syscall(SYS_close_range, 4u, ~0u, 0u);
    WriteDigits(static_cast<long>(getpid()), &mark[prefix.size()], mark.size() - prefix.size());
    execve(program.c_str(), arguments, environment.data());
    _exit(127);
  }
  close(started[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  char ignored;
  while (read(started[0], &ignored, 1) < 0 && errno == EINTR) {
  }
  close(started[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Taken by the copy itself once it runs: its start (which the starter waits for) is not slowed.
void EnterBackgroundMode() {
  setpriority(PRIO_PROCESS, 0, 19);
  syscall(SYS_ioprio_set, kIoPriorityWhoProcess, 0, kIoPriorityClassIdle << kIoPriorityClassShift);
}

int CurrentProcessId() { return static_cast<int>(getpid()); }

bool ProcessIsRunning(int id) {
  if (id <= 0 || (kill(static_cast<pid_t>(id), 0) != 0 && errno != EPERM)) return false;
  // One that has ended but was not yet reaped by its parent runs no more.
  const std::string stat = ReadSmallFile("/proc/" + std::to_string(id) + "/stat", 4096);
  const std::size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'Z';
}
