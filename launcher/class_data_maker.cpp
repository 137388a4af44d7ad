// The class-data maker: a detached copy of the launcher that has the JVM make the application's
// class-data archive from the class list a run left, and ends.
#include "install_location.h"
#include "installation.h"
#include "launch.h"
#include "runtime_layout.h"

namespace {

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

}  // namespace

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
