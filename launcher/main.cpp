// Process entry: a GUI-subsystem program on Windows (and a console one, its console build), a
// plain program on Linux.
#include "driver.h"
#include "platform.h"

// How carton-pack knows a carton launcher from any other executable: it refuses the others.
extern "C" __attribute__((used)) const char kCartonLauncherMark[] = "carton-launcher-mark:1";

#ifdef _WIN32
#include <cstdlib>

// The launcher throws nothing it does not catch: an exception that escapes ends it as abort
// does, without the default handler's message and the demangler it would link into the file.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
#endif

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
