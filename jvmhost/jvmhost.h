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

// The file in the runtime directory that holds the JVM options packed with the application,
// one a line (carton-pack --java-option).
constexpr const char* kPackedJavaOptionsFile = "carton-java-options";

// The packed JVM options of the installation in the current directory; none without the file.
std::vector<std::string> ReadPackedJavaOptions();

// The JVM options: the class path (the application jar), the runtime home, the packed
// options, then every element before the separator (so that what is typed wins). The list
// lives until the process ends.
JavaVMInitArgs BuildJvmInitArgs(const char* jarFileName, const CommandLine& commandLine,
                                const std::vector<std::string>& packedOptions = {});

// Loads the runtime's JVM library from the install directory (the current directory),
// creates the JVM, releases the single-instance guard and calls the main class's main with
// the application arguments. Returns once the JVM is destroyed, with the process's exit
// status: 0 when main returned, 1 when an exception escaped it or the JVM could not run it.
int RunJvm(JavaVMInitArgs* initArgs, const char* mainClass, const CommandLine& commandLine, InstanceGuard* guard);

// Prints the format with the system's text for the last error and ends the process with
// status 1.
[[noreturn]] void ReportFatal(const char* format);
