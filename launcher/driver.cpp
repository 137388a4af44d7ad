#include "driver.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "class_data.h"
#include "desktop_integration.h"
#include "extractor.h"
#include "failure.h"
#include "install_location.h"
#include "installation.h"
#include "jvmhost.h"
#include "packed_settings.h"
#include "payload.h"
#include "platform.h"

namespace {

// Set in the environment of a launcher started again after it repaired its runtime, so that a
// runtime that still cannot start is reported instead of repaired once more.
constexpr const char* kRepairedVariable = "CARTON_REPAIRED";
// How long a start waits for another copy to finish starting (a first install included);
// CARTON_GUARD_WAIT_MS sets another bound.
constexpr int kGuardWaitMilliseconds = 120000;

int GuardWaitMilliseconds() {
  const char* value = GetEnvironmentValue("CARTON_GUARD_WAIT_MS");
  if (value == nullptr || value[0] < '0' || value[0] > '9') return kGuardWaitMilliseconds;
  return static_cast<int>(std::strtol(value, nullptr, 10));
}
// A splash image is a picture, not a payload of its own.
constexpr std::size_t kSplashImageLimit = 16 * 1024 * 1024;

// The launcher's messages must come before the application's in a redirected stream.
int Finish(int status) {
  std::fflush(stdout);
  return status;
}

// Reads the payload and checks the name it carries with the packer's rules, before the name
// becomes a guard, a directory and a file name.
Failure ReadPayload(const std::string& modulePath, FILE* executable, PayloadInfo* payload) {
  std::string problem = ReadPayloadHeader(executable, payload);
  if (problem.empty()) problem = CheckApplicationName(payload->applicationName);
  if (problem.empty()) return Failure();
  Trace("payload of %s: %s", modulePath.c_str(), problem.c_str());
  return Fail(FailureKind::kDamagedDownload, modulePath + " holds no valid application: " + problem);
}

// Chooses the install directory, makes it current and installs or refreshes the jar and the
// runtime there. Gives the install directory and the jar's file name, or what went wrong.
Failure PrepareInstallation(FILE* executable, const std::string& modulePath, const PayloadInfo& payload,
                            const PackedSettings& settings,
                            int argumentCount, InstallationLock* lock, std::string* installDirectory,
                            std::string* jarFileName) {
  Failure failure = SelectInstallDirectory(payload.applicationName.c_str(), settings.localInstallRoot, installDirectory);
  if (failure) return failure;
  return UpdateInstallation(executable, modulePath, payload, argumentCount, *installDirectory, lock, jarFileName);
}

// What the JVM is given besides the typed options. An application that keeps the directory it
// was started from is given its class path and runtime home as full paths.
JvmSetup SetupFor(const PackedSettings& settings, const std::string& installDirectory, const std::string& jarFileName) {
  JvmSetup setup;
  setup.classPath = settings.keepLaunchDirectory ? JoinPath(installDirectory, jarFileName) : jarFileName;
  setup.javaHome = settings.keepLaunchDirectory ? JoinPath(installDirectory, "jre") : "jre";
  if (settings.applicationFiles) {
    setup.launcherOptions.push_back("-Dcarton.app.dir=" + JoinPath(JoinPath(installDirectory, "jre"), "app"));
  }
  // The install path is known only here: $APPDIR and $INSTALLDIR become full paths.
  const std::string appDirectory = JoinPath(JoinPath(installDirectory, "jre"), "app");
  for (std::string option : ReadPackedJavaOptions(installDirectory)) {
    for (const auto& name : {std::make_pair(std::string("$APPDIR"), appDirectory),
                             std::make_pair(std::string("$INSTALLDIR"), installDirectory)}) {
      for (std::size_t at = option.find(name.first); at != std::string::npos;
           at = option.find(name.first, at + name.second.size())) {
        option.replace(at, name.first.size(), name.second);
      }
    }
    setup.packedOptions.push_back(option);
  }
  return setup;
}

// What the JDK's launcher tells the application of how it was started (applications log it and
// restart themselves from it): the main class and the application arguments, and the launcher.
void DescribeLaunch(const std::string& mainClass, const std::vector<std::string>& fixedArguments,
                    const CommandLine& commandLine, JvmSetup* setup) {
  std::string command = mainClass;
  for (char& c : command) {
    if (c == '/') c = '.';
  }
  for (const std::string& fixed : fixedArguments) command += " " + fixed;
  for (int i = commandLine.separatorIndex + 1; i < commandLine.count; ++i) {
    command += " " + Utf16ToUtf8(commandLine.elements[i]);
  }
  setup->launcherOptions.push_back("-Dsun.java.command=" + command);
  setup->launcherOptions.push_back("-Dsun.java.launcher=SUN_STANDARD");
}

// What the JVM host does around the JVM: the splash screen (the jar's, or a typed one) and the
// launcher agent.
JvmLaunch LaunchFor(const PackedSettings& settings, const PayloadInfo& payload, const std::string& installDirectory,
                    const std::string& jarFileName, const JvmOptions& options) {
  JvmLaunch launch;
  launch.installDirectory = installDirectory;
  launch.mainClass = payload.mainClassName;
  const std::string jar = JoinPath(installDirectory, jarFileName);
  if (!options.typedSplash.empty()) {
    launch.splashFile = options.typedSplash;
  } else if (!settings.splashImage.empty()) {
    if (ReadArchiveEntry(jar, settings.splashImage, kSplashImageLimit, &launch.splashImage)) {
      launch.splashJar = jar;
      launch.splashEntry = settings.splashImage;
    } else {
      Trace("no splash screen: %s cannot be read from %s", settings.splashImage.c_str(), jar.c_str());
    }
  }
  if (!settings.launcherAgent.empty()) launch.agentJar = jar;
  launch.fixedArguments = settings.applicationArguments;
  return launch;
}

// A JVM that refused to be created, said in the words of whoever can mend it: an option the
// application was packed with is its publisher's, a typed one the user's. The JVM's own words
// follow, since a double-clicked program has nowhere else to show them.
Failure CreationFailure(const JvmRun& run, const JvmOptions& options) {
  Failure failure;
  const std::string packed = OptionNamedBy(run.jvmWords, options.packed);
  const std::string typed = OptionNamedBy(run.jvmWords, options.typed);
  if (!packed.empty() && packed.size() >= typed.size()) {
    failure = Fail(FailureKind::kPackedOption,
                   "this application is set up with an option the Java runtime refuses: " + packed);
  } else if (!typed.empty()) {
    failure = Fail(FailureKind::kTypedOption, "the Java runtime refuses the option " + typed + " given before ---");
  } else {
    failure = Fail(options.typed.empty() ? FailureKind::kRuntimeDamaged : FailureKind::kTypedOption, run.message);
  }
  failure.boxOnly = run.jvmWords;
  return failure;
}

// What the JVM host's end means for the user: nothing more to say when main ran, else a
// failure of the kind that says what to do.
Failure FailureOf(const JvmRun& run, const JvmOptions& options) {
  switch (run.end) {
    case JvmEnd::kMainReturned:
    case JvmEnd::kExceptionEscaped:
      return Failure();
    case JvmEnd::kLibraryNotLoaded:
    case JvmEnd::kNoEntryPoint:
      return Fail(FailureKind::kRuntimeDamaged, run.message);
    case JvmEnd::kNotCreated:
      return CreationFailure(run, options);
    case JvmEnd::kNoMainClass:
    case JvmEnd::kNoMainMethod:
    case JvmEnd::kNoArguments:
      return Fail(FailureKind::kApplicationDamaged, run.message);
  }
  return Failure();
}

bool RuntimeDoesNotLoad(const JvmRun& run) {
  return run.end == JvmEnd::kLibraryNotLoaded || run.end == JvmEnd::kNoEntryPoint;
}

// An installed runtime that does not load (a JVM library overwritten by a disk error or
// quarantined by a virus scanner), or that misses a file the JVM needs, is evidence: the
// runtime (or only its damaged files) is extracted from the executable again, once.
Failure Repair(const std::string& why, const std::string& modulePath, const PayloadInfo& payload,
               const std::string& installDirectory, InstallationLock* lock,
               const std::vector<std::string>& damaged = {}) {
  Trace("%s: extracting %s again", why.c_str(), damaged.empty() ? "the runtime" : "it");
  FILE* executable = OpenFile(modulePath.c_str(), "rb");
  Failure failure = executable == nullptr ? SystemFailure("can't read " + modulePath + " to repair the runtime", errno)
                    : damaged.empty()     ? RepairRuntime(executable, payload, installDirectory, lock)
                                          : RestoreRuntimeFiles(executable, payload, installDirectory, lock, damaged);
  if (executable != nullptr) std::fclose(executable);
  if (failure) failure.message = "can't repair " + payload.applicationName + ": " + failure.message;
  return failure;
}

// What the launcher needs when the JVM gives up on its own, inside its creation or at its end.
struct Recovery {
  std::string modulePath;
  const PayloadInfo* payload = nullptr;
  std::string installDirectory;
  InstallationLock* lock = nullptr;
  InstanceGuard* guard = nullptr;
  const ClassDataPlan* classData = nullptr;
  bool repaired = false;  // this is the start again after a mend: no second one
  // A single-instance application's channel, and what receives the arguments sent over it.
  InstanceChannel* channel = nullptr;
  std::string applicationName;
  std::string openHandler;
};

// The running copy takes a later start's arguments: to the application's handler, on a thread
// of its own; without one they are dropped. Either way its window comes to the front.
bool DeliverToApplication(void* context, const std::vector<std::string>& arguments) {
  const Recovery& run = *static_cast<const Recovery*>(context);
  bool taken = true;
  if (run.openHandler.empty()) {
    Trace("a second start's %lu arguments dropped: the application was packed without --open-handler",
          static_cast<unsigned long>(arguments.size()));
  } else {
    taken = CallInRunningJvm(run.openHandler, arguments);
  }
  BringWindowsToFront();
  return taken;
}

void ListenForLaterStarts(void* context) {
  Recovery& run = *static_cast<Recovery*>(context);
  std::string problem;
  run.channel = ListenForInstances(run.applicationName.c_str(), DeliverToApplication, context, &problem);
  Trace("single instance: %s%s", run.channel != nullptr ? "listening" : "no channel: ", problem.c_str());
}

// A later start's arguments as main would have had them, relative file names made full from
// where it was started, so that the running copy finds them.
std::vector<std::string> ArgumentsToHandOver(const CommandLine& commandLine, const std::string& launchDirectory) {
  std::vector<std::string> arguments;
  for (int i = commandLine.separatorIndex + 1; i < commandLine.count; ++i) {
    std::string argument = Utf16ToUtf8(commandLine.elements[i]);
    if (!argument.empty() && argument[0] != '-' && !IsFullPath(argument.c_str()) &&
        PathExists(JoinPath(launchDirectory, argument).c_str())) {
      argument = JoinPath(launchDirectory, argument);
    }
    arguments.push_back(argument);
  }
  return arguments;
}

// Hands the arguments to the copy that runs; true when it took them.
bool HandedOver(const PackedSettings& settings, const PayloadInfo& payload, const CommandLine& commandLine,
                const std::string& launchDirectory) {
  if (!settings.singleInstance || IsCommandLineTool()) return false;
  const HandOver handed = HandOverArguments(payload.applicationName.c_str(),
                                            ArgumentsToHandOver(commandLine, launchDirectory));
  Trace("single instance: %s", handed == HandOver::kDelivered ? "the arguments went to the running copy"
                               : handed == HandOver::kRefused ? "the running copy is ending: this one runs"
                                                              : "no copy runs");
  return handed == HandOver::kDelivered;
}

// Mends what made the JVM refuse to be created and starts the launcher once more (a JVM cannot
// be created twice in one process): runtime files it missed come back from the executable, or
// else class-data options it refused are turned off until the next update. False when there
// was nothing to mend; else *status is the run's.
bool MendAndStartAgain(const Recovery& recovery, int* status) {
  if (recovery.repaired) return false;
  const std::vector<std::string> damaged =
      FindDamagedRuntimeFiles(recovery.modulePath, *recovery.payload, recovery.installDirectory);
  if (!damaged.empty()) {
    const Failure failure = Repair(damaged.front() + " of the runtime is missing or damaged", recovery.modulePath,
                                   *recovery.payload, recovery.installDirectory, recovery.lock, damaged);
    if (failure) {
      *status = ReportFailure(failure);
      return true;
    }
  } else if (!recovery.classData->options.empty()) {
    Trace("the Java runtime refused its class-data options: starting again without them");
    TurnOffClassData(*recovery.classData, recovery.installDirectory, "the Java runtime refused them");
  } else {
    return false;
  }
  ReleaseInstanceGuard(recovery.guard);
  *status = StartAgain(recovery.modulePath, kRepairedVariable);
  return *status >= 0;
}

void OnJvmAbort(void* context, bool creating, int status) {
  const Recovery& recovery = *static_cast<const Recovery*>(context);
  int again = 0;
  if (creating && MendAndStartAgain(recovery, &again)) {
    std::fflush(nullptr);
    std::_Exit(again);
  }
  // At its end the JVM gives up only when the class data it records cannot be written: the
  // application has run, and what it said and its status are the run's.
  if (!creating && !recovery.classData->recording.empty()) {
    TurnOffClassData(*recovery.classData, recovery.installDirectory, "its recording could not be written");
    std::fflush(nullptr);
    if (status >= 0) std::_Exit(status);
  }
}

}  // namespace

int RunLauncher(bool consoleBuild) {
  AttachToParentConsole();
  const std::string modulePath = GetModulePath();
  // Only this launcher's own restart after a repair carries the mark; a value inherited from
  // the user's environment is no such restart, and the application never sees it.
  const bool repaired = StartedAgain(kRepairedVariable);

  FILE* executable = OpenFile(modulePath.c_str(), "rb");
  PayloadInfo payload;
  Failure failure = ReadPayload(modulePath, executable, &payload);
  if (failure) {
    if (executable != nullptr) std::fclose(executable);
    const std::size_t slash = modulePath.find_last_of(kPathSeparator);
    SetUserInterfaceTitle(slash != std::string::npos ? modulePath.substr(slash + 1) : modulePath);
    return Finish(ReportFailure(failure));
  }
  const PackedSettings settings = ReadPackedSettings(modulePath, payload);
  SetCommandLineTool(consoleBuild || settings.commandLineTool);
  CommandLine commandLine = SplitCommandLine();
  // The uninstall entry's command: the one sole argument such an application recognises, and
  // all its uninstaller does.
  const std::string sole = commandLine.count == 2 ? Utf16ToUtf8(commandLine.elements[1]) : "";
  const bool uninstall = sole == kUninstallArgument || sole == kQuietUninstallArgument;
  if ((settings.uninstallEntry || settings.uninstaller) && uninstall) {
    std::fclose(executable);
    SetUserInterfaceTitle(payload.applicationName);
    return Finish(RunUninstall(settings, payload, modulePath, sole == kQuietUninstallArgument));
  }
  if (settings.uninstaller) {
    std::fclose(executable);
    SetUserInterfaceTitle(payload.applicationName);
    return Finish(ReportFailure(Fail(FailureKind::kBadArgument, "this is the uninstaller of " + payload.applicationName +
                                                                    ": start it with the one argument " +
                                                                    kUninstallArgument)));
  }

  const std::string launchDirectory = GetCurrentDirectoryPath();
  // A copy runs already: it gets the arguments, and this start ends.
  if (HandedOver(settings, payload, commandLine, launchDirectory)) {
    std::fclose(executable);
    return Finish(0);
  }
  Trace("payload of %s: application %s, main class %s, version %d, jar %llu bytes, runtime %llu bytes",
        modulePath.c_str(), payload.applicationName.c_str(), payload.mainClassName.c_str(), payload.version,
        static_cast<unsigned long long>(payload.jarSize), static_cast<unsigned long long>(payload.runtimeSize));
  SetUserInterfaceTitle(payload.applicationName);
  InstanceGuard guard;
  std::string guardProblem;
  // A copy that is starting holds the guard until its application runs: a start at the same time
  // (xargs -P, make -j, files opened together) waits its turn, and is refused only when that copy
  // does not get there in time.
  GuardResult guarded = AcquireInstanceGuard(payload.applicationName.c_str(), &guard, &guardProblem);
  if (guarded == GuardResult::kHeld) {
    const int bound = GuardWaitMilliseconds();
    Trace("single-instance guard %s: another copy is starting; waiting up to %d ms for it",
          payload.applicationName.c_str(), bound);
    guarded = AcquireInstanceGuard(payload.applicationName.c_str(), &guard, &guardProblem, bound);
  }
  switch (guarded) {
    case GuardResult::kTaken:
      Trace("single-instance guard %s: taken", payload.applicationName.c_str());
      break;
    case GuardResult::kHeld:
      Trace("single-instance guard %s: still held by another copy", payload.applicationName.c_str());
      std::fclose(executable);
      std::fputs("alreadyRunning", LauncherMessageStream());
      return Finish(1);
    case GuardResult::kUnavailable:
      std::fclose(executable);
      return Finish(ReportFailure(Fail(FailureKind::kGuardUnavailable, "can't start " + payload.applicationName +
                                                                           ": " + guardProblem)));
  }
  // A copy that started at the same moment took the guard first and listens by now.
  if (HandedOver(settings, payload, commandLine, launchDirectory)) {
    ReleaseInstanceGuard(&guard);
    std::fclose(executable);
    return Finish(0);
  }
  // On a terminal the user sees the application's output alone, as under java -jar.
  if (ProgressTextWanted()) {
    std::fputs("starting ", stdout);
    std::fputs(payload.applicationName.c_str(), stdout);
  }

  std::string installDirectory;
  std::string jarFileName;
  // Held until the process ends: no later start refreshes the files this copy runs from.
  InstallationLock installationLock;
  failure = PrepareInstallation(executable, modulePath, payload, settings, commandLine.count, &installationLock, &installDirectory,
                                &jarFileName);
  std::fclose(executable);
  if (failure) {
    failure.message = "can't install " + payload.applicationName + ": " + failure.message;
    return Finish(ReportFailure(failure));
  }
  IntegrateWithDesktop(settings, payload, modulePath, installDirectory);
  if (!repaired) {
    // A runtime file deleted or cut short (a full disk, a cleaner, a virus scanner) would end the
    // JVM inside its creation, or the application later: it comes back before the JVM loads.
    const auto checked = std::chrono::steady_clock::now();
    const std::vector<std::string> damaged = FindDamagedRuntimeFiles(modulePath, payload, installDirectory);
    Trace("runtime check: %lu damaged, %lld us", static_cast<unsigned long>(damaged.size()),
          static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - checked).count()));
    if (!damaged.empty()) {
      failure = Repair(damaged.front() + " of the runtime is missing or damaged", modulePath, payload,
                       installDirectory, &installationLock, damaged);
      // A copy that runs holds the runtime: this one tries as it is.
      if (failure && failure.kind != FailureKind::kRunningCopy) return Finish(ReportFailure(failure));
    }
  }
  if (settings.keepLaunchDirectory && ChangeDirectory(launchDirectory.c_str())) {
    Trace("working directory: %s, where the application was started", launchDirectory.c_str());
  }

  SetLaunchExe(modulePath.c_str());
  JvmSetup setup = SetupFor(settings, installDirectory, jarFileName);
  DescribeLaunch(payload.mainClassName, settings.applicationArguments, commandLine, &setup);
  JvmOptions options = BuildJvmOptions(setup, commandLine);
  std::vector<std::string> given = options.packed;
  given.insert(given.end(), options.typed.begin(), options.typed.end());
  const ClassDataPlan classData = PlanClassData(settings, installDirectory, setup.classPath, setup.javaHome, given);
  Trace("application class data: %s (%s)", classData.form.c_str(), classData.why.c_str());
  if (!classData.options.empty()) {
    setup.launcherOptions.insert(setup.launcherOptions.end(), classData.options.begin(), classData.options.end());
    options = BuildJvmOptions(setup, commandLine);
  }
  JvmLaunch launch = LaunchFor(settings, payload, installDirectory, jarFileName, options);
  Recovery recovery;
  launch.atExit = [](void* context) {
    const Recovery& run = *static_cast<const Recovery*>(context);
    CloseInstanceChannel(run.channel);  // an ending copy takes nothing: a later start runs itself
    KeepRecordedClassData(*run.classData);
  };
  launch.atExitContext = &recovery;
  recovery.applicationName = payload.applicationName;
  recovery.openHandler = settings.openHandler;
  if (settings.singleInstance && !IsCommandLineTool()) {
    launch.beforeMain = ListenForLaterStarts;
    launch.beforeMainContext = &recovery;
  }
  recovery.modulePath = modulePath;
  recovery.payload = &payload;
  recovery.installDirectory = installDirectory;
  recovery.lock = &installationLock;
  recovery.guard = &guard;
  recovery.classData = &classData;
  recovery.repaired = repaired;
  launch.atAbort = OnJvmAbort;
  launch.atAbortContext = &recovery;
  launch.quietClassData = !classData.options.empty();
  JvmRun run = RunJvm(launch, &options, commandLine, &guard);
  if (RuntimeDoesNotLoad(run) && !repaired) {
    failure = Repair(run.message, modulePath, payload, installDirectory, &installationLock);
    if (failure) return Finish(ReportFailure(failure));
    run = RunJvm(launch, &options, commandLine, &guard);
  } else if (run.end == JvmEnd::kNotCreated && OptionNamedBy(run.jvmWords, options.packed).empty() &&
             OptionNamedBy(run.jvmWords, options.typed).empty()) {
    // A JVM that could not be created (and names no option it refuses) cannot be created again
    // in this process.
    int status = 0;
    if (MendAndStartAgain(recovery, &status)) return Finish(status);
  }
  CloseInstanceChannel(recovery.channel);
  KeepRecordedClassData(classData);
  failure = FailureOf(run, options);
  if (failure) return Finish(ReportFailure(failure));
  if (!run.exception.empty()) ShowErrorIfUnseen("The application ended with an error:\n\n" + run.exception);
  return Finish(run.status);
}
