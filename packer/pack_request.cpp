// What a request asks, checked: the options that go together, the texts that must hold no
// control character, the places below jre/app/ and of the output, and the packed settings it
// makes (the settings' own options by the settings table, the rest worked out here).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "names.h"
#include "pack_steps.h"
#include "packed_settings.h"
#include "platform.h"

namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

// Options that go together, and none missing: a usage error.
std::string CheckRequest(const PackRequest& request) {
  if (request.jar.empty() || (request.runtime.empty() && request.jdk.empty()) || !request.nameGiven ||
      request.output.empty()) {
    return "--jar, --runtime or --jdk, --name and --output are required";
  }
  if (!request.runtime.empty() && !request.jdk.empty()) return "give --runtime or --jdk, not both";
  if ((!request.modules.empty() || !request.addModules.empty()) && request.jdk.empty()) {
    return "--modules and --add-modules go with --jdk";
  }
  if (!request.target.empty() && TargetNamed(request.target) == nullptr) {
    return "--target takes native or windows, not " + request.target;
  }
  return "";
}


// A place below jre/app/: relative, forward slashes, no part that leaves it or Windows refuses.
std::string CheckDestination(const std::string& destination) {
  if (destination.empty()) return "the destination is empty";
  if (destination[0] == '/' || destination.find('\\') != std::string::npos || destination.find(':') != std::string::npos) {
    return "the destination is a path below jre/app/, written with /";
  }
  for (const std::string& part : SplitWords(destination, "/")) {
    if (part == "." || part == "..") return "the destination may not name . or ..";
  }
  return WindowsNameProblem(destination);
}

// Text that becomes a settings line, a resource string or a registry value holds no control
// character: a line break would smuggle in a line of its own.
std::string CheckTextOptions(const PackRequest& request) {
  std::vector<std::pair<const char*, const std::string*>> texts = {
      {"--name", &request.name},           {"--main-class", &request.mainClass},
      {"--product-name", &request.productName}, {"--company", &request.company},
      {"--description", &request.description},  {"--copyright", &request.copyright},
      {"--file-version", &request.fileVersion}, {"--start-menu-folder", &request.startMenuFolder},
      {"--version", &request.version},     {"--modules", &request.modules},
      {"--add-modules", &request.addModules}};
  for (const std::string& option : request.javaOptions) texts.emplace_back("--java-option", &option);
  for (const std::string& association : request.fileAssociations) texts.emplace_back("--file-association", &association);
  for (const std::string& scheme : request.urlSchemes) texts.emplace_back("--url-scheme", &scheme);
  texts.emplace_back("--app-id", &request.appId);
  for (const std::string& category : request.categories) texts.emplace_back("--category", &category);
  // A setting's text becomes a line of the settings (a word or a rule its check refuses whole).
  for (const SettingField& field : PackedSettingFields()) {
    const auto given = request.settingOptions.find(field.key);
    const bool text = field.option.kind != OptionKind::kFlag && (field.option.check == nullptr || field.option.text);
    if (given == request.settingOptions.end() || !text) continue;
    for (const std::string& value : given->second) texts.emplace_back(field.option.name, &value);
  }
  for (const std::string& folder : request.addDirs) texts.emplace_back("--add-dir", &folder);
  for (const auto& text : texts) {
    for (unsigned char c : *text.second) {
      if (c < 0x20 || c == 0x7F) return std::string(text.first) + " cannot hold a line break or another control character";
    }
  }
  return "";
}

// The output must be writable where it goes, before anything slow runs.
std::string CheckOutputPlace(const std::string& output) {
  if (IsDirectoryPath(output.c_str())) return "the output " + output + " is a folder";
  const std::string folder = DirectoryOf(output);
  if (!IsDirectoryPath(folder.c_str())) return "can't write " + output + ": the folder " + folder + " does not exist";
  // A new file of a name nobody can guess, never one a link at a known name leads to.
  std::string probe;
  FILE* file = CreateUniqueFile(output + ".carton-pack-", &probe);
  if (file == nullptr) return "can't write " + output + ": " + SystemErrorText(errno);
  std::fclose(file);
  DeleteFilePath(probe.c_str());
  return "";
}

namespace {

// What a setting's option was given, by the setting's key; none when it was not given.
const std::vector<std::string>* GivenValues(const PackRequest& request, const char* key) {
  const auto given = request.settingOptions.find(key);
  return given == request.settingOptions.end() ? nullptr : &given->second;
}

// A second start hands its arguments to a running copy, which needs a window to have one.
std::string CheckSingleInstance(const PackRequest& request, PackedSettings* settings) {
  if (!settings->openHandler.empty() && !settings->singleInstance) return "--open-handler goes with --single-instance";
  if (settings->singleInstance && request.console) {
    return "--single-instance is for applications with windows: a command-line tool runs once per start";
  }
  return "";
}

// The checks of settings that several options make, each run just before the check of the
// setting named, so that a request with two faults is told of the one it always was.
struct JointCheck {
  const char* before;
  std::string (*check)(const PackRequest& request, PackedSettings* settings);
};
const JointCheck kJointChecks[] = {
    {"open-handler", CheckSingleInstance},
    {"update-check", UpdateSettingsFor},
};

// The settings' own options: each value read as its line is, then checked in the table's order.
std::string TakeSettingOptions(const PackRequest& request, PackedSettings* settings) {
  for (const SettingField& field : PackedSettingFields()) {
    if (const std::vector<std::string>* values = GivenValues(request, field.key)) {
      for (const std::string& value : *values) field.read(settings, value);
    }
  }
  for (const SettingField& field : PackedSettingFields()) {
    for (const JointCheck& joint : kJointChecks) {
      const std::string problem = std::strcmp(joint.before, field.key) == 0 ? joint.check(request, settings) : "";
      if (!problem.empty()) return problem;
    }
    const std::vector<std::string>* values = GivenValues(request, field.key);
    if (values == nullptr || field.option.check == nullptr) continue;
    for (const std::string& value : *values) {
      const std::string problem = field.option.check(value);
      if (!problem.empty()) return problem;
    }
  }
  return "";
}

}  // namespace

// The pack-time choices the launcher reads from the runtime archive.
std::string SettingsFor(const PackRequest& request, const ManifestRequests& asked, const Target& target,
                        PackedSettings* settings, std::vector<std::string>* notes) {
  settings->launcherAgent = asked.launcherAgent;
  settings->splashImage = asked.splashImage;
  settings->applicationFiles = !request.addDirs.empty() || !request.addFiles.empty();
  settings->commandLineTool = request.console;
  const std::string problem = TakeSettingOptions(request, settings);
  if (!problem.empty()) return problem;
  if (!request.installRoot.empty() && request.installRoot != "local" && request.installRoot != "roaming") {
    return "--install-root takes local or roaming, not " + request.installRoot;
  }
  std::vector<std::string> schemes;
  const std::string schemeProblem = CheckUrlSchemes(request.urlSchemes, &schemes);
  if (!schemeProblem.empty()) return schemeProblem;
  const std::string desktopProblem = CheckDesktopEntry(request, &settings->categories);
  if (!desktopProblem.empty()) return desktopProblem;
  settings->appId = request.appId;
  const bool windowsOnly = !request.startMenuFolder.empty() || request.uninstallEntry || !request.installRoot.empty();
  if (target.system != TargetSystem::kWindows) {
    if (windowsOnly) {
      notes->push_back("--start-menu-folder, --uninstall-entry and --install-root are for a Windows launcher: this "
                       "application installs as every native one does");
    }
    settings->startMenu = request.startMenu || !request.startMenuFolder.empty();
    settings->urlSchemes = schemes;
    return CheckAssociations(request, settings);
  }
  settings->localInstallRoot = request.installRoot == "local";
  settings->startMenu = request.startMenu || !request.startMenuFolder.empty();
  settings->startMenuFolder = request.startMenuFolder;
  if (settings->startMenuFolder.find_first_of("<>:\"/\\|?*") != std::string::npos) {
    return "--start-menu-folder takes a folder name, not a path: " + settings->startMenuFolder;
  }
  settings->uninstallEntry = request.uninstallEntry;
  settings->urlSchemes = schemes;
  settings->publisher = request.company;
  if (!settings->startMenuFolder.empty()) {
    const std::string nameProblem = WindowsNameProblem(settings->startMenuFolder);
    if (!nameProblem.empty()) return "--start-menu-folder " + settings->startMenuFolder + ": " + nameProblem;
  }
  return CheckAssociations(request, settings);
}
