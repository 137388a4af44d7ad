// The process: its own file and command line, the environment, the single-instance guard,
// other programs and dynamic libraries.
#pragma once

#include <cstddef>
#include <cstdio>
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
// A bound in milliseconds that the variable sets (CARTON_GUARD_WAIT_MS and the like, what tests
// and impatient users choose), or the default when it is unset or not a number.
int EnvironmentMilliseconds(const char* name, int byDefault);
// "NAME=value"; the environment keeps its own copy.
bool PutEnvironmentString(const char* assignment);

// The per-user base directory under which the data directory lives; empty when the
// environment names none.
std::string GetUserDataBase();
// Why there is no place to install into when GetUserDataBase gives nothing: a sentence naming
// what it looked at.
std::string DescribeMissingUserDataBase();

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
// A channel's reader of exactly so many bytes (false at its end, on an error or past its bound).
using ChannelReader = bool (*)(void* channel, std::size_t size, std::string* bytes);
// One framed message (its length, then that many bytes, within the bound), read through the
// channel's own reader.
bool ReadChannelMessage(ChannelReader readExactly, void* channel, std::vector<std::string>* arguments);

// The channel's name for an application: a hash of the name's exact bytes, so that names that
// differ only in case (which Windows folds) never share a channel. 16 hexadecimal digits.
std::string ChannelKey(const std::string& name);

// What the running copy answers a later start.
enum class ChannelReply : char {
  kTaken = 'k',    // the handler returned normally (or the application has none)
  kEnding = 'n',   // the copy is ending and took nothing: the later start runs itself
  kThrew = 'x',    // the handler threw; the text is the exception
  kBusy = 'b',     // the handler did not return in time
  kRefused = 'r',  // the message cannot be taken (malformed or over the bounds); the text says why
};
struct ChannelAnswer {
  ChannelReply reply = ChannelReply::kTaken;
  std::string text;  // for kThrew and kRefused, bounded
};
constexpr std::size_t kChannelAnswerTextLimit = 4096;

// Gives a later start's message to the application and says what became of it.
using DeliverArguments = ChannelAnswer (*)(void* context, const std::string& workingDirectory,
                                           const std::vector<std::string>& arguments);

enum class HandOver {
  kDelivered,  // the running copy took the arguments
  kNoCopy,     // nobody listens (no copy runs, or one that was killed left its channel)
  kEnding,     // a copy listens but is ending (or ended while asked) and took nothing: run normally
  kNotTaken,   // a copy runs but did not take them: *said is the one sentence why
};

// What a later start sends: its working directory, then the arguments. Empty, with the one
// sentence in *tooLarge, when they exceed what one message may carry.
std::string EncodeHandOver(const std::string& workingDirectory, const std::vector<std::string>& arguments,
                           std::string* tooLarge);
// What a running copy answers one client: the message read through the reader, given to
// deliver, or refused when it is malformed.
ChannelAnswer ServeHandOver(ChannelReader read, void* channel, DeliverArguments deliver, void* context);
std::string EncodeChannelAnswer(const ChannelAnswer& answer);
// The answer as read by a later start; false when the copy said nothing whole (it ended).
bool ReadChannelAnswer(ChannelReader read, void* channel, ChannelAnswer* answer);
// What the later start makes of the answer (or of none: answered false).
HandOver TakeChannelAnswer(bool answered, const ChannelAnswer& answer, const char* name, std::string* said);
// The sentence of a later start whose copy did not answer within the bound.
std::string NoAnswerSentence(const char* name, int waitMilliseconds);

// Sends the arguments and the later start's working directory to the copy of the application
// that runs for this user, lets it come to the foreground, and waits up to the bound for its
// answer. Never waits longer, whatever the other end does.
HandOver HandOverArguments(const char* name, const std::string& workingDirectory,
                           const std::vector<std::string>& arguments, int waitMilliseconds, std::string* said);

// Listens on the user's channel for the application, created by the copy that runs (only this
// user can connect, and nobody else can take the name). Each client is served on a thread of
// its own, its message read within a bound; deliver gets each message and gives the answer
// (it bounds its own wait). Null when the channel cannot be made (*problem says why).
struct InstanceChannel;
InstanceChannel* ListenForInstances(const char* name, DeliverArguments deliver, void* context, std::string* problem);
// Stops taking arguments (later starts then run by themselves).
void CloseInstanceChannel(InstanceChannel* channel);
// How long the running copy reads one client's message before it gives up on that client.
constexpr int kChannelReadMilliseconds = 5000;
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

// Which standard stream, of the C runtime that the loaded library writes through, the stream
// is: 1 its standard output, 2 its standard error, 0 another (a file the library opened).
int LibraryStandardStream(void* library, FILE* stream);
// Writes to a stream of the library's own through the C runtime that opened it; false when
// that runtime is not one this program can reach.
bool WriteLibraryStream(void* library, FILE* stream, const char* text, std::size_t length);
