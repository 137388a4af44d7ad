#include <vector>

#include "packer.h"
#include "platform.h"

int main(int argc, char** argv) {
  // UTF-8 arguments: the version strings may hold any text.
  std::vector<std::string> arguments = GetProgramArguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);
  return RunPacker(static_cast<int>(arguments.size()), pointers.data());
}
