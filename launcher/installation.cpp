#include "installation.h"

#include "extractor.h"
#include "manifest_version.h"
#include "platform.h"
#include "tree_removal.h"

namespace {

constexpr const char* kRuntimeDirectory = "jre";
constexpr const char* kRuntimeArchive = "jre.zip";
constexpr const char* kManifestEntry = "META-INF/MANIFEST.MF";
constexpr const char* kManifestDirectory = "META-INF";

std::string InInstallDirectory(const std::string& installDirectory, const std::string& name) {
  return installDirectory + kPathSeparator + name;
}

}  // namespace

bool ReadInstalledVersion(const std::string& jarFileName, const std::string& installDirectory, int32_t* version) {
  const char* request[] = {"miniunz", jarFileName.c_str(), kManifestEntry};
  RunExtractor(3, request);

  bool found = false;
  if (FILE* manifest = std::fopen(kManifestEntry, "rb")) {
    std::string line;
    while (ReadTextLine(manifest, &line)) {
      if (!IsVersionLine(line)) continue;
      found = ParseVersionNumber(line, version);
      break;
    }
    std::fclose(manifest);
  }
  RemoveDirectoryTree(InInstallDirectory(installDirectory, kManifestDirectory).c_str());
  return found;
}

std::string RefreshInstallation(FILE* executable, const PayloadInfo& payload, const std::string& jarFileName,
                                const std::string& installDirectory, bool runtimePresent, bool jarPresent) {
  if (runtimePresent) RemoveDirectoryTree(InInstallDirectory(installDirectory, kRuntimeDirectory).c_str());
  if (jarPresent) DeleteFilePath(InInstallDirectory(installDirectory, jarFileName).c_str());

  std::string problem = WritePayloadFile(executable, payload, PayloadArchive::kJar, jarFileName.c_str());
  if (problem.empty()) problem = WritePayloadFile(executable, payload, PayloadArchive::kRuntime, kRuntimeArchive);
  if (!problem.empty()) return problem;

  const char* request[] = {"miniunz", kRuntimeArchive};
  if (RunExtractor(2, request) != 0) {
    // "jre.zip" stays: the next start sees the unfinished refresh and does it again.
    return "the runtime could not be unpacked completely";
  }
  DeleteFilePath(InInstallDirectory(installDirectory, kRuntimeArchive).c_str());
  return "";
}

std::string UpdateInstallation(FILE* executable, const PayloadInfo& payload, int argumentCount,
                               const std::string& installDirectory, std::string* jarFileName) {
  *jarFileName = payload.applicationName + ".jar";
  const bool runtimePresent = PathExists(kRuntimeDirectory);
  const bool jarPresent = PathExists(jarFileName->c_str());
  // A runtime archive still in place means the last refresh never finished.
  bool refresh = !runtimePresent || !jarPresent || PathExists(kRuntimeArchive);

  if (!refresh && argumentCount <= 1) {
    // A "META-INF" left by an interrupted probe would make the extractor ask before it
    // replaces the manifest, and a start without a console has nobody to answer.
    if (PathExists(kManifestDirectory)) {
      RemoveDirectoryTree(InInstallDirectory(installDirectory, kManifestDirectory).c_str());
    }
    int32_t installed = 0;
    // No readable number: the installed jar cannot be trusted, so it is replaced.
    refresh = !ReadInstalledVersion(*jarFileName, installDirectory, &installed) || installed < payload.version;
  }
  if (!refresh) return "";
  return RefreshInstallation(executable, payload, *jarFileName, installDirectory, runtimePresent, jarPresent);
}
