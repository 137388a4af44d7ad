// What the installation's files share (installation.cpp decides and refreshes,
// installation_refresh.cpp moves the old files aside and writes the new ones,
// installation_repair.cpp finds and restores damaged runtime files, installation_files.cpp holds
// what all three use). Only they read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extractor.h"
#include "failure.h"
#include "installation_record.h"
#include "payload.h"
#include "platform.h"
#include "runtime_layout.h"

constexpr const char* kRuntimeDirectory = kRuntimeFolder;
constexpr const char* kRuntimeArchive = kRuntimeArchiveCopy;
constexpr const char* kUnfinishedMark = kUnfinishedMarkName;
constexpr const char* kLockFile = kInstallationLockFile;
constexpr const char* kVersionStamp = kVersionStampName;

// What the install directory holds, measured once before the decision.
struct InstalledState {
  bool runtimePresent = false;
  bool jarPresent = false;
  bool jvmLibraryPresent = false;
  bool unfinished = false;  // the mark, or a runtime archive that was never unpacked
  bool Complete() const { return runtimePresent && jarPresent && jvmLibraryPresent && !unfinished; }
};

InstalledState MeasureInstallation(const std::string& installDirectory, const std::string& applicationName,
                                   const std::string& jarFileName);

// An extraction of the runtime that stopped: the archive in the payload is damaged, or the
// disk refused what was written.
Failure UnpackingFailure(const ExtractionOutcome& unpacked);

bool WriteUnfinishedMark(const std::string& installDirectory);
void WriteVersionStamp(const std::string& installDirectory, int32_t version);

// Exclusive, waiting a few seconds for a running copy to end: an application that restarts
// itself after placing a newer executable starts the new one, then exits.
LockUpgrade UpgradeWaiting(InstallationLock* lock, const std::string& applicationName);

// The files of the payload's runtime with their sizes, from its directory: no entry is read.
struct RuntimeEntry {
  std::string name;
  uint64_t size = 0;
  uint32_t dosDate = 0;
};
std::vector<RuntimeEntry> ListRuntimeEntries(const std::string& modulePath, const PayloadInfo& payload);

// The installed version's main class and the fingerprint its jar had when it was written: one
// stat at every start tells a jar that was written since.
void RecordInstalledJar(const std::string& installDirectory, const PayloadInfo& payload);
