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

// An option set outside the packed list and the command line, and who set it: "heap" (the
// packed heap rule, computed at this start), "admin" or "user" (their files config).
struct SourcedOption {
  std::string option;
  std::string source;
};

// What the launcher gives the JVM besides the typed options.
struct JvmSetup {
  std::string classPath = "App.jar";  // the application jar: its name in the install directory, or its full path
  std::string javaHome = "jre";       // the runtime directory, likewise
  std::vector<std::string> launcherOptions;  // the launcher's own, after the runtime home
  std::vector<std::string> packedOptions;    // what the application was packed with, after those
  std::vector<SourcedOption> settingOptions;  // after the packed ones, before the typed ones
};

// The JVM's options, and where each came from.
struct JvmOptions {
  JavaVMInitArgs initArgs = {};       // lives until the process ends
  std::vector<std::string> packed;    // the packed options, as given
  std::vector<std::string> typed;     // the options typed before the separator, as converted
  std::vector<std::string> configured;  // the administrators' and the user's, as given
  std::vector<std::string> sources;     // who gave each option of initArgs, in its order
  std::string typedSplash;            // a typed "-splash:FILE": the launcher shows it, the JVM never sees it
};

// The JVM options: the class path, the runtime home, the launcher's own options, the packed
// options, the setting options, then every element before the separator (so that what is
// typed wins).
JvmOptions BuildJvmOptions(const JvmSetup& setup, const CommandLine& commandLine);

// What the launcher asks of the JVM host besides the options.
struct JvmLaunch {
  // The runtime's files, by full path: its JVM library, the folder of the libraries that one
  // loads, and its splash-screen library.
  std::string jvmLibrary, nativeLibraries, splashLibrary;
  std::string mainClass;         // slash-separated, as FindClass takes it
  // A splash screen shown before the JVM is created, through the runtime's own splash
  // library: an image's bytes (named after the jar and its entry, for SplashScreen), or a file.
  std::string splashImage, splashJar, splashEntry;
  std::string splashFile;
  std::string agentJar;  // the jar whose Launcher-Agent-Class starts before main, or none
  std::vector<std::string> fixedArguments;  // main gets these (UTF-8) before the user's
  // The JVM's words about class data this run records are for the trace, not the user.
  bool quietClassData = false;
  // The JVM's creation is the whole run (it makes class data and ends the process itself, or
  // returns): no main class is called, and the JVM is destroyed at once.
  bool createOnly = false;
};

// The JVM gave up on its own and is about to end the process with status 1: while it was being
// created, or at its end (a recording of class data that the disk refused).
struct JvmAbort {
  bool creating = false;
  int mainStatus = -1;  // the status the run would have had when main has returned, else -1
};

// What the launcher makes of it: the JVM ends the process as it meant to (and the words it said
// while being created are shown), or the process ends at once with the launcher's status (its
// start again after a mend, or the status of an application that had run).
struct JvmAbortAnswer {
  bool endNow = false;
  int status = 0;
};
constexpr JvmAbortAnswer kLetTheJvmEnd{};

// What the JVM host needs of the launcher that runs the JVM, asked at the JVM's turning points
// and answered as values; the launcher implements it. Called on the thread that ends the JVM
// (the one that runs it, or the application's at System.exit), DeliverHandedOver on the channel's.
struct JvmHostCalls {
  // Once the JVM exists, just before main is called (the launcher releases its single-instance
  // guard there, and may listen for later starts).
  virtual void BeforeMain() = 0;
  // As the JVM ends the process itself (System.exit), after the JVM's own work at exit.
  virtual void AtExit() = 0;
  // The JVM gave up (see JvmAbort); the launcher may mend what made it and start itself again.
  virtual JvmAbortAnswer AtAbort(const JvmAbort& abort) = 0;
  // A later start's arguments and working directory, handed over while the application runs:
  // what became of them (taken, ending, threw, busy or refused) goes back to that start.
  virtual ChannelAnswer DeliverHandedOver(const std::string& workingDirectory,
                                          const std::vector<std::string>& arguments) = 0;

 protected:
  ~JvmHostCalls() = default;
};

// Listens for later starts of the application (name as the guard's) and gives each one's
// arguments to calls->DeliverHandedOver on the channel's thread, until CloseInstanceChannel.
// Null, with *problem, when nobody can be listened for.
InstanceChannel* ListenForLaterStarts(const std::string& name, JvmHostCalls* calls, std::string* problem);

// Delivers a later start's arguments to the running application's open handler ("CLASS.METHOD"):
// METHOD(String[] arguments, String workingDirectory) when the class has it, else
// METHOD(String[] arguments). The calls are made one at a time in the order they came, on a
// thread of their own, once main has returned (or after main has run for 10 seconds). Waits up
// to the bound for the handler to return: taken when it returned normally, the exception's
// account when it threw, ending when the application has begun to end (its shutdown hooks)
// and took nothing, busy when the bound passed first.
ChannelAnswer CallOpenHandler(const std::string& classAndMethod, const std::string& workingDirectory,
                              const std::vector<std::string>& arguments, int waitMilliseconds);
// What RunJvm tells the delivery: main is about to be called, main has returned, the JVM ends.
void NoteMainStarting(JavaVM* jvm);
void NoteMainReturned();
void NoteJvmEnding();
// The JVM while the application runs (from just before main until the JVM ends), or null.
JavaVM* RunningJvm();
// Sets a system property of the running JVM from the calling thread (attached for the call).
bool SetPropertyInRunningJvm(const std::string& name, const std::string& value);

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
  std::string jvmWords;   // what the JVM itself said while it was being created
  std::string exception;  // for an escaped exception, when nobody sees the output: its description
};

// Loads the runtime's JVM library, shows the splash screen, creates the JVM, starts the launcher
// agent and calls the main class's main with the application arguments, asking calls at each
// turning point. Returns once the JVM is destroyed, or at the first step that fails.
JvmRun RunJvm(const JvmLaunch& launch, JvmOptions* options, const CommandLine& commandLine, JvmHostCalls* calls);

// The option of the list that the JVM's words name, or empty: for a refused option, whose it was.
std::string OptionNamedBy(const std::string& jvmWords, const std::vector<std::string>& options);
