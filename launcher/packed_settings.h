// What carton-pack puts into the runtime archive beside the runtime, for the launcher to read
// once it is installed: the JVM options the application was packed with.
#pragma once

#include <string>
#include <vector>

// In the runtime directory: one JVM option a line (carton-pack --java-option).
constexpr const char* kPackedJavaOptionsFile = "carton-java-options";

// The packed JVM options of the installation in the directory; none without the file.
std::vector<std::string> ReadPackedJavaOptions(const std::string& installDirectory);
