#include "driver.h"

#include <cstdio>
#include <cstring>

#include "install_location.h"
#include "installation.h"
#include "jvmhost.h"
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
// runtime there. Gives the jar's file name; the result is empty, or what went wrong.
std::string PrepareInstallation(FILE* executable, const PayloadInfo& payload, int argumentCount,
                                InstallationLock* lock, std::string* jarFileName) {
  std::string installDirectory;
  std::string problem = SelectInstallDirectory(payload.applicationName.c_str(), &installDirectory);
  if (!problem.empty()) return problem;
  return UpdateInstallation(executable, payload, argumentCount, installDirectory, lock, jarFileName);
}

// What to do about a failure before the application runs, for the message box of a launcher
// started without a console.
std::string WithAdvice(const std::string& message, const std::string& advice) {
  return message + "\n\n" + advice;
}

}  // namespace

int RunLauncher() {
  AttachToParentConsole();
  char modulePath[kModulePathSize];
  GetModulePath(modulePath, sizeof modulePath);

  FILE* executable = OpenFile(modulePath, "rb");
  PayloadInfo payload;
  std::string problem = ReadPayloadHeader(executable, &payload);
  if (!problem.empty()) {
    Trace("payload of %s: %s", modulePath, problem.c_str());
    if (executable != nullptr) std::fclose(executable);
    const std::string message = std::string(modulePath) + " holds no valid application: " + problem;
    std::printf("%s\n", message.c_str());
    const char* slash = std::strrchr(modulePath, kPathSeparator);
    SetUserInterfaceTitle(slash != nullptr ? slash + 1 : modulePath);
    ShowErrorIfUnseen(WithAdvice(message, "The file is incomplete or damaged: download the application again."));
    return Finish(1);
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
  std::fputs("starting ", stdout);
  std::fputs(payload.applicationName.c_str(), stdout);

  CommandLine commandLine = SplitCommandLine();
  std::string jarFileName;
  // Held until the process ends: no later start refreshes the files this copy runs from.
  InstallationLock installationLock;
  problem = PrepareInstallation(executable, payload, commandLine.count, &installationLock, &jarFileName);
  std::fclose(executable);
  if (!problem.empty()) {
    const std::string message = "can't install " + payload.applicationName + ": " + problem;
    std::printf("%s\n", message.c_str());
    const bool running = problem.compare(0, 5, "close") == 0;  // the message says what to do
    ShowErrorIfUnseen(running ? message
                              : WithAdvice(message, "Check that your user profile has free space and may be written "
                                                    "to, then start the application again."));
    return Finish(1);
  }

  SetLaunchExe(modulePath);
  JavaVMInitArgs initArgs = BuildJvmInitArgs(jarFileName.c_str(), commandLine, ReadPackedJavaOptions());
  return Finish(RunJvm(&initArgs, payload.mainClassName.c_str(), commandLine, &guard));
}
