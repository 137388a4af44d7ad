// The JVM host: the command line split into JVM options and application arguments, the
// JVM's environment and options, and the JVM run inside this process.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

#include "platform.h"

// Separates JVM options (before it) from application arguments (after it).
constexpr char16_t kArgumentSeparator[] = u"---";

struct CommandLine {
  char16_t** elements = nullptr;  // UTF-16, element 0 the program; never released
  int count = 0;                  // element 0 included
  int separatorIndex = 0;         // first element from 1 on that is exactly "---"; 0 when none
};

// The process's command line, split. A failed split gives no elements and a count of 0.
CommandLine SplitCommandLine();

// The index of the argument separator among the elements, 0 when there is none.
int FindSeparator(char16_t* const* elements, int count);

// Publishes the launcher's own path as "LaunchEXE" to the JVM and the application.
void SetLaunchExe(const char* modulePath);

// The JVM options: the class path (the application jar), the runtime home, the packed
// options, then every element before the separator (so that what is typed wins). The list
// lives until the process ends.
JavaVMInitArgs BuildJvmInitArgs(const char* jarFileName, const CommandLine& commandLine,
                                const std::vector<std::string>& packedOptions = {});

// How a run of the JVM ended.
enum class JvmEnd {
  kMainReturned,      // main returned; the JVM has been destroyed
  kExceptionEscaped,  // an exception escaped main (the thread's handler printed it)
  kLibraryNotLoaded,  // the runtime's JVM library does not load
  kNoEntryPoint,      // the library has no JNI_CreateJavaVM
  kNotCreated,        // JNI_CreateJavaVM failed
  kNoMainClass,       // the main class is not found
  kNoMainMethod,      // it has no static main(String[])
  kNoArguments,       // the argument array could not be made
};

struct JvmRun {
  JvmEnd end = JvmEnd::kMainReturned;
  int status = 0;         // the process's exit status
  std::string message;    // for an end before main: one sentence, as printed
  std::string exception;  // for an escaped exception, when nobody sees the output: its description
};

// Loads the runtime's JVM library from the install directory, creates the JVM, releases the
// single-instance guard and calls the main class's main with the application arguments.
// Returns once the JVM is destroyed, or at the first step that fails.
JvmRun RunJvm(JavaVMInitArgs* initArgs, const char* mainClass, const CommandLine& commandLine, InstanceGuard* guard,
              const std::string& installDirectory);
