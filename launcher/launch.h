// One start of the launcher, shared by the files of its steps: the start's state, which its
// steps fill in turn, and what they give each other. Only the launcher's own files read it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "class_data.h"
#include "failure.h"
#include "java_settings.h"
#include "jvmhost.h"
#include "packed_settings.h"
#include "payload.h"
#include "payload_copy.h"
#include "platform.h"
#include "update.h"

// Set in the environment of a launcher started again after it repaired its runtime, so that a
// runtime that still cannot start is reported instead of repaired once more.
constexpr const char* kRepairedVariable = "CARTON_REPAIRED";
// Set in the environment of a launcher started again because the JVM refused an option of a
// config file: that start leaves the options of both files out.
constexpr const char* kWithoutConfigVariable = "CARTON_WITHOUT_CONFIG_OPTIONS";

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
inline StepEnd EndWith(int status) { return StepEnd{true, status}; }
inline StepEnd EndWith(const Failure& failure) { return EndWith(ReportFailure(failure)); }

// ---- what the steps' files give each other ------------------------------------------------------

// What an update of this start reads and writes: its executable, payload, settings and folders.
UpdateScope UpdateScopeOf(const Launch& launch);
// What the JVM is given besides the typed options. An application that keeps the directory it
// was started from is given its class path and runtime home as full paths.
JvmSetup SetupFor(const PackedSettings& settings, const std::string& installDirectory, const std::string& jarFileName,
                  Failure* failure);

// ---- the steps of hand_over.cpp, jvm_run.cpp and class_data_maker.cpp -------------------------

// A copy runs already: it gets the arguments, and this start ends.
StepEnd HandToRunningCopy(Launch& launch);
// The single-instance guard, waited for while another copy starts.
StepEnd TakeTheGuard(Launch& launch);
// A runtime file or the jar damaged since it was installed comes back before the JVM loads.
StepEnd CheckTheRuntime(Launch& launch);
// The JVM's options and class data, and what the JVM host does around the JVM.
StepEnd PlanTheJvm(Launch& launch);
// Runs the JVM, mending and starting again what can be mended.
StepEnd RunAndRepair(Launch& launch);
// The detached copy that makes the class-data archive; its exit status.
int MakeClassDataArchive();
