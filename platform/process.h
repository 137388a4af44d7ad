// The process: its own file and command line, the environment, the single-instance guard,
// other programs and dynamic libraries.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// ---- the program itself ---------------------------------------------------------------------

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

// Takes the guard named after the application without waiting. False when another process
// holds it or when it cannot be created. A guard whose owner died without letting it go
// counts as taken: the unfinished work it left is repeated by the installation. Until it is
// released, the guard is also let go when the process exits, whatever the path.
bool AcquireInstanceGuard(const char* name, InstanceGuard* guard);
// Lets the next launcher through; the guard's handle stays open until the process ends.
void ReleaseInstanceGuard(InstanceGuard* guard);

// ---- programs ----------------------------------------------------------------------------------

// Runs a program (found by its path, or on PATH without one) with the arguments, element 0
// being the program, and waits for it. Its standard output is collected when output is given
// (else it goes where ours goes); its standard error goes where ours goes. Gives its exit
// status, or -1 when it cannot be started.
int RunProgram(const std::vector<std::string>& arguments, std::string* output);

// ---- dynamic libraries ----------------------------------------------------------------------

// Adds a directory to the search path of the libraries that a loaded library loads later.
void AddLibraryDirectory(const char* directory);
void* LoadLibraryAt(const char* path);
void* FindLibrarySymbol(void* library, const char* name);
// The system's text for the last failed load or lookup; null when the system has none.
const char* LastLoadErrorText();
