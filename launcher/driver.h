// The launch sequence: one straight pass from the launcher's own file to the running
// application.
#pragma once

// Runs the whole launch and gives the process's exit status. The console build of the Windows
// launcher runs every application as a command-line tool.
int RunLauncher(bool consoleBuild = false);
