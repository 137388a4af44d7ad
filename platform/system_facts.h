// What the machine says of itself to every application: which system this build is for, the
// folder of the settings its administrators make for all users, whether a settings file is
// theirs (or the user's own), and how much memory there is to share.
#pragma once

#include <cstdint>
#include <string>

// The system this build runs on, by the name the table of targets gives it: the one place that
// tells the floors above which row is the host's.
#ifdef _WIN32
constexpr char kBuildSystem[] = "Windows";
#else
constexpr char kBuildSystem[] = "Linux";
#endif

// The folder that holds, per application, the settings every user of the machine shares:
// %PROGRAMDATA% (Windows), /etc natively. CARTON_MACHINE_CONFIG_DIR names another folder in
// its place, so that the test suite never reads or writes the real one.
std::string GetMachineSettingsFolder();

// The file (and the folder it is in) can have been written only by an administrator or by
// this user: anyone else could put options into every user's start. Otherwise why says whose it is.
bool IsSettingsFileTrusted(const std::string& path, std::string* why);

// The memory this process may use: the machine's physical memory, natively also bounded by the
// limit of the control group the process runs in. 0 when the system says nothing.
uint64_t GetUsableMemoryBytes();
