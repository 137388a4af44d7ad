// The support report: what a user sends when the application does not start, written on
// request ("app ---diagnose") without changing the installation, and the small log of failed
// starts that the launcher keeps for it.
#pragma once

#include <string>

struct PayloadInfo;
struct PackedSettings;

constexpr const char* kDiagnoseArgument = "---diagnose";

// The failed starts, in the install directory: bounded, the older half kept under ".1".
constexpr const char* kFailedStartsLog = "carton.failures.log";

// From now on, a failed start of this run is appended to the log in this install directory.
void KeepFailedStartsIn(const std::string& installDirectory);
// Appends one failed start to the log, when a directory was given.
void RecordFailedStart(const std::string& message);

// Writes the report into the temporary folder and says where; gives the process's status.
int WriteSupportReport(const std::string& modulePath, const PayloadInfo& payload, const PackedSettings& settings);
