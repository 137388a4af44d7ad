// The JVM of a start: its runtime checked, its options and class data planned, and its run,
// with the mends of a runtime that does not load or a JVM that refuses to be created, and what
// the launcher does at the JVM's turning points (Launch's JvmHostCalls).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "extractor.h"
#include "install_location.h"
#include "installation.h"
#include "launch.h"
#include "runtime_layout.h"

namespace {

// A splash image is a picture, not a payload of its own.
constexpr std::size_t kSplashImageLimit = 16 * 1024 * 1024;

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

}  // namespace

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

namespace {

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

}  // namespace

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
