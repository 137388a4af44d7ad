// Process entry: a GUI-subsystem program on Windows (it opens no window of its own), a
// plain program on Linux.
#include "driver.h"
#include "platform.h"

// How carton-pack knows a carton launcher from any other executable: it refuses the others.
extern "C" __attribute__((used)) const char kCartonLauncherMark[] = "carton-launcher-mark:1";

#ifdef _WIN32
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return RunLauncher(); }
#else
int main(int argc, char** argv) {
  RememberProcessArguments(argc, argv);
  return RunLauncher();
}
#endif
