// What carton keeps of what it wrote into an install directory: one record per application,
// "carton.<name>.installed", one name a line. A folder may hold the installations of several
// applications, and the user's own files beside them: a name is carton's to replace or remove
// only when a record lists it, or when it is one of carton's own fixed names. The uninstall side
// (RemoveInstallation of installation.h) lives beside the records it reads.
#pragma once

#include <string>
#include <vector>

#include "failure.h"

// carton's own fixed names in an install directory. The runtime archive's copy while a refresh
// unpacks it (an older carton named it "jre.zip"), the mark of a refresh not finished, the stamp
// of the installed version, and what a refresh moves the old runtime and jar aside to (these
// names, or one of them followed by a digit from 1 to 9).
constexpr const char* kRuntimeArchiveCopy = "carton.runtime.zip";
constexpr const char* kOldRuntimeArchiveCopy = "jre.zip";
constexpr const char* kUnfinishedMarkName = "carton.unfinished";
constexpr const char* kUnfinishedMarkText =
    "a refresh of this installation has not finished; it unpacks carton.runtime.zip\n";
// What an older carton wrote into the mark: its runtime archive's copy was "jre.zip".
constexpr const char* kOldUnfinishedMarkText = "a refresh of this installation has not finished\n";
constexpr const char* kVersionStampName = "carton.version";
constexpr const char* kRuntimeAside = "carton.old-runtime";
constexpr const char* kJarAside = "carton.old-jar";

// The installed version's main class and its jar's fingerprint, one a line.
std::string MainClassFileName(const std::string& applicationName);
// One of the names a refresh moves the old runtime or jar aside to.
bool IsAsideName(const std::string& name);
// The class-data files the launcher and the JVM write.
bool IsOwnClassDataFile(const std::string& name);
// A "jre.zip" that an older carton left when a refresh stopped.
bool OldRuntimeArchiveIsOurs(const std::string& installDirectory, const std::string& applicationName,
                             const std::string& jarFileName);

// The record an older carton kept for whichever application was installed last.
constexpr const char* kSharedInstallRecord = "carton.installed";

// The record of one application's installation.
std::string InstallRecordName(const std::string& applicationName);

// What the records of a folder say, for one application.
struct RecordedNames {
  std::vector<std::string> own;     // what this application's installation wrote
  std::vector<std::string> others;  // what the other applications' records list
  bool ownRecord = false;           // own comes from a record (this application's, or the shared one naming its jar)
  bool sharedRecordIsOwn = false;   // the shared record of an older carton is this application's
  bool otherRecords = false;        // another application's installation is in the folder
};

// Reads the records of the folder. An installation made before records were kept (no record,
// but carton's version stamp or its unfinished mark) owns the jar and the runtime directory.
RecordedNames ReadRecordedNames(const std::string& installDirectory, const std::string& applicationName,
                                const std::string& jarFileName);

bool Lists(const std::vector<std::string>& names, const std::string& name);

// The first of the names that exists in the folder and that no record gives to carton; empty
// when nothing is in the way.
std::string FindNameInTheWay(const std::string& installDirectory, const RecordedNames& recorded,
                             const std::vector<std::string>& names);

// One sentence for the user: the folder holds a file that carton did not write, so nothing
// is installed there.
Failure InTheWay(const std::string& installDirectory, const std::string& name);

// Writes this application's record; the shared record of an older carton goes once it is
// superseded (it named this application's files only).
bool WriteInstallRecord(const std::string& installDirectory, const std::string& applicationName,
                        const std::vector<std::string>& names);

// A record's names, one a line; only plain names of the folder itself.
std::vector<std::string> ReadRecordFile(const std::string& path);
