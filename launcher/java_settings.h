// JVM options that a machine's administrators and its users set for an application: lines
// "JavaOption=" in the machine's file config (read first) and in the user's own, in the data
// directory. The application's publisher decides at pack time what they may set.
#pragma once

#include <string>
#include <vector>

struct ConfiguredOption {
  std::string option;
  std::string source;  // "admin" or "user"
  std::string place;   // "line N of FILE", for messages that name it
};

struct ConfiguredOptions {
  std::vector<ConfiguredOption> options;  // the administrators', then the user's, each in file order
  std::vector<std::string> refused;       // one sentence per line (or file) that is not used
};

// The machine's file config of the application.
std::string MachineConfigPath(const std::string& applicationName);

// Reads both files; a line the policy ("none", "heap" or "any") does not allow is refused, and
// so is a machine's file that someone other than an administrator (or this user) could write.
ConfiguredOptions ReadConfiguredJavaOptions(const std::string& applicationName, const std::string& dataDirectory,
                                            const std::string& policy);

// The -Xmx and -Xms that the packed heap rules give on this machine, in that order; none without
// rules. CARTON_TEST_PHYSICAL_MEMORY (bytes, or with k, m, g or t) stands in for the memory the
// system reports, so that tests can show what other machines get.
std::vector<std::string> ComputeHeapOptions(const std::string& maxRule, const std::string& initialRule);

// A -Xmx of the config files is the maximum heap: the rule's -Xms is held to it (the JVM refuses
// an initial heap above the maximum), or left out when that size cannot be read.
void HoldInitialHeapToConfigured(const std::vector<ConfiguredOption>& configured, std::vector<std::string>* heap);

// Whether the policy lets a config line set the option.
bool ConfigMayGive(const std::string& policy, const std::string& option);
