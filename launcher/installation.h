// Installation and update of the application jar and the runtime directory "jre" in the
// install directory, which is the current directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "payload.h"

// Installs the jar and the runtime when one is missing or a refresh was left unfinished,
// and, for a start without arguments, replaces both when the installed jar's version is
// lower than the payload's. Gives the jar's file name; the result is empty, or what failed.
std::string UpdateInstallation(FILE* executable, const PayloadInfo& payload, int argumentCount,
                               const std::string& installDirectory, std::string* jarFileName);

// The version of the installed jar (false when its manifest yields none). Leaves no
// "META-INF" behind.
bool ReadInstalledVersion(const std::string& jarFileName, const std::string& installDirectory, int32_t* version);

// Replaces the jar and the runtime with the payload's. Gives what failed, or empty.
std::string RefreshInstallation(FILE* executable, const PayloadInfo& payload, const std::string& jarFileName,
                                const std::string& installDirectory, bool runtimePresent, bool jarPresent);
