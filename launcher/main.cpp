// Process entry: a GUI-subsystem program on Windows (it opens no window of its own), a
// plain program on Linux.
#include "driver.h"
#include "platform.h"

#ifdef _WIN32
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return RunLauncher(); }
#else
int main(int argc, char** argv) {
  RememberProcessArguments(argc, argv);
  return RunLauncher();
}
#endif
