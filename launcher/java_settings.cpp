#include "java_settings.h"

#include <cctype>

#include "heap_rule.h"
#include "platform.h"

namespace {

constexpr char kJavaOptionKey[] = "JavaOption=";
constexpr std::size_t kJavaOptionKeyLength = sizeof kJavaOptionKey - 1;
// A setting file is a few lines; anything larger is no such file.
constexpr uint64_t kConfigLimit = 64 * 1024;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

std::string TrimmedBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // For blank or empty text both searches give npos, and the test of first returns before the
  // subtraction is used.
  const std::size_t last = text.find_last_not_of(" \t");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// -XX:MaxRAMPercentage=, -XX:MinRAMPercentage=, -XX:InitialRAMPercentage= (a name ending so).
bool IsRamPercentage(const std::string& option) {
  static const char kSuffix[] = "RAMPercentage";
  const std::size_t equals = option.find('=');
  // The prefix holds no equals sign, so equals is at least 4 and the length below cannot wrap. For
  // -XX:MaxRAMPercentage=50 it is 20, which leaves the 16 characters of the name.
  if (option.compare(0, 4, "-XX:") != 0 || equals == std::string::npos) return false;
  const std::string name = option.substr(4, equals - 4);
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return name.size() >= sizeof kSuffix - 1 && name.compare(name.size() - (sizeof kSuffix - 1), std::string::npos, kSuffix) == 0;
}

// Must list the same options as ConfigMayGive; "any" refuses nothing and so never gets here.
std::string PolicySaid(const std::string& policy) {
  return policy == "none" ? "this application takes no Java options from config"
                          : "this application takes only -Xmx, -Xms, -XX:*RAMPercentage and -D options from config";
}

// The JavaOption= lines of one file, those the policy allows among them.
void ReadOneFile(const std::string& path, const std::string& source, const std::string& policy,
                 ConfiguredOptions* read) {
  std::string text;
  if (!ReadFileBytes(path, &text, kConfigLimit)) {
    read->refused.push_back(path + " is not read: it cannot be read, or it is larger than the 64 KiB of any setting file of carton");
    return;
  }
  if (text.compare(0, 3, kByteOrderMark) == 0) text.erase(0, 3);
  int number = 0;
  for (std::string line : SplitLines(text)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a last line without its line end too
    if (line.compare(0, kJavaOptionKeyLength, kJavaOptionKey) != 0) continue;
    const std::string option = TrimmedBlanks(line.substr(kJavaOptionKeyLength));
    if (option.empty()) continue;
    const std::string place = "line " + std::to_string(number) + " of " + path;
    if (!ConfigMayGive(policy, option)) {
      read->refused.push_back("JavaOption=" + option + " in " + place + " is not used: " + PolicySaid(policy));
      continue;
    }
    read->options.push_back(ConfiguredOption{option, source, place});
  }
}

}  // namespace

std::vector<std::string> ComputeHeapOptions(const std::string& maxRule, const std::string& initialRule) {
  std::vector<std::string> options;
  if (maxRule.empty() && initialRule.empty()) return options;
  uint64_t memory = 0;
  const char* standIn = GetEnvironmentValue("CARTON_TEST_PHYSICAL_MEMORY");
  // A value from the environment that does not parse counts as absent.
  if (standIn == nullptr || !ParseByteSize(standIn, &memory)) memory = GetUsableMemoryBytes();
  HeapRule rule;
  uint64_t maximum = 0;
  // ParseHeapRule returns an empty text on success; a rule it rejects leaves 0, which adds no
  // option.
  if (!maxRule.empty() && ParseHeapRule(maxRule, &rule).empty()) maximum = ComputeHeapBytes(rule, memory);
  if (maximum != 0) options.push_back(HeapOption("-Xmx", maximum));
  uint64_t initial = 0;
  if (!initialRule.empty() && ParseHeapRule(initialRule, &rule).empty()) initial = ComputeHeapBytes(rule, memory);
  // The JVM refuses an initial heap above the maximum one.
  if (maximum != 0 && initial > maximum) initial = maximum;
  if (initial != 0) options.push_back(HeapOption("-Xms", initial));
  Trace("heap: max %s, initial %s, of %llu bytes of memory", maxRule.empty() ? "(no rule)" : maxRule.c_str(),
        initialRule.empty() ? "(no rule)" : initialRule.c_str(), static_cast<unsigned long long>(memory));
  return options;
}

// The last configured -Xmx counts. With -Xmx512m configured, a computed -Xms of 1 GiB is lowered
// to 512 MiB, while one of 256 MiB stays. If the configured size cannot be parsed, no comparison
// is possible and the computed -Xms is dropped.
void HoldInitialHeapToConfigured(const std::vector<ConfiguredOption>& configured, std::vector<std::string>* heap) {
  std::string maximum;
  for (const ConfiguredOption& option : configured) {
    if (option.option.compare(0, 4, "-Xmx") == 0) maximum = option.option.substr(4);
  }
  if (maximum.empty()) return;
  uint64_t cap = 0;
  const bool known = ParseByteSize(maximum, &cap);
  for (auto it = heap->begin(); it != heap->end();) {
    uint64_t initial = 0;
    if (it->compare(0, 4, "-Xms") != 0 || !ParseByteSize(it->substr(4), &initial) || (known && initial <= cap)) {
      ++it;
    } else if (known) {
      *it = HeapOption("-Xms", cap);
      ++it;
    } else {
      it = heap->erase(it);
    }
  }
}

// Any policy other than "any" and "heap", an empty one included, allows nothing. A bare -D without
// a name is refused.
bool ConfigMayGive(const std::string& policy, const std::string& option) {
  if (policy == "any") return true;
  if (policy != "heap") return false;
  return option.compare(0, 4, "-Xmx") == 0 || option.compare(0, 4, "-Xms") == 0 ||
         (option.size() > 2 && option.compare(0, 2, "-D") == 0) || IsRamPercentage(option);
}

std::string MachineConfigPath(const std::string& applicationName) {
  const std::string folder = GetMachineSettingsFolder();
  if (folder.empty()) return "";
  return JoinPath(JoinPath(folder, applicationName), "config");
}

// Machine options come before user options, so a user's -Xmx is the one
// HoldInitialHeapToConfigured picks. A file that does not exist is passed over without an entry in
// refused.
ConfiguredOptions ReadConfiguredJavaOptions(const std::string& applicationName, const std::string& dataDirectory,
                                            const std::string& policy) {
  ConfiguredOptions read;
  const std::string machine = MachineConfigPath(applicationName);
  if (!machine.empty() && IsRegularFile(machine.c_str())) {
    std::string why;
    if (IsSettingsFileTrusted(machine, &why)) {
      ReadOneFile(machine, "admin", policy, &read);
    } else {
      read.refused.push_back(machine + " is not used: " + why);
    }
  }
  const std::string user = JoinPath(dataDirectory, "config");
  if (!dataDirectory.empty() && IsRegularFile(user.c_str())) ReadOneFile(user, "user", policy, &read);
  return read;
}
