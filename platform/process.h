// The process: its own file and command line, the environment, the single-instance guard,
// other programs and dynamic libraries.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// ---- the program itself ---------------------------------------------------------------------

// Full path of the running executable, whatever its length.
std::string GetModulePath();

// The entry point hands its arguments over; only the Linux build needs them (Windows reads
// the UTF-16 command line itself).
void RememberProcessArguments(int argc, char** argv);

// The program's arguments as UTF-8, element 0 being the program (on Windows from the UTF-16
// command line, so that text outside the ANSI code page arrives whole).
std::vector<std::string> GetProgramArguments(int argc, char** argv);

// The command line split into UTF-16 elements, element 0 being the program. Never released.
// Gives null and leaves *count untouched when the split fails.
char16_t** SplitProcessCommandLine(int* count);

// Narrow form of a JVM option: the process's ANSI code page on Windows (UTF-8 under the
// application manifest), UTF-8 elsewhere. Never released.
char* ConvertOptionToNarrow(const char16_t* element);

// ---- environment ----------------------------------------------------------------------------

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

enum class GuardResult {
  kTaken,
  kHeld,         // another process holds it
  kUnavailable,  // it cannot be made; *problem says why
};
// Takes the guard named after the application without waiting. A guard whose owner died
// without letting it go counts as taken: the unfinished work it left is repeated by the
// installation. Until it is released, the guard is also let go when the process exits,
// whatever the path. The guard is the same for every session of one user.
// With a wait, it waits up to that long for the copy that holds it to let it go.
GuardResult AcquireInstanceGuard(const char* name, InstanceGuard* guard, std::string* problem = nullptr,
                                 int waitMilliseconds = 0);
// Lets the next launcher through; the guard's handle stays open until the process ends.
void ReleaseInstanceGuard(InstanceGuard* guard);

// ---- the running copy's channel (an application packed as a single instance) ---------------------

// Messages are lists of arguments, bounded in count and size, UTF-8 throughout.
constexpr std::size_t kChannelArgumentLimit = 1024;
constexpr std::size_t kChannelMessageLimit = 1 << 20;
std::string EncodeChannelMessage(const std::vector<std::string>& arguments);
// False for anything but a whole message within the bounds.
bool DecodeChannelMessage(const std::string& bytes, std::vector<std::string>* arguments);
// One framed message (its length, then that many bytes, within the bound), read through the
// channel's own reader of exactly so many bytes.
bool ReadChannelMessage(bool (*readExactly)(void* channel, std::size_t size, std::string* bytes), void* channel,
                        std::vector<std::string>* arguments);

enum class HandOver {
  kDelivered,  // the running copy took the arguments
  kNoCopy,     // nobody listens (no copy runs, or one that was killed left its channel)
  kRefused,    // a copy listens but did not take them (it is ending): run normally
};
// Sends the arguments to the copy of the application that runs for this user, lets it come to
// the foreground, and waits for its answer.
HandOver HandOverArguments(const char* name, const std::vector<std::string>& arguments);

// Listens on the user's channel for the application, created by the copy that runs (only this
// user can connect, and nobody else can take the name); each message goes to deliver, on the
// channel's own thread, whose answer says whether the arguments were taken. Null when the
// channel cannot be made (*problem says why).
struct InstanceChannel;
using DeliverArguments = bool (*)(void* context, const std::vector<std::string>& arguments);
InstanceChannel* ListenForInstances(const char* name, DeliverArguments deliver, void* context, std::string* problem);
// Stops taking arguments (later starts then run by themselves).
void CloseInstanceChannel(InstanceChannel* channel);
// Brings this process's windows to the front (Windows; natively the desktop decides).
void BringWindowsToFront();

// Runs the function on a thread of its own that nobody waits for. False when it cannot start.
bool StartDetachedThread(void (*run)(void* context), void* context);

// Waits, for the retries of an operation that the system may soon allow.
void PauseMilliseconds(int milliseconds);

// Runs this program again, as a new process, with the same command line and a mark in the
// variable of its environment that only this restart can carry; gives its exit status (natively
// the process is replaced and this returns only when that fails, with -1). Every lock and guard
// of this process must be let go first.
int StartAgain(const std::string& modulePath, const char* variable);
// This process is such a restart: the variable holds the mark of its starter, not a value
// inherited from elsewhere. The variable is removed, so the application's own children never
// inherit it.
bool StartedAgain(const char* variable);

// Starts this program again as a process of its own that outlives ours (Windows: at the lowest
// priority), with no terminal, console or window and nothing of ours inherited but the
// environment, without arguments, and with the mark in the variable that StartedAgain
// recognises. Returns once the copy runs; false when it cannot be started.
bool StartDetachedCopy(const std::string& modulePath, const char* variable);
// Such a copy takes the lowest priority for the CPU and the disk (natively nice 19 and the idle
// I/O class, on Windows background mode), which only the process itself can enter on Windows.
void EnterBackgroundMode();

// This process's id, and whether a process of that id runs (one that cannot be asked counts as
// running).
int CurrentProcessId();
bool ProcessIsRunning(int id);

// ---- programs ----------------------------------------------------------------------------------

// Runs a program (found by its path, or on PATH without one) with the arguments, element 0
// being the program, and waits for it. Its standard output is collected when output is given,
// its standard error when errors is (into the same string when both are the same); else each
// goes where ours goes. Gives its exit status, or -1 when it cannot be started.
int RunProgram(const std::vector<std::string>& arguments, std::string* output, std::string* errors = nullptr);

// ---- dynamic libraries ----------------------------------------------------------------------

// Adds a directory to the search path of the libraries that a loaded library loads later.
void AddLibraryDirectory(const char* directory);
void* LoadLibraryAt(const char* path);
void* FindLibrarySymbol(void* library, const char* name);
// Lets go of a library that turned out unusable, so that its file can be replaced.
void UnloadLibrary(void* library);
// The system's text for the last failed load or lookup; null when the system has none.
const char* LastLoadErrorText();
