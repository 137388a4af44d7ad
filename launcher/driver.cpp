#include "driver.h"

#include <cstdio>
#include <cstring>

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
Failure PrepareInstallation(FILE* executable, const PayloadInfo& payload, int argumentCount, InstallationLock* lock,
                            std::string* installDirectory, std::string* jarFileName) {
  Failure failure = SelectInstallDirectory(payload.applicationName.c_str(), installDirectory);
  if (failure) return failure;
  return UpdateInstallation(executable, payload, argumentCount, *installDirectory, lock, jarFileName);
}

// What the JVM host's end means for the user: nothing more to say when main ran, else a
// failure of the kind that says what to do.
Failure FailureOf(const JvmRun& run) {
  switch (run.end) {
    case JvmEnd::kMainReturned:
    case JvmEnd::kExceptionEscaped:
      return Failure();
    case JvmEnd::kLibraryNotLoaded:
    case JvmEnd::kNoEntryPoint:
      return Fail(FailureKind::kRuntimeDamaged, run.message);
    case JvmEnd::kNotCreated:
      return Fail(FailureKind::kTypedOption, run.message);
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

// An installed JVM library that does not load (overwritten by a disk error, quarantined by a
// virus scanner) is evidence: the runtime is extracted from the executable again, once.
Failure RepairAfter(const JvmRun& run, const std::string& modulePath, const PayloadInfo& payload,
                    const std::string& installDirectory, InstallationLock* lock) {
  Trace("%s: extracting the runtime again", run.message.c_str());
  FILE* executable = OpenFile(modulePath.c_str(), "rb");
  Failure failure = executable == nullptr
                        ? SystemFailure("can't read " + modulePath + " to repair the runtime", errno)
                        : RepairRuntime(executable, payload, installDirectory, lock);
  if (executable != nullptr) std::fclose(executable);
  if (failure) failure.message = "can't repair " + payload.applicationName + ": " + failure.message;
  return failure;
}

}  // namespace

int RunLauncher() {
  AttachToParentConsole();
  const std::string modulePath = GetModulePath();

  FILE* executable = OpenFile(modulePath.c_str(), "rb");
  PayloadInfo payload;
  Failure failure = ReadPayload(modulePath, executable, &payload);
  if (failure) {
    if (executable != nullptr) std::fclose(executable);
    const std::size_t slash = modulePath.find_last_of(kPathSeparator);
    SetUserInterfaceTitle(slash != std::string::npos ? modulePath.substr(slash + 1) : modulePath);
    return Finish(ReportFailure(failure));
  }

  Trace("payload of %s: application %s, main class %s, version %d, jar %llu bytes, runtime %llu bytes",
        modulePath.c_str(), payload.applicationName.c_str(), payload.mainClassName.c_str(), payload.version,
        static_cast<unsigned long long>(payload.jarSize), static_cast<unsigned long long>(payload.runtimeSize));
  SetUserInterfaceTitle(payload.applicationName);
  InstanceGuard guard;
  std::string guardProblem;
  switch (AcquireInstanceGuard(payload.applicationName.c_str(), &guard, &guardProblem)) {
    case GuardResult::kTaken:
      Trace("single-instance guard %s: taken", payload.applicationName.c_str());
      break;
    case GuardResult::kHeld:
      Trace("single-instance guard %s: held by another copy", payload.applicationName.c_str());
      std::fclose(executable);
      std::fputs("alreadyRunning", stdout);
      return Finish(1);
    case GuardResult::kUnavailable:
      std::fclose(executable);
      return Finish(ReportFailure(Fail(FailureKind::kGuardUnavailable, "can't start " + payload.applicationName +
                                                                           ": " + guardProblem)));
  }
  if (ProgressTextWanted()) {
    std::fputs("starting ", stdout);
    std::fputs(payload.applicationName.c_str(), stdout);
  }

  CommandLine commandLine = SplitCommandLine();
  std::string installDirectory;
  std::string jarFileName;
  // Held until the process ends: no later start refreshes the files this copy runs from.
  InstallationLock installationLock;
  failure = PrepareInstallation(executable, payload, commandLine.count, &installationLock, &installDirectory,
                                &jarFileName);
  std::fclose(executable);
  if (failure) {
    failure.message = "can't install " + payload.applicationName + ": " + failure.message;
    return Finish(ReportFailure(failure));
  }

  SetLaunchExe(modulePath.c_str());
  JavaVMInitArgs initArgs = BuildJvmInitArgs(jarFileName.c_str(), commandLine, ReadPackedJavaOptions(installDirectory));
  JvmRun run = RunJvm(&initArgs, payload.mainClassName.c_str(), commandLine, &guard, installDirectory);
  if (RuntimeDoesNotLoad(run) && GetEnvironmentValue(kRepairedVariable) == nullptr) {
    failure = RepairAfter(run, modulePath, payload, installDirectory, &installationLock);
    if (failure) return Finish(ReportFailure(failure));
    run = RunJvm(&initArgs, payload.mainClassName.c_str(), commandLine, &guard, installDirectory);
  }
  failure = FailureOf(run);
  if (failure) return Finish(ReportFailure(failure));
  if (!run.exception.empty()) ShowErrorIfUnseen("The application ended with an error:\n\n" + run.exception);
  return Finish(run.status);
}
