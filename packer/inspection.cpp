// --inspect: what a packed application holds, read as the launcher reads it: the payload, the
// jars on the class path, the runtime's modules, the packed JVM options and choices, and for a
// Windows executable its identity, icon sizes, build and signature.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pack_steps.h"
#include "packed_settings.h"
#include "payload.h"
#include "platform.h"

namespace {

// One entry of an archive inside the packed file (the jar or the runtime), found by name
// without regard to case; empty when it is not there.
std::string PayloadEntry(const std::string& path, const PayloadInfo& info, PayloadArchive archive,
                         const std::string& entry) {
  ArchiveSlice slice;
  std::string data;
  if (unzFile opened = OpenPayloadArchive(path, info, archive, &slice)) {
    if (unzLocateFile(opened, entry.c_str(), 2) == UNZ_OK && unzOpenCurrentFile(opened) == UNZ_OK) {
      char buffer[65536];
      int count;
      while ((count = unzReadCurrentFile(opened, buffer, sizeof buffer)) > 0 && data.size() < (16u << 20)) {
        data.append(buffer, static_cast<std::size_t>(count));
      }
      unzCloseCurrentFile(opened);
    }
    unzClose(opened);
  }
  return data;
}

std::string ReleaseModules(const std::string& release) {
  const std::size_t at = release.find("MODULES=\"");
  if (at == std::string::npos) return "";
  const std::size_t end = release.find('"', at + 9);
  return end == std::string::npos ? "" : release.substr(at + 9, end - at - 9);
}

void Row(const char* key, const std::string& value) {
  if (!value.empty()) std::printf("%s: %s\n", key, value.c_str());
}

}  // namespace

int InspectPacked(const std::string& path) {
  FILE* file = OpenFile(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "carton-pack: can't open %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  PayloadInfo info;
  const std::string problem = ReadPayloadHeader(file, &info);
  std::fclose(file);
  if (!problem.empty()) {
    std::fprintf(stderr, "carton-pack: %s holds no valid application: %s\n", path.c_str(), problem.c_str());
    return 1;
  }
  std::printf("name: %s\nmain class: %s\nversion: %d\njar bytes: %llu\nruntime bytes: %llu\n",
              info.applicationName.c_str(), info.mainClassName.c_str(), info.version,
              static_cast<unsigned long long>(info.jarSize), static_cast<unsigned long long>(info.runtimeSize));

  const std::vector<std::string> manifest = SplitLines(PayloadEntry(path, info, PayloadArchive::kJar,
                                                                    "META-INF/MANIFEST.MF"));
  Row("class path", MainAttribute(manifest, "Class-Path"));
  Row("runtime modules", ReleaseModules(PayloadEntry(path, info, PayloadArchive::kRuntime, "jre/release")));
  std::string options = PayloadEntry(path, info, PayloadArchive::kRuntime, kJavaOptionsEntry);
  while (!options.empty() && options.back() == '\n') options.pop_back();
  for (char& c : options) {
    if (c == '\n') c = ' ';
  }
  Row("java options", options);

  const PackedSettings settings = ReadPackedSettings(path, info);
  std::printf("working directory: %s\n", settings.keepLaunchDirectory ? "launch (where the user starts it)"
                                                                       : "install (the install directory)");
  Row("splash image", settings.splashImage);
  Row("launcher agent", settings.launcherAgent);
  if (settings.applicationFiles) Row("application files", "jre/app (the property carton.app.dir)");
  std::printf("application class data: %s\n", settings.applicationClassData ? "yes" : "no");
  if (settings.commandLineTool) Row("command-line tool", "yes (standard output is the tool's alone)");
  for (const std::string& argument : settings.applicationArguments) Row("application argument", argument);

  WindowsFacts windows;
  if (ReadWindowsFacts(path, &windows)) {
    std::printf("build: %s\n", windows.subsystem == 3 ? "console" : "GUI");
    std::printf("signed: %s\n", windows.isSigned ? "yes" : "no");
    Row("signature digest", windows.digestCheck);
    for (const auto& item : windows.strings) std::printf("%s: %s\n", item.first.c_str(), item.second.c_str());
    std::string sizes;
    for (int size : windows.iconSizes) sizes += (sizes.empty() ? "" : ", ") + std::to_string(size);
    Row("icon sizes", sizes);
    Row("manifest identity", windows.manifestIdentity);
    std::printf("install root: %s\n", settings.localInstallRoot ? "local (%LOCALAPPDATA%)" : "roaming (%APPDATA%)");
    if (settings.startMenu) {
      Row("start menu", settings.startMenuFolder.empty() ? "yes" : "yes, in the folder " + settings.startMenuFolder);
    }
    if (settings.uninstallEntry) Row("uninstall entry", "yes");
    Row("publisher", settings.publisher);
    if (settings.uninstaller) Row("uninstaller", "yes (it only removes an installation of the application)");
    std::string associations;
    for (const auto& association : settings.fileAssociations) {
      associations += (associations.empty() ? "." : ", .") + association.first +
                      (association.second.empty() ? "" : " (" + association.second + ")");
    }
    // Offered under "Open with"; the default only for an extension no program has.
    Row("file associations", associations);
  }
  return 0;
}
