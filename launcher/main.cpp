// Process entry: a GUI-subsystem program on Windows (and a console one, its console build), a
// plain program on Linux.
#include "driver.h"
#include "platform.h"

// How carton-pack knows a carton launcher from any other executable: it refuses the others.
extern "C" __attribute__((used)) const char kCartonLauncherMark[] = "carton-launcher-mark:1";

#if defined(_WIN32) && defined(CARTON_CONSOLE_ENTRY)
// The console build: the same launch, as a console program (the command line is read as UTF-16
// by the platform layer either way).
int main() { return RunLauncher(true); }
#elif defined(_WIN32)
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return RunLauncher(); }
#else
int main(int argc, char** argv) {
  RememberProcessArguments(argc, argv);
  return RunLauncher();
}
#endif
