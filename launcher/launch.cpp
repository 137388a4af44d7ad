// What the launch record gives the steps' files beyond its fields.
#include "install_location.h"
#include "launch.h"

UpdateScope UpdateScopeOf(const Launch& launch) {
  UpdateScope scope{launch.modulePath, launch.payload, launch.settings, launch.installDirectory, ""};
  std::string installDirectory;
  if (!launch.payload.applicationName.empty()) {
    // The search enters folders; the application's working directory stays as it was.
    const std::string current = GetCurrentDirectoryPath();
    FindInstallDirectory(launch.payload.applicationName.c_str(), launch.settings.localInstallRoot, &installDirectory,
                         &scope.dataDirectory);
    ChangeDirectory(current.c_str());
  }
  if (scope.installDirectory.empty()) scope.installDirectory = installDirectory;
  return scope;
}
