// The install directory: by default the data directory, the application's own directory
// under the per-user base directory; a line "InstallDir=" in its file "config" can name
// another existing directory.
#pragma once

#include <string>

#include "failure.h"

// Creates the data directory when it is missing and makes the install directory current.
// Gives the install directory's path, or what went wrong. A local root puts the data directory
// below the local (not roaming) per-user folder (Windows).
Failure SelectInstallDirectory(const char* applicationName, bool localRoot, std::string* installDirectory);

// The install directory an installation of the application has, and its data directory,
// without creating anything: false when there is none.
bool FindInstallDirectory(const char* applicationName, bool localRoot, std::string* installDirectory,
                          std::string* dataDirectory);

// The application's data directory (where its config is), whether it exists or not; empty when
// the system names no per-user folder.
std::string DataDirectoryPath(const char* applicationName, bool localRoot);

// Left in a directory that carton made, so that an uninstall removes it (when empty) and never
// a folder the user or another program had.
constexpr const char* kCreatedMark = "carton.created";
