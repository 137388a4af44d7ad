// The launch sequence: one straight pass from the launcher's own file to the running
// application.
#pragma once

// Runs the whole launch and gives the process's exit status.
int RunLauncher();
