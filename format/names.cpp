/*
 * Judges names by Windows rules and by the way paths are resolved, without touching the file
 * system. The checks that return text give the first problem found, or an empty string when there
 * is none. IsWindowsDeviceName serves both the application name and each component of an entry
 * name. EntryFileKey does not judge: it reduces a name to a form in which different spellings of
 * one file compare equal.
 */
#include "names.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string CheckApplicationName(const std::string& name) {
  if (name.empty()) return "the application name is empty";
  if (name.size() > 200) return "the application name is longer than 200 bytes";
  for (unsigned char c : name) {
    if (c >= 0x80) {
      return "the application name '" + name + "' holds a character outside ASCII, which the launcher would read "
             "in the ANSI code page of each machine: use ASCII letters, digits and punctuation";
    }
    // Control characters are tested first; a zero byte would otherwise match the terminator that
    // strchr also searches.
    if (c < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr) {
      return "the application name '" + name + "' holds a character that Windows file names cannot hold";
    }
  }
  // back() needs the test for an empty name above.
  if (name.back() == ' ' || name.back() == '.') {
    return "the application name '" + name + "' ends in a blank or a dot, which Windows drops from file names";
  }
  const bool reserved = IsWindowsDeviceName(name);
  if (reserved) return "the application name '" + name + "' is a reserved device name on Windows";
  return "";
}

// True for a name that could leave the target directory: one that starts with a separator or a
// drive such as "C:", or has ".." as a whole component. "a/../b" is caught even though it stays
// inside, while "a..b" is not.
bool IsUnsafeEntryName(const char* name) {
  if (IsSeparator(name[0])) return true;
  if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return true;
  for (const char* part = name; *part != '\0';) {
    const char* end = part;
    while (*end != '\0' && !IsSeparator(*end)) ++end;
    if (end - part == 2 && part[0] == '.' && part[1] == '.') return true;
    part = *end != '\0' ? end + 1 : end;
  }
  return false;
}

bool IsWindowsDeviceName(const std::string& component) {
  // Windows ignores the extension and the blanks before it, so "nul .txt" is reduced to NUL.
  // Without a dot, find gives npos and the whole component is kept.
  std::string stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // Digits 1 to 9 only: COM1 is reserved, COM0 and COM10 are not.
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

std::string WindowsNameProblem(const std::string& entryName) {
  std::size_t start = 0;
  while (start < entryName.size()) {
    std::size_t end = entryName.find_first_of("/\\", start);
    if (end == std::string::npos) end = entryName.size();
    const std::string component = entryName.substr(start, end - start);
    // Doubled, leading and trailing separators leave empty components, which are no problem here;
    // EntryNameSpellingProblem is stricter about them.
    if (!component.empty()) {
      if (IsWindowsDeviceName(component)) return "Windows reserves the name " + component + " for a device";
      for (unsigned char c : component) {
        if (c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr) {
          return "the name " + component + " holds a character that Windows file names cannot hold";
        }
      }
      // "." and ".." end in a dot but are path steps, not file names.
      if (component != "." && component != ".." && (component.back() == ' ' || component.back() == '.')) {
        return "the name " + component + " ends in a blank or a dot, which Windows drops";
      }
    }
    start = end + 1;
  }
  return "";
}

// Accepts only the plain spelling: "a/b" and "a/" pass, while "/a", "a//b", "a/./b" and the empty
// name do not.
std::string EntryNameSpellingProblem(const std::string& name) {
  if (name.find('\\') != std::string::npos) return "it holds a backslash";
  for (std::size_t start = 0;;) {
    const std::size_t slash = name.find('/', start);
    const bool last = slash == std::string::npos;
    const std::string segment = name.substr(start, (last ? name.size() : slash) - start);
    // A directory's name ends in its one "/": the empty segment after it is no segment.
    if (segment.empty() && !(last && start > 0)) return "it has an empty segment";
    if (segment == "." || segment == "..") return "it has a '" + segment + "' segment";
    if (last) return "";
    start = slash + 1;
  }
}

// Names that would land in the same file on Windows get the same key: "lib/../Conf\App.ini." and
// "conf/app.ini" both give "CONF/APP.INI".
std::string EntryFileKey(const std::string& name) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    std::string segment = name.substr(start, end - start);
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so the key does not climb above its root.
      if (!segments.empty()) segments.pop_back();
    } else if (segment != ".") {
      while (!segment.empty() && (segment.back() == ' ' || segment.back() == '.')) segment.pop_back();
      for (char& c : segment) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // A segment of nothing but dots and blanks, such as "...", is empty by now and vanishes like
      // a doubled separator.
      if (!segment.empty()) segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string key;
  for (const std::string& segment : segments) key += (key.empty() ? "" : "/") + segment;
  return key;
}
