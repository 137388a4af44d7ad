/*
 * Loads the JVM options from a file under the installation's jre directory, skipping empty lines.
 */
#include "packed_settings.h"

#include <cstdio>

#include "platform.h"

std::vector<std::string> ReadPackedJavaOptions(const std::string& installDirectory) {
  std::vector<std::string> options;
  const std::string path = installDirectory + kPathSeparator + "jre" + kPathSeparator + kPackedJavaOptionsFile;
  FILE* file = OpenFile(path.c_str(), "rb");
  if (file == nullptr) return options;
  std::string line;
  for (int c = std::fgetc(file);; c = std::fgetc(file)) {
    // The end of the file counts as a line end, so a last line without a newline is kept too.
    if (c == EOF || c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) options.push_back(line);
      line.clear();
      if (c == EOF) break;
    } else {
      line += static_cast<char>(c);
    }
  }
  std::fclose(file);
  return options;
}
