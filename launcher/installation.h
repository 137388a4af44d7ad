// Installation and update of the application jar and the runtime directory "jre" in the
// install directory, every file named by its full path below it.
//
// A refresh marks the installation unfinished before it touches the old jar or runtime and
// clears the mark only when both new ones are complete, so a refresh that was stopped at any
// step is repeated by the next start. Every running copy holds the installation lock shared;
// a refresh needs it exclusively and never touches the files of a running copy.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "failure.h"
#include "payload.h"
#include "platform.h"

// Installs the jar and the runtime when the installation is missing, incomplete or
// unfinished, and, for a start without arguments, replaces both when the installed jar's
// version is lower than the payload's. Takes the installation lock, which the caller keeps
// until the process ends. Gives the jar's file name, or what failed.
// A refresh that cannot fit on the disk keeps a complete installation and says how much room
// it needs. *fallback says that the installation is another version than the payload's, kept
// because the refresh could not happen (no room, or a running copy): that version runs, with
// the settings it was installed with.
Failure UpdateInstallation(FILE* executable, const std::string& modulePath, const PayloadInfo& payload,
                           int argumentCount, const std::string& installDirectory, InstallationLock* lock,
                           std::string* jarFileName, bool* fallback);

// The main class of the version installed in the directory, as its refresh recorded it; empty
// for an installation made before it was recorded.
std::string ReadInstalledMainClass(const std::string& installDirectory, const std::string& applicationName);

// The file of the install directory that every running copy holds locked.
constexpr const char* kInstallationLockFile = "carton.lock";

enum class ProbeOutcome {
  kVersion,    // the installed jar's manifest gave its number
  kNoVersion,  // the jar, its manifest or its "Version" line is missing or damaged
  kUnknown,    // the probe could not read or write: no evidence either way
};

// The version of the installed jar. Leaves no manifest directory behind.
ProbeOutcome ReadInstalledVersion(const std::string& jarFileName, const std::string& installDirectory,
                                  int32_t* version);

// Replaces the jar and the runtime with the payload's: the old ones are moved aside, then
// removed, then the new ones written and unpacked. Gives what failed; a failed refresh leaves
// the installation marked unfinished, and *untouched says that the old jar and runtime are
// still in their places.
Failure RefreshInstallation(FILE* executable, const PayloadInfo& payload, const std::string& jarFileName,
                            const std::string& installDirectory, bool runtimePresent, bool jarPresent,
                            bool* untouched);

// Extracts the runtime (and the jar) from the executable again, for an installed runtime whose
// JVM library does not load. Takes the installation lock exclusively for the time, waiting a
// moment for a running copy to end.
Failure RepairRuntime(FILE* executable, const PayloadInfo& payload, const std::string& installDirectory,
                      InstallationLock* lock);

// The entries of the payload's runtime that the installed runtime lacks, holds at another size
// (a file deleted, or cut short by a full disk), as something else than a file or as a file this
// process may not read, the application's own folder aside; and the jar's file name when the
// installed jar is not the payload's. None when every file is there as packed. Reads the
// payload's directory and one stat a file: cheap at every start. A thorough look also takes a
// file written since it was unpacked (bytes changed in place) as damaged.
std::vector<std::string> FindDamagedRuntimeFiles(const std::string& modulePath, const PayloadInfo& payload,
                                                 const std::string& installDirectory, bool thorough = false);

// Extracts those entries (and the jar) from the executable again in place of what is installed,
// whatever that has become, under the unfinished mark and the exclusive lock (waiting a moment
// for a running copy): the files the process has loaded already are left alone.
Failure RestoreRuntimeFiles(FILE* executable, const PayloadInfo& payload, const std::string& installDirectory,
                            InstallationLock* lock, const std::vector<std::string>& entries);

// What an uninstall removed of an installation.
struct InstallationRemoval {
  bool complete = true;       // everything carton wrote is gone (but the running program's file)
  bool runningInside = false; // the running program is one of those files: it goes after it ends
  std::string runningFolder;  // the folder to remove after it, when carton made it; else empty
};

// Removes what carton wrote in the install directory for the application and nothing else:
// what its installation record names (the jar and the runtime for an installation made before
// records were kept, when carton's stamp shows it), its own further files, what refreshes left
// aside and class data. A name that another application's record in the folder still lists
// stays, and so do the shared files given while another application is installed there. A
// directory goes only when carton made it and it is empty afterwards; the data directory
// (where "config" lives) follows the same rule. The running program's own file stays.
InstallationRemoval RemoveInstallation(const std::string& installDirectory, const std::string& dataDirectory,
                                       const std::string& applicationName, const std::vector<std::string>& ownFiles,
                                       const std::vector<std::string>& sharedFiles, const std::string& runningProgram);
