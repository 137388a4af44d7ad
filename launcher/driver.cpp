#include "driver.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "class_data.h"
#include "desktop.h"
#include "desktop_integration.h"
#include "diagnose.h"
#include "extractor.h"
#include "failure.h"
#include "install_location.h"
#include "installation.h"
#include "java_settings.h"
#include "jvmhost.h"
#include "packed_settings.h"
#include "payload.h"
#include "platform.h"
#include "runtime_layout.h"
#include "update.h"

namespace {

// Set in the environment of a launcher started again after it repaired its runtime, so that a
// runtime that still cannot start is reported instead of repaired once more.
constexpr const char* kRepairedVariable = "CARTON_REPAIRED";
// Set in the environment of a launcher started again because the JVM refused an option of a
// config file: that start leaves the options of both files out.
constexpr const char* kWithoutConfigVariable = "CARTON_WITHOUT_CONFIG_OPTIONS";
// How long a start waits for another copy to finish starting (a first install included);
// CARTON_GUARD_WAIT_MS sets another bound.
constexpr int kGuardWaitMilliseconds = 120000;

int GuardWaitMilliseconds() {
  const char* value = GetEnvironmentValue("CARTON_GUARD_WAIT_MS");
  if (value == nullptr || value[0] < '0' || value[0] > '9') return kGuardWaitMilliseconds;
  return static_cast<int>(std::strtol(value, nullptr, 10));
}
// The installed settings are a few lines.
constexpr uint64_t kInstalledSettingsLimit = 64 * 1024;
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
  // Settings that --inspect would not show are no settings of the application's.
  if (problem.empty()) problem = CheckSettingsEntryNames(modulePath, *payload);
  if (problem.empty()) return Failure();
  Trace("payload of %s: %s", modulePath.c_str(), problem.c_str());
  return Fail(FailureKind::kDamagedDownload, modulePath + " holds no valid application: " + problem);
}

// What the JVM is given besides the typed options. An application that keeps the directory it
// was started from is given its class path and runtime home as full paths.
JvmSetup SetupFor(const PackedSettings& settings, const std::string& installDirectory, const std::string& jarFileName,
                  Failure* failure) {
  JvmSetup setup;
  setup.classPath = settings.keepLaunchDirectory ? JoinPath(installDirectory, jarFileName) : jarFileName;
  setup.javaHome = settings.keepLaunchDirectory ? JoinPath(installDirectory, kRuntimeFolder) : kRuntimeFolder;
  const std::string appDirectory = RuntimeFile(installDirectory, kApplicationFolder);
  if (settings.applicationFiles) setup.launcherOptions.push_back("-Dcarton.app.dir=" + appDirectory);
  // The install path is known only here: $APPDIR and $INSTALLDIR become full paths.
  std::vector<std::string> packed;
  if (!ReadPackedJavaOptions(installDirectory, &packed)) {
    *failure = SystemFailure("can't read the options " + RuntimeFile(installDirectory, kPackedJavaOptionsFile) +
                                 " the application was packed with",
                             errno);
  }
  for (std::string option : packed) {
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
  const Target& target = HostTarget();
  launch.jvmLibrary = RuntimeFile(installDirectory, target.jvmLibrary);
  launch.nativeLibraries = RuntimeFile(installDirectory, target.nativeLibraries);
  launch.splashLibrary = RuntimeFile(installDirectory, target.splashLibrary);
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
  const std::string configured = OptionNamedBy(run.jvmWords, options.configured);
  if (!configured.empty() && configured.size() >= packed.size() && configured.size() >= typed.size()) {
    failure = Fail(FailureKind::kBadSetting, "the Java runtime refuses the option " + configured + " set in config");
  } else if (!packed.empty() && packed.size() >= typed.size()) {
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

// The launcher's own file, open for its payload until the installation has been made from it,
// and closed on every path.
class ExecutableFile {
 public:
  ExecutableFile() = default;
  ExecutableFile(const ExecutableFile&) = delete;
  ExecutableFile& operator=(const ExecutableFile&) = delete;
  ~ExecutableFile() { Close(); }
  void Open(const std::string& path) { file_ = OpenFile(path.c_str(), "rb"); }
  FILE* get() const { return file_; }
  void Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

 private:
  FILE* file_ = nullptr;
};

// One start of the launcher, filled in by its steps in turn; the JVM host asks it at the JVM's
// turning points.
struct Launch final : JvmHostCalls {
  void BeforeMain() override;
  void AtExit() override;
  JvmAbortAnswer AtAbort(const JvmAbort& abort) override;
  ChannelAnswer DeliverHandedOver(const std::string& workingDirectory,
                                  const std::vector<std::string>& arguments) override;

  bool consoleBuild = false;
  bool repaired = false;  // this is the start again after a mend: no second one
  bool withoutConfig = false;  // the start again after the JVM refused an option of config
  std::string modulePath;
  ExecutableFile executable;
  PayloadInfo payload;
  PackedSettings settings;
  CommandLine commandLine;
  std::string launchDirectory;
  InstanceGuard guard;
  // Held until the process ends: no later start refreshes the files this copy runs from.
  InstallationLock lock;
  std::string installDirectory;
  std::string jarFileName;
  JvmOptions options;
  std::vector<ConfiguredOption> configured;  // the JavaOption= lines given to the JVM
  ClassDataPlan classData;
  JvmLaunch jvm;
  // A single-instance application's channel, once it listens.
  InstanceChannel* channel = nullptr;
};

// What a step leaves to the next: go on, or end the process with a status.
struct StepEnd {
  bool done = false;
  int status = 0;
};
constexpr StepEnd kGoOn{};
StepEnd EndWith(int status) { return StepEnd{true, status}; }
StepEnd EndWith(const Failure& failure) { return EndWith(ReportFailure(failure)); }

// How long the running copy waits for its handler to take a later start's arguments (held
// until main returns, at most 10 s, then the call); the later start waits a little longer, so
// that it hears "busy" from a copy that runs rather than nothing.
constexpr int kHandlerWaitMilliseconds = 20000;
constexpr int kHandOverWaitMilliseconds = 30000;

// CARTON_HANDOVER_WAIT_MS sets another bound for a later start's wait.
int HandOverWaitMilliseconds() {
  const char* value = GetEnvironmentValue("CARTON_HANDOVER_WAIT_MS");
  if (value == nullptr || value[0] < '0' || value[0] > '9') return kHandOverWaitMilliseconds;
  return static_cast<int>(std::strtol(value, nullptr, 10));
}

// The running copy takes a later start's arguments: to the application's handler, whose answer
// goes back; without one they are dropped. Its window comes to the front when they were taken.
ChannelAnswer Launch::DeliverHandedOver(const std::string& workingDirectory, const std::vector<std::string>& arguments) {
  ChannelAnswer answer;
  if (settings.openHandler.empty()) {
    Trace("a second start's %lu arguments dropped: the application was packed without --open-handler",
          static_cast<unsigned long>(arguments.size()));
  } else {
    answer = CallOpenHandler(settings.openHandler, workingDirectory, arguments, kHandlerWaitMilliseconds);
  }
  if (answer.reply == ChannelReply::kTaken) BringWindowsToFront();
  return answer;
}

UpdateScope UpdateScopeOf(const Launch& launch) {
  UpdateScope scope{launch.modulePath, launch.payload, launch.settings, launch.installDirectory, ""};
  std::string installDirectory;
  if (!launch.payload.applicationName.empty()) {
    // The search enters folders; the application's working directory stays as it was.
    const std::string current = GetCurrentDirectoryPath();
    FindInstallDirectory(launch.payload.applicationName.c_str(), launch.settings.localInstallRoot, &installDirectory,
                         &scope.dataDirectory);
    ChangeDirectory(current.c_str());
  }
  if (scope.installDirectory.empty()) scope.installDirectory = installDirectory;
  return scope;
}

bool ListensForLaterStarts(const Launch& launch) { return launch.settings.singleInstance && !IsCommandLineTool(); }

// Just before main: a single-instance application listens for later starts, and the guard goes,
// so that those find either the channel or a copy that is ending.
void Launch::BeforeMain() {
  if (ListensForLaterStarts(*this)) {
    std::string problem;
    channel = ListenForLaterStarts(payload.applicationName, this, &problem);
    Trace("single instance: %s%s", channel != nullptr ? "listening" : "no channel: ", problem.c_str());
    // Never off without a word: later starts would run copies of their own.
    if (channel == nullptr) {
      std::fprintf(stderr, "%s runs without its single-instance channel: %s\n", payload.applicationName.c_str(),
                   problem.c_str());
    }
  }
  ReleaseInstanceGuard(&guard);
  UpdateOnceMainRuns(UpdateScopeOf(*this));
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

// Hands the arguments to the copy that runs. Done when it took them (status 0) or when it runs
// but did not (its sentence on standard error, status 1: never a second copy beside it); the
// start goes on when no copy runs or the one that runs is ending.
StepEnd HandOverToRunningCopy(const Launch& launch) {
  if (!launch.settings.singleInstance || IsCommandLineTool()) return kGoOn;
  std::string said;
  const int bound = HandOverWaitMilliseconds();
  const HandOver handed = HandOverArguments(launch.payload.applicationName.c_str(), launch.launchDirectory,
                                            ArgumentsToHandOver(launch.commandLine, launch.launchDirectory), bound, &said);
  Trace("single instance: %s", handed == HandOver::kDelivered ? "the arguments went to the running copy"
                               : handed == HandOver::kEnding  ? "the running copy is ending: this one runs"
                               : handed == HandOver::kNotTaken ? said.c_str()
                                                               : "no copy runs");
  if (handed == HandOver::kDelivered) return EndWith(0);
  if (handed != HandOver::kNotTaken) return kGoOn;
  std::fprintf(stderr, "%s\n", said.c_str());
  std::fflush(stderr);
  SetUserInterfaceTitle(launch.payload.applicationName);
  ShowErrorIfUnseen(said);
  return EndWith(1);
}

// Mends what made the JVM refuse to be created and starts the launcher once more (a JVM cannot
// be created twice in one process): runtime files it missed come back from the executable, or
// else class-data options it refused are turned off until the next update. False when there
// was nothing to mend; else *status is the run's.
bool MendAndStartAgain(Launch& launch, int* status) {
  if (launch.repaired) return false;
  const std::vector<std::string> damaged =
      FindDamagedRuntimeFiles(launch.modulePath, launch.payload, launch.installDirectory, true);
  if (!damaged.empty()) {
    const Failure failure = Repair(damaged.front() + " of the installation is missing or damaged", launch.modulePath,
                                   launch.payload, launch.installDirectory, &launch.lock, damaged);
    if (failure) {
      *status = ReportFailure(failure);
      return true;
    }
  } else if (!launch.classData.options.empty()) {
    Trace("the Java runtime refused its class-data options: starting again without them");
    TurnOffClassData(launch.classData, launch.installDirectory, "the Java runtime refused them");
  } else {
    return false;
  }
  ReleaseInstanceGuard(&launch.guard);
  *status = StartAgain(launch.modulePath, kRepairedVariable);
  return *status >= 0;
}

void Launch::AtExit() {
  CloseInstanceChannel(channel);  // an ending copy takes nothing: a later start runs itself
  KeepRecordedClassData(classData);
}

// A JVM that gave up while being created is mended and the launcher started again, whose status
// ends this process.
JvmAbortAnswer Launch::AtAbort(const JvmAbort& abort) {
  int again = 0;
  if (abort.creating && MendAndStartAgain(*this, &again)) return JvmAbortAnswer{true, again};
  // At its end the JVM gives up only when the class data it records cannot be written: the
  // application has run, and what it said and its status are the run's.
  if (!abort.creating && !classData.recording.empty()) {
    TurnOffClassData(classData, installDirectory, "its recording could not be written");
    std::fflush(nullptr);
    if (abort.mainStatus >= 0) return JvmAbortAnswer{true, abort.mainStatus};
  }
  return kLetTheJvmEnd;
}

// ---- the steps, in the order they run ----------------------------------------------------------

StepEnd ReadThePayload(Launch& launch) {
  launch.modulePath = GetModulePath();
  // Only this launcher's own restart after a repair carries the mark; a value inherited from
  // the user's environment is no such restart, and the application never sees it.
  launch.repaired = StartedAgain(kRepairedVariable);
  launch.withoutConfig = StartedAgain(kWithoutConfigVariable);
  launch.executable.Open(launch.modulePath);
  const Failure failure = ReadPayload(launch.modulePath, launch.executable.get(), &launch.payload);
  if (failure) {
    const std::size_t slash = launch.modulePath.find_last_of(kPathSeparator);
    SetUserInterfaceTitle(slash != std::string::npos ? launch.modulePath.substr(slash + 1) : launch.modulePath);
    return EndWith(failure);
  }
  launch.settings = ReadPackedSettings(launch.executable.get(), launch.payload);
  SetCommandLineTool(launch.consoleBuild || launch.settings.commandLineTool);
  launch.commandLine = SplitCommandLine();
  return kGoOn;
}

// The support report, asked for as the sole argument: nothing is installed, changed or run.
StepEnd AnswerDiagnose(Launch& launch) {
  const CommandLine& line = launch.commandLine;
  const bool asked = line.count == 2 && Utf16ToUtf8(line.elements[1]) == kDiagnoseArgument;
  if (!asked || launch.settings.uninstaller) return kGoOn;
  launch.executable.Close();
  return EndWith(WriteSupportReport(launch.modulePath, launch.payload, launch.settings));
}

// The uninstall entry's command: the one sole argument such an application recognises, and
// all its uninstaller does.
StepEnd AnswerUninstall(Launch& launch) {
  const PackedSettings& settings = launch.settings;
  const std::string sole = launch.commandLine.count == 2 ? Utf16ToUtf8(launch.commandLine.elements[1]) : "";
  const bool uninstall = sole == kUninstallArgument || sole == kQuietUninstallArgument;
  if (!settings.uninstaller && !(AnswersUninstall(settings) && uninstall)) return kGoOn;
  launch.executable.Close();
  SetUserInterfaceTitle(launch.payload.applicationName);
  if (uninstall) {
    return EndWith(RunUninstall(settings, launch.payload, launch.modulePath, sole == kQuietUninstallArgument));
  }
  return EndWith(Fail(FailureKind::kBadArgument, "this is the uninstaller of " + launch.payload.applicationName +
                                                     ": start it with the one argument " + kUninstallArgument));
}

// app ---update: an application packed with an update feed looks for an update now.
StepEnd AnswerUpdate(Launch& launch) {
  const bool asked = launch.commandLine.count == 2 && Utf16ToUtf8(launch.commandLine.elements[1]) == kUpdateArgument;
  if (!asked || launch.settings.updateUrl.empty()) return kGoOn;
  launch.executable.Close();
  UpdateScope scope = UpdateScopeOf(launch);
  const Failure failure = SelectInstallDirectory(launch.payload.applicationName.c_str(),
                                                 launch.settings.localInstallRoot, &scope.installDirectory);
  if (failure) return EndWith(failure);
  return EndWith(RunUpdateCommand(scope));
}

// A copy runs already: it gets the arguments, and this start ends.
StepEnd HandToRunningCopy(Launch& launch) {
  launch.launchDirectory = GetCurrentDirectoryPath();
  const StepEnd handed = HandOverToRunningCopy(launch);
  if (handed.done) return handed;
  const PayloadInfo& payload = launch.payload;
  Trace("payload of %s: application %s, main class %s, version %d, jar %llu bytes, runtime %llu bytes",
        launch.modulePath.c_str(), payload.applicationName.c_str(), payload.mainClassName.c_str(), payload.version,
        static_cast<unsigned long long>(payload.jarSize), static_cast<unsigned long long>(payload.runtimeSize));
  SetUserInterfaceTitle(payload.applicationName);
  return kGoOn;
}

// A copy that is starting holds the guard until its application runs: a start at the same time
// (xargs -P, make -j, files opened together) waits its turn, and is refused only when that copy
// does not get there in time.
StepEnd TakeTheGuard(Launch& launch) {
  const char* name = launch.payload.applicationName.c_str();
  std::string problem;
  GuardResult guarded = AcquireInstanceGuard(name, &launch.guard, &problem);
  if (guarded == GuardResult::kHeld) {
    const int bound = GuardWaitMilliseconds();
    Trace("single-instance guard %s: another copy is starting; waiting up to %d ms for it", name, bound);
    guarded = AcquireInstanceGuard(name, &launch.guard, &problem, bound);
  }
  switch (guarded) {
    case GuardResult::kTaken:
      Trace("single-instance guard %s: taken", name);
      break;
    case GuardResult::kHeld:
      Trace("single-instance guard %s: still held by another copy", name);
      std::fputs("alreadyRunning", LauncherMessageStream());
      return EndWith(1);
    case GuardResult::kUnavailable:
      return EndWith(Fail(FailureKind::kGuardUnavailable, "can't start " + launch.payload.applicationName + ": " + problem));
  }
  // A copy that started at the same moment took the guard first and listens by now.
  const StepEnd handed = HandOverToRunningCopy(launch);
  if (handed.done) ReleaseInstanceGuard(&launch.guard);
  return handed;
}

// The installed version runs whole when this executable's could not be installed: its own main
// class and the settings it was installed with. Nothing of the installation is checked or
// mended against this executable's payload, which is another version.
void RunTheInstalledVersion(Launch& launch) {
  const std::string mainClass = ReadInstalledMainClass(launch.installDirectory, launch.payload.applicationName);
  if (!mainClass.empty()) launch.payload.mainClassName = mainClass;
  // The settings entry as the runtime's unpacking installed it.
  const std::string settingsPath =
      RuntimeFile(launch.installDirectory, kPackedSettingsEntry + std::strlen(kRuntimeFolder) + 1);
  launch.settings = DecodePackedSettings(ReadSmallFile(settingsPath, kInstalledSettingsLimit));
  launch.repaired = true;
  Trace("the installed version runs: main class %s, settings of %s", launch.payload.mainClassName.c_str(),
        settingsPath.c_str());
}

// A staged update takes the executable's place and runs in this start's place.
StepEnd SwapInUpdate(Launch& launch) {
  if (launch.settings.updateUrl.empty()) return kGoOn;
  launch.executable.Close();  // Windows renames no open file
  const int status = ApplyStagedUpdate(UpdateScopeOf(launch), &launch.guard);
  if (status >= 0) return EndWith(status);
  launch.executable.Open(launch.modulePath);
  return kGoOn;
}

// Chooses the install directory and installs or refreshes the jar and the runtime there.
StepEnd InstallOrRefresh(Launch& launch) {
  // On a terminal the user sees the application's output alone, as under java -jar.
  if (ProgressTextWanted()) {
    std::fputs("starting ", stdout);
    std::fputs(launch.payload.applicationName.c_str(), stdout);
  }
  Failure failure = SelectInstallDirectory(launch.payload.applicationName.c_str(), launch.settings.localInstallRoot,
                                           &launch.installDirectory);
  // The choice moved through folders; the installation names every file by its full path, and
  // the current directory is set once more only for the JVM.
  if (!launch.launchDirectory.empty()) ChangeDirectory(launch.launchDirectory.c_str());
  if (!failure) {
    bool fallback = false;
    failure = UpdateInstallation(launch.executable.get(), launch.modulePath, launch.payload, launch.commandLine.count,
                                 launch.installDirectory, &launch.lock, &launch.jarFileName, &fallback);
    if (!failure && fallback) RunTheInstalledVersion(launch);
  }
  launch.executable.Close();
  // A start that fails from here on is kept for the support report, beside the installation.
  if (!failure) KeepFailedStartsIn(launch.installDirectory);
  if (!failure) return kGoOn;
  failure.message = "can't install " + launch.payload.applicationName + ": " + failure.message;
  return EndWith(failure);
}

StepEnd IntegrateWithTheDesktop(Launch& launch) {
  IntegrateWithDesktop(launch.settings, launch.payload, launch.modulePath, launch.installDirectory);
  return kGoOn;
}

// A runtime file or the jar deleted, cut short, unreadable or replaced by a folder (a full disk,
// a cleaner, a virus scanner) would end the JVM inside its creation, or the application later, at
// every start: it comes back before the JVM loads.
StepEnd CheckTheRuntime(Launch& launch) {
  if (launch.repaired) return kGoOn;
  const auto checked = std::chrono::steady_clock::now();
  const std::vector<std::string> damaged =
      FindDamagedRuntimeFiles(launch.modulePath, launch.payload, launch.installDirectory);
  Trace("runtime check: %lu damaged, %lld us", static_cast<unsigned long>(damaged.size()),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - checked).count()));
  if (damaged.empty()) return kGoOn;
  const Failure failure = Repair(damaged.front() + " of the installation is missing or damaged", launch.modulePath,
                                 launch.payload, launch.installDirectory, &launch.lock, damaged);
  // A copy that runs holds the runtime: this one tries as it is.
  if (failure && failure.kind != FailureKind::kRunningCopy) return EndWith(failure);
  return kGoOn;
}

// The administrators' and the user's JavaOption= lines, after the packed options; a line that is
// not used is said on standard error and the start goes on.
void AddConfiguredOptions(Launch& launch, JvmSetup* setup) {
  if (launch.withoutConfig) {
    Trace("config: its Java options are left out, as the Java runtime refused one of them");
    return;
  }
  const std::string& name = launch.payload.applicationName;
  const ConfiguredOptions read = ReadConfiguredJavaOptions(
      name, DataDirectoryPath(name.c_str(), launch.settings.localInstallRoot), launch.settings.userJavaOptions);
  for (const std::string& refused : read.refused) {
    Trace("config: %s", refused.c_str());
    std::fprintf(stderr, "%s\n", refused.c_str());
  }
  std::fflush(stderr);
  for (const ConfiguredOption& configured : read.options) {
    setup->settingOptions.push_back(SourcedOption{configured.option, configured.source});
    launch.configured.push_back(configured);
  }
}

// The JVM refused an option of a config file: said once, with the file and line, and the
// launcher starts again without the options of both files, so that a typo never locks the user
// out. False when none of them was refused, or the start again failed.
bool StartWithoutConfig(Launch& launch, const JvmRun& run, int* status) {
  if (run.end != JvmEnd::kNotCreated || launch.withoutConfig) return false;
  const std::string refused = OptionNamedBy(run.jvmWords, launch.options.configured);
  if (refused.empty() || refused.size() < OptionNamedBy(run.jvmWords, launch.options.packed).size() ||
      refused.size() < OptionNamedBy(run.jvmWords, launch.options.typed).size()) {
    return false;
  }
  ConfiguredOption named{refused, "user", "config"};
  for (const ConfiguredOption& configured : launch.configured) {
    if (configured.option == refused) named = configured;
  }
  std::fprintf(stderr, "the Java runtime refuses the option %s of %s (%s): %s starts without the Java options of config\n",
               refused.c_str(), named.place.c_str(),
               named.source == "admin" ? "an administrator's setting" : "the user's own setting",
               launch.payload.applicationName.c_str());
  std::fflush(stderr);
  ReleaseInstanceGuard(&launch.guard);
  *status = StartAgain(launch.modulePath, kWithoutConfigVariable);
  return *status >= 0;
}

// The JVM's options and class data, and what the JVM host does around the JVM.
StepEnd PlanTheJvm(Launch& launch) {
  const PackedSettings& settings = launch.settings;
  // The JVM's class path and runtime home are relative to the install directory, unless the
  // application keeps the directory it was started from.
  if (settings.keepLaunchDirectory) {
    Trace("working directory: %s, where the application was started", launch.launchDirectory.c_str());
  } else if (!ChangeDirectory(launch.installDirectory.c_str())) {
    return EndWith(SystemFailure("can't enter the install directory " + launch.installDirectory, errno));
  }
  SetLaunchExe(launch.modulePath.c_str());
  Failure unreadable;
  JvmSetup setup = SetupFor(settings, launch.installDirectory, launch.jarFileName, &unreadable);
  if (unreadable) return EndWith(unreadable);
  AddConfiguredOptions(launch, &setup);
  // The heap rule's options come before the config files' (whose maximum heap may be below
  // the rule's initial one).
  std::vector<std::string> heap = ComputeHeapOptions(settings.maxHeap, settings.initialHeap);
  HoldInitialHeapToConfigured(launch.configured, &heap);
  for (std::size_t i = 0; i < heap.size(); ++i) {
    setup.settingOptions.insert(setup.settingOptions.begin() + static_cast<std::ptrdiff_t>(i),
                                SourcedOption{heap[i], "heap"});
  }
  DescribeLaunch(launch.payload.mainClassName, settings.applicationArguments, launch.commandLine, &setup);
  const std::string staged = StagedUpdateOption(launch.installDirectory, launch.payload.version);
  if (!staged.empty()) setup.launcherOptions.push_back(staged);
  launch.options = BuildJvmOptions(setup, launch.commandLine);
  std::vector<std::string> given = launch.options.packed;
  given.insert(given.end(), launch.options.typed.begin(), launch.options.typed.end());
  launch.classData = PlanClassData(settings, launch.installDirectory, setup.classPath, setup.javaHome, given);
  Trace("application class data: %s (%s)", launch.classData.form.c_str(), launch.classData.why.c_str());
  if (!launch.classData.options.empty()) {
    setup.launcherOptions.insert(setup.launcherOptions.end(), launch.classData.options.begin(),
                                 launch.classData.options.end());
    launch.options = BuildJvmOptions(setup, launch.commandLine);
  }
  launch.jvm = LaunchFor(settings, launch.payload, launch.installDirectory, launch.jarFileName, launch.options);
  launch.jvm.quietClassData = !launch.classData.options.empty();
  return kGoOn;
}

// Runs the JVM; a runtime that does not load is extracted again once, and one the JVM could not
// be created from is mended and started again.
StepEnd RunAndRepair(Launch& launch) {
  JvmRun run = RunJvm(launch.jvm, &launch.options, launch.commandLine, &launch);
  int again = 0;
  if (StartWithoutConfig(launch, run, &again)) return EndWith(again);
  if (RuntimeDoesNotLoad(run) && !launch.repaired) {
    const Failure failure =
        Repair(run.message, launch.modulePath, launch.payload, launch.installDirectory, &launch.lock);
    if (failure) return EndWith(failure);
    run = RunJvm(launch.jvm, &launch.options, launch.commandLine, &launch);
  } else if (run.end == JvmEnd::kNotCreated && OptionNamedBy(run.jvmWords, launch.options.packed).empty() &&
             OptionNamedBy(run.jvmWords, launch.options.typed).empty() &&
             OptionNamedBy(run.jvmWords, launch.options.configured).empty()) {
    // A JVM that could not be created (and names no option it refuses) cannot be created again
    // in this process.
    int status = 0;
    if (MendAndStartAgain(launch, &status)) return EndWith(status);
  } else if ((run.end == JvmEnd::kNotCreated || run.end == JvmEnd::kNoMainClass) && !launch.repaired &&
             !FindDamagedRuntimeFiles(launch.modulePath, launch.payload, launch.installDirectory, true).empty()) {
    // A packed option the JVM refuses, or a main class it cannot find, may be a damaged options
    // file or runtime file written since it was unpacked.
    int status = 0;
    if (MendAndStartAgain(launch, &status)) return EndWith(status);
  }
  CloseInstanceChannel(launch.channel);
  KeepRecordedClassData(launch.classData);
  const Failure failure = FailureOf(run, launch.options);
  if (failure) return EndWith(failure);
  if (!run.exception.empty()) ShowErrorIfUnseen("The application ended with an error:\n\n" + run.exception);
  return EndWith(run.status);
}

using Step = StepEnd (*)(Launch&);
constexpr Step kSteps[] = {
    ReadThePayload, AnswerDiagnose, AnswerUninstall, AnswerUpdate, HandToRunningCopy, TakeTheGuard,
    SwapInUpdate,   InstallOrRefresh, IntegrateWithTheDesktop, CheckTheRuntime, PlanTheJvm, RunAndRepair,
};

// The maker's JVM only makes the archive: nothing runs before a main, and nobody hands over.
struct DumpCalls final : JvmHostCalls {
  explicit DumpCalls(ClassDataDump* made) : dump(made) {}
  void BeforeMain() override {}
  void AtExit() override {}
  // The JVM gave up on making the archive: it is no archive, and class data stays off.
  JvmAbortAnswer AtAbort(const JvmAbort&) override {
    RefuseClassDataDump(dump);
    return kLetTheJvmEnd;
  }
  ChannelAnswer DeliverHandedOver(const std::string&, const std::vector<std::string>&) override {
    return ChannelAnswer{ChannelReply::kRefused, "the class-data maker takes no arguments"};
  }
  ClassDataDump* dump;
};

// The detached copy that makes the class-data archive from the class list a run left: it reads
// its own payload, finds the installation without changing it and holds it as a running copy
// does, and has the JVM make the archive with a start's class path and working directory.
// Nobody sees it: whatever happens, it says nothing and ends.
int MakeClassDataArchive() {
  EnterBackgroundMode();
  Launch launch;
  launch.modulePath = GetModulePath();
  launch.executable.Open(launch.modulePath);
  if (launch.executable.get() == nullptr || ReadPayload(launch.modulePath, launch.executable.get(), &launch.payload)) {
    return 1;
  }
  launch.settings = ReadPackedSettings(launch.executable.get(), launch.payload);
  launch.executable.Close();
  std::string dataDirectory;
  if (!FindInstallDirectory(launch.payload.applicationName.c_str(), launch.settings.localInstallRoot,
                            &launch.installDirectory, &dataDirectory) ||
      !LockInstallationShared(JoinPath(launch.installDirectory, kInstallationLockFile).c_str(), &launch.lock).empty() ||
      !ChangeDirectory(launch.installDirectory.c_str())) {
    return 1;
  }
  launch.jarFileName = launch.payload.applicationName + ".jar";
  Failure unreadable;
  JvmSetup setup = SetupFor(launch.settings, launch.installDirectory, launch.jarFileName, &unreadable);
  if (unreadable) return 0;  // the next start says what is wrong
  static ClassDataDump dump;
  dump = PlanClassDataDump(launch.settings, launch.installDirectory, setup.classPath, setup.javaHome,
                           setup.packedOptions);
  if (dump.options.empty()) return 0;
  setup.launcherOptions.insert(setup.launcherOptions.end(), dump.options.begin(), dump.options.end());
  launch.options = BuildJvmOptions(setup, CommandLine());
  const Target& target = HostTarget();
  launch.jvm.jvmLibrary = RuntimeFile(launch.installDirectory, target.jvmLibrary);
  launch.jvm.nativeLibraries = RuntimeFile(launch.installDirectory, target.nativeLibraries);
  launch.jvm.createOnly = true;
  KeepClassDataDumpAtExit(&dump);
  static DumpCalls calls(&dump);
  const JvmRun run = RunJvm(launch.jvm, &launch.options, CommandLine(), &calls);
  if (run.end != JvmEnd::kMainReturned) RefuseClassDataDump(&dump);
  KeepClassDataDump(&dump);
  return 0;
}

}  // namespace

int RunLauncher(bool consoleBuild) {
  // The uninstaller's helper copy, which deletes the uninstaller once it has ended.
  if (RemoveAfterExitIfAsked()) return 0;
  // The class-data maker has no console or terminal, and takes none of its starter's.
  if (StartedAgain(kClassDataMakerVariable)) return MakeClassDataArchive();
  AttachToParentConsole();
  Launch launch;
  launch.consoleBuild = consoleBuild;
  for (Step step : kSteps) {
    const StepEnd end = step(launch);
    if (end.done) return Finish(end.status == 0 ? 0 : EndStartBeforeMain(UpdateScopeOf(launch), end.status,
                                                                             &launch.guard, &launch.lock));
  }
  return Finish(0);
}
