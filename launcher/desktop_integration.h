// A Windows application users can find, open files with and remove, as chosen at pack time: a
// Start-menu shortcut, an entry in the list of installed programs whose command removes the
// installation (through a small uninstaller kept in the install directory, so that it works
// wherever the executable went), and file associations. Per user, no administrator rights;
// what cannot be written is traced and never stops the application.
#pragma once

#include <string>

#include "failure.h"

struct PackedSettings;
struct PayloadInfo;

// The application asks for any of it.
bool WantsDesktopIntegration(const PackedSettings& settings);

// After an installation completes, or when the executable is started from another place or in
// another version: every shortcut, entry and association made (again) for this executable.
void IntegrateWithDesktop(const PackedSettings& settings, const PayloadInfo& payload, const std::string& modulePath,
                          const std::string& installDirectory);

// The id of the application's Linux desktop entry: the packed one, else derived from the name.
std::string DesktopEntryId(const PackedSettings& settings, const PayloadInfo& payload);
// The application answers ---uninstall: packed with an uninstall entry (Windows), or with a
// desktop entry (natively, where no list of installed programs exists).
bool AnswersUninstall(const PackedSettings& settings);

// The reserved sole arguments of an application packed with an uninstall entry.
constexpr const char* kUninstallArgument = "---uninstall";
constexpr const char* kQuietUninstallArgument = "---uninstall-quiet";

// Removes the installation, the shortcut, the associations and the entry, after asking (unless
// quiet), and refuses while a copy runs. Gives the process's status.
int RunUninstall(const PackedSettings& settings, const PayloadInfo& payload, const std::string& modulePath,
                 bool quiet);
