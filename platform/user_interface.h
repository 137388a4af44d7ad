// What a user sees of the launcher itself: its console, message boxes and the install
// progress window (Windows); natively standard output is always seen and nothing is shown.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Started from a console (cmd, PowerShell) with standard output not redirected: the launcher's
// messages and the application's output go to that console (Windows; natively nothing to do).
void AttachToParentConsole();
// Standard output reaches somebody: a console, a file or a pipe (always, natively).
bool StandardOutputIsSeen();
// The title of the message boxes and the progress window: the application's name.
void SetUserInterfaceTitle(const std::string& title);
// When standard output reaches nobody (Windows, no console), the text also appears in a
// message box; otherwise nothing.
void ShowErrorIfUnseen(const std::string& text);
// When standard output reaches nobody (Windows, no console), the file manager opens with the
// file selected, so that the user finds it to send; otherwise nothing.
void ShowFileIfUnseen(const std::string& path);

// A small window with a line of text and a progress bar (one that fills, or only moves when the
// end is unknown), while a first install or a refresh unpacks the runtime, or a start waits for
// a running copy, when standard output reaches nobody; null otherwise. It shows itself only
// when the work takes longer than a moment; its close box asks the work to stop.
struct ProgressWindow;
ProgressWindow* OpenProgressWindow(const std::string& text, bool measured = true);
// Cheap to call often: the window takes up the progress a few times a second. False when the
// user closed the window, asking to stop.
bool UpdateProgressWindow(ProgressWindow* window, uint64_t done, uint64_t total);
// Closes the window and waits until it is gone.
void CloseProgressWindow(ProgressWindow* window);

// The launcher's own progress text (its "starting" line, the extractor's lines) is wanted on
// standard output: never for a command-line tool.
bool ProgressTextWanted();

// An application packed as a command-line tool: its standard output is its own, as under
// java -jar in a pipeline. The launcher's messages go to standard error, and a first install's
// progress there too, on a terminal only.
void SetCommandLineTool(bool tool);
bool IsCommandLineTool();
// Where the launcher's own messages go: standard output, or standard error for a tool.
FILE* LauncherMessageStream();
// Standard error reaches a terminal (a console on Windows): a tool's progress is wanted there.
bool ToolProgressWanted();
