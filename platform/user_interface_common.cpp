// What a user sees of the launcher, the same on every system: whether it runs a command-line
// tool, whose standard output belongs to the tool alone.
#include "platform.h"

namespace {

bool gCommandLineTool = false;

}  // namespace

void SetCommandLineTool(bool tool) { gCommandLineTool = tool; }

bool IsCommandLineTool() { return gCommandLineTool; }

FILE* LauncherMessageStream() { return gCommandLineTool ? stderr : stdout; }
