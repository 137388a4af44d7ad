#include "manifest_version.h"

#include <cctype>

bool ReadTextLine(FILE* file, std::string* line) {
  line->clear();
  int c = std::fgetc(file);
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    line->push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  // Only a carriage return before a line feed goes; one that ends the file stays in the line. An
  // empty line still returns true.
  if (c == '\n' && !line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

bool IsVersionLine(const std::string& line) { return line.compare(0, 7, "Version") == 0; }

// Walks back from the end, so "Version: 1.20" gives 20 and a minus sign is not seen. The output is
// untouched on failure.
bool ParseVersionNumber(const std::string& line, int32_t* version) {
  std::size_t start = line.size();
  while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') --start;
  if (start == line.size()) return false;
  int64_t value = 0;
  for (std::size_t i = start; i < line.size(); ++i) {
    value = value * 10 + (line[i] - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the run is.
    if (value > INT32_MAX) return false;
  }
  *version = static_cast<int32_t>(value);
  return true;
}

std::string ToUpper(std::string text) {
  for (char& c : text) {
    // ASCII only, so the result does not depend on the locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string MainAttribute(const std::vector<std::string>& lines, const std::string& key) {
  // The first empty line ends the main section, so attributes of later sections are not found.
  for (std::size_t i = 0; i < lines.size() && !lines[i].empty(); ++i) {
    // Comparing the colon too keeps a key from matching a longer one that begins with it. Case is
    // ignored.
    if (ToUpper(lines[i].substr(0, key.size() + 1)) != ToUpper(key) + ":") continue;
    std::string value = lines[i].substr(key.size() + 1);
    for (std::size_t j = i + 1; j < lines.size() && !lines[j].empty() && lines[j][0] == ' '; ++j) {
      // Just the one leading blank is dropped: "a.jar b" followed by " .jar" joins to "a.jar
      // b.jar".
      value += lines[j].substr(1);
    }
    std::size_t first = value.find_first_not_of(" \t");
    std::size_t last = value.find_last_not_of(" \t");
    return first == std::string::npos ? "" : value.substr(first, last - first + 1);
  }
  return "";
}

std::string ClassPathEntryPath(const std::string& url) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string path;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && hex(url[i + 1]) && hex(url[i + 2])) {
      path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += url[i];
    }
  }
  return path;
}
