/*
 * Answers come from uname, the password database and the environment, with nothing kept between
 * calls. For locale and scale, the first variable with a non-empty value wins and is named beside
 * it. A fact that cannot be found gives a fixed text, or no entry in the list of names.
 */
#include "support_facts.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

std::string DescribeSystemVersion() {
  struct utsname name;
  if (uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release + " " + name.machine + " (" + name.version + ")";
}

std::string DescribeUserLocale() {
  // In the C library's order of precedence: LC_ALL overrides the category's own variable, and LANG
  // is the last resort.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return std::string(value) + " (" + variable + ")";
  }
  return "C (no LC_ALL, LC_MESSAGES or LANG)";
}

std::string DescribeDisplayScale() {
  for (const char* variable : {"GDK_SCALE", "QT_SCALE_FACTOR"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return std::string(value) + " (" + variable + ")";
  }
  return "1 (no GDK_SCALE or QT_SCALE_FACTOR)";
}

std::vector<std::string> UserNames() {
  std::vector<std::string> names;
  auto add = [&names](const std::string& name) {
    if (name.size() >= 2) names.push_back(name);
  };
  if (const struct passwd* entry = getpwuid(getuid())) add(entry->pw_name);
  for (const char* variable : {"USER", "LOGNAME"}) {
    if (const char* value = std::getenv(variable)) add(value);
  }
  if (const char* home = std::getenv("HOME")) {
    std::string folder = home;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // With no slash, npos + 1 wraps to 0 and keeps the whole text; "/" gives an empty name, which
    // add drops.
    add(folder.substr(folder.find_last_of('/') + 1));
  }
  return names;
}

std::string TemporaryFolderPath() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
}
