// Linux side of the platform layer: standard output is always seen, and the launcher shows
// no window of its own.
#include "platform.h"

#include <unistd.h>

void AttachToParentConsole() {}

bool StandardOutputIsSeen() { return true; }

void SetUserInterfaceTitle(const std::string&) {}

void ShowErrorIfUnseen(const std::string&) {}
void ShowFileIfUnseen(const std::string&) {}

ProgressWindow* OpenProgressWindow(const std::string&, bool) { return nullptr; }

bool UpdateProgressWindow(ProgressWindow*, uint64_t, uint64_t) { return true; }

void CloseProgressWindow(ProgressWindow*) {}

bool ProgressTextWanted() {
  if (IsCommandLineTool()) return false;
  // Redirected to a file or a pipe, as a double-clicked program's text always went nowhere.
  return !isatty(STDOUT_FILENO) || TraceEnabled();
}

bool ToolProgressWanted() { return isatty(STDERR_FILENO) != 0; }
