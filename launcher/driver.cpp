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

constexpr std::size_t kModulePathSize = 1000;

// The launcher's messages must come before the application's in a redirected stream.
int Finish(int status) {
  std::fflush(stdout);
  return status;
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

}  // namespace

int RunLauncher() {
  AttachToParentConsole();
  char modulePath[kModulePathSize];
  GetModulePath(modulePath, sizeof modulePath);

  FILE* executable = OpenFile(modulePath, "rb");
  PayloadInfo payload;
  const std::string problem = ReadPayloadHeader(executable, &payload);
  if (!problem.empty()) {
    Trace("payload of %s: %s", modulePath, problem.c_str());
    if (executable != nullptr) std::fclose(executable);
    const char* slash = std::strrchr(modulePath, kPathSeparator);
    SetUserInterfaceTitle(slash != nullptr ? slash + 1 : modulePath);
    return Finish(ReportFailure(
        Fail(FailureKind::kDamagedDownload, std::string(modulePath) + " holds no valid application: " + problem)));
  }

  Trace("payload of %s: application %s, main class %s, version %d, jar %llu bytes, runtime %llu bytes", modulePath,
        payload.applicationName.c_str(), payload.mainClassName.c_str(), payload.version,
        static_cast<unsigned long long>(payload.jarSize), static_cast<unsigned long long>(payload.runtimeSize));
  InstanceGuard guard;
  if (!AcquireInstanceGuard(payload.applicationName.c_str(), &guard)) {
    Trace("single-instance guard %s: held by another copy", payload.applicationName.c_str());
    std::fclose(executable);
    std::fputs("alreadyRunning", stdout);
    return Finish(1);
  }
  Trace("single-instance guard %s: taken", payload.applicationName.c_str());
  SetUserInterfaceTitle(payload.applicationName);
  if (ProgressTextWanted()) {
    std::fputs("starting ", stdout);
    std::fputs(payload.applicationName.c_str(), stdout);
  }

  CommandLine commandLine = SplitCommandLine();
  std::string installDirectory;
  std::string jarFileName;
  // Held until the process ends: no later start refreshes the files this copy runs from.
  InstallationLock installationLock;
  Failure failure = PrepareInstallation(executable, payload, commandLine.count, &installationLock, &installDirectory,
                                        &jarFileName);
  std::fclose(executable);
  if (failure) {
    failure.message = "can't install " + payload.applicationName + ": " + failure.message;
    return Finish(ReportFailure(failure));
  }

  SetLaunchExe(modulePath);
  JavaVMInitArgs initArgs = BuildJvmInitArgs(jarFileName.c_str(), commandLine, ReadPackedJavaOptions(installDirectory));
  const JvmRun run = RunJvm(&initArgs, payload.mainClassName.c_str(), commandLine, &guard, installDirectory);
  failure = FailureOf(run);
  if (failure) return Finish(ReportFailure(failure));
  if (!run.exception.empty()) ShowErrorIfUnseen("The application ended with an error:\n\n" + run.exception);
  return Finish(run.status);
}
