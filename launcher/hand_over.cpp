// A single-instance application's two sides: a later start hands its arguments to the copy
// that runs (or waits its turn for the guard), and the running copy listens just before main
// and delivers what it is handed to the application's open handler.
#include <cstdio>

#include "launch.h"

namespace {

// How long a start waits for another copy to finish starting (a first install included);
// CARTON_GUARD_WAIT_MS sets another bound.
constexpr int kGuardWaitMilliseconds = 120000;

int GuardWaitMilliseconds() { return EnvironmentMilliseconds("CARTON_GUARD_WAIT_MS", kGuardWaitMilliseconds); }

// How long the running copy waits for its handler to take a later start's arguments (held
// until main returns, at most 10 s, then the call); the later start waits a little longer, so
// that it hears "busy" from a copy that runs rather than nothing.
constexpr int kHandlerWaitMilliseconds = 20000;
constexpr int kHandOverWaitMilliseconds = 30000;

// CARTON_HANDOVER_WAIT_MS sets another bound for a later start's wait.
int HandOverWaitMilliseconds() {
  return EnvironmentMilliseconds("CARTON_HANDOVER_WAIT_MS", kHandOverWaitMilliseconds);
}

bool ListensForLaterStarts(const Launch& launch) { return launch.settings.singleInstance && !IsCommandLineTool(); }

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

}  // namespace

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
