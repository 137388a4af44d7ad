// The launch sequence: its steps in the order they run, from the launcher's own file to the
// running application. The steps of the single instance, of the JVM and of the class-data maker
// have files of their own (hand_over.cpp, jvm_run.cpp, class_data_maker.cpp).
#include "driver.h"

#include <cstdio>
#include <cstring>

#include "desktop_integration.h"
#include "diagnose.h"
#include "install_location.h"
#include "installation.h"
#include "launch.h"
#include "runtime_layout.h"

namespace {

// The installed settings are a few lines.
constexpr uint64_t kInstalledSettingsLimit = 64 * 1024;

// The launcher's messages must come before the application's in a redirected stream.
int Finish(int status) {
  std::fflush(stdout);
  return status;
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

using Step = StepEnd (*)(Launch&);
constexpr Step kSteps[] = {
    ReadThePayload, AnswerDiagnose, AnswerUninstall, AnswerUpdate, HandToRunningCopy, TakeTheGuard,
    SwapInUpdate,   InstallOrRefresh, IntegrateWithTheDesktop, CheckTheRuntime, PlanTheJvm, RunAndRepair,
};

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
