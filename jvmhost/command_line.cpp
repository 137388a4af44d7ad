#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jvmhost.h"
#include "platform.h"

int FindSeparator(char16_t* const* elements, int count) {
  for (int i = 1; i < count; ++i) {
    // Four units: the three hyphens and the terminator, so "--" and "----" do not match.
    if (std::char_traits<char16_t>::compare(elements[i], kArgumentSeparator, 4) == 0) return i;
  }
  return 0;
}

CommandLine SplitCommandLine() {
  CommandLine line;
  int count = 0;
  line.elements = SplitProcessCommandLine(&count);
  if (line.elements == nullptr) return line;
  line.count = count;
  line.separatorIndex = FindSeparator(line.elements, line.count);
  return line;
}

void SetLaunchExe(const char* modulePath) {
  std::string assignment = std::string("LaunchEXE=") + modulePath;
  PutEnvironmentString(assignment.c_str());
}

JvmOptions BuildJvmOptions(const JvmSetup& setup, const CommandLine& commandLine) {
  JvmOptions built;
  built.packed = setup.packedOptions;
  std::vector<std::string> given = {"-Djava.class.path=" + setup.classPath, "-Djava.home=" + setup.javaHome};
  given.insert(given.end(), setup.launcherOptions.begin(), setup.launcherOptions.end());
  built.sources.assign(given.size(), "launcher");
  given.insert(given.end(), setup.packedOptions.begin(), setup.packedOptions.end());
  built.sources.resize(given.size(), "packed");
  for (const SourcedOption& set : setup.settingOptions) {
    given.push_back(set.option);
    built.sources.push_back(set.source);
    if (set.source != "heap") built.configured.push_back(set.option);
  }
  std::vector<char*> strings;
  for (const std::string& option : given) strings.push_back(strdup(option.c_str()));
  for (int j = 1; j < commandLine.separatorIndex; ++j) {
    char* converted = ConvertOptionToNarrow(commandLine.elements[j]);
    if (converted == nullptr) converted = strdup("");
    // The JVM knows no splash screen: the launcher shows it before the JVM exists.
    static const char kSplash[] = "-splash:";
    if (std::strncmp(converted, kSplash, sizeof kSplash - 1) == 0) {
      built.typedSplash = converted + sizeof kSplash - 1;
      continue;
    }
    built.typed.push_back(converted);
    built.sources.push_back("typed");
    strings.push_back(converted);
  }
  auto* options = new JavaVMOption[strings.size()];
  for (std::size_t i = 0; i < strings.size(); ++i) {
    options[i].optionString = strings[i];
    options[i].extraInfo = nullptr;
  }
  built.initArgs.version = JNI_VERSION_10;
  built.initArgs.nOptions = static_cast<jint>(strings.size());
  built.initArgs.options = options;
  built.initArgs.ignoreUnrecognized = JNI_FALSE;
  return built;
}

namespace {

// Where the words first name the option: as written, or by its bare name in quotes, whole
// ('Name' or 'Name=value', never the start of a longer name); npos when they do not.
std::size_t WhereNamed(const std::string& jvmWords, const std::string& option, const std::string& bare) {
  std::size_t first = jvmWords.find(option);
  if (bare.empty()) return first;
  for (std::size_t at = jvmWords.find("'" + bare); at != std::string::npos && at < first;
       at = jvmWords.find("'" + bare, at + 1)) {
    const std::size_t after = at + 1 + bare.size();
    if (after >= jvmWords.size() || jvmWords[after] == '\'' || jvmWords[after] == '=') first = at;
  }
  return first;
}

}  // namespace

// The JVM names the option it refuses first, and may go on to suggest a similar one.
std::string OptionNamedBy(const std::string& jvmWords, const std::vector<std::string>& options) {
  std::string named;
  std::size_t namedAt = std::string::npos;
  for (const std::string& option : options) {
    if (option.empty()) continue;
    // "-XX:+Name" and "-XX:Name=value" are named by their bare name: "Unrecognized VM option 'Name'".
    std::string bare = option.compare(0, 4, "-XX:") == 0 ? option.substr(4) : "";
    if (!bare.empty() && (bare[0] == '+' || bare[0] == '-')) bare.erase(0, 1);
    bare = bare.substr(0, bare.find('='));
    const std::size_t at = WhereNamed(jvmWords, option, bare);
    if (at == std::string::npos) continue;
    if (namedAt == std::string::npos || at < namedAt || (at == namedAt && option.size() > named.size())) {
      named = option;
      namedAt = at;
    }
  }
  return named;
}
