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

JavaVMInitArgs BuildJvmInitArgs(const char* jarFileName, const CommandLine& commandLine,
                                const std::vector<std::string>& packedOptions) {
  const int separator = commandLine.separatorIndex;
  const int packed = static_cast<int>(packedOptions.size());
  const int count = (separator != 0 ? separator + 1 : 2) + packed;
  auto* options = new JavaVMOption[count];

  static const char kClassPathKey[] = "-Djava.class.path=";
  auto* classPath = new char[sizeof kClassPathKey + std::strlen(jarFileName)];
  std::strcpy(classPath, kClassPathKey);
  std::strcat(classPath, jarFileName);
  options[0].optionString = classPath;
  options[1].optionString = const_cast<char*>("-Djava.home=jre");
  for (int p = 0; p < packed; ++p) options[2 + p].optionString = strdup(packedOptions[p].c_str());
  for (int j = 1; j < separator; ++j) {
    char* converted = ConvertOptionToNarrow(commandLine.elements[j]);
    options[packed + j + 1].optionString = converted != nullptr ? converted : const_cast<char*>("");
  }
  for (int i = 0; i < count; ++i) options[i].extraInfo = nullptr;

  JavaVMInitArgs initArgs;
  initArgs.version = JNI_VERSION_10;
  initArgs.nOptions = count;
  initArgs.options = options;
  initArgs.ignoreUnrecognized = JNI_FALSE;
  return initArgs;
}
