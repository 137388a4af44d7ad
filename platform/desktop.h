// What the desktop knows of an application, said by intent: a Start-menu entry, an entry among
// the installed programs, the extensions it opens, and the shell's folders. How a system keeps
// them (on Windows the shell's links and the user's registry hive, natively the freedesktop
// entry, MIME defaults and icon below the user's data folder) is its own file's business.
// Everything here is per user and needs no administrator rights; what a system has no such
// thing for does nothing there (false, empty). Each intent is a pair, one that writes it and one
// that takes it back, which one row of the launcher's intent table calls.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class ShellFolder {
  kStartMenuPrograms,  // the user's Start menu\Programs
  kLocalAppData,       // %LOCALAPPDATA%, which a domain does not copy at every log-on
};
// The folder's path; empty when the system names none.
std::string GetShellFolder(ShellFolder folder);

// A Start-menu entry for a program, in a folder of the user's menu when one is named. It starts
// the program in the program's own folder and shows the program's first icon.
struct MenuShortcut {
  std::string name;
  std::string folder;  // a folder of the menu, or empty
  std::string program;
  std::string description;
};
// Writes (or replaces) the entry, making its folder when needed. False when it cannot be written.
bool AddMenuShortcut(const MenuShortcut& shortcut);
// Removes the entry, and its folder when one was named and it is empty then.
void RemoveMenuShortcut(const std::string& name, const std::string& folder);

// An entry in the system's list of installed programs, whose command removes the application.
struct UninstallRegistration {
  std::string application;  // the entry's name, and what it is known by
  std::string version;
  std::string publisher;    // or empty
  std::string icon;         // the program whose first icon the entry shows
  std::string installLocation;
  std::string uninstaller;  // the program that removes the application, with one of the arguments
  std::string uninstallArgument, quietUninstallArgument;
  uint64_t sizeBytes = 0;
};
bool RegisterUninstaller(const UninstallRegistration& entry);
void UnregisterUninstaller(const std::string& application);

// Files of an extension (without its dot) offered to an application's program under "Open
// with"; the program opens them by default only where no program (the user's choice or the
// system's) does. False when it cannot be written.
struct ExtensionAssociation {
  std::string application;
  std::string extension;
  std::string description;  // of such files
  std::string program;      // gets the file as its one argument
};
bool AssociateExtension(const ExtensionAssociation& association);
// Takes the extension back from the application: its offer, and the default when it still has it.
void DissociateExtension(const std::string& application, const std::string& extension);
// Tells the shell that file associations changed, so that it shows the new ones.
void NotifyAssociationsChanged();

// Links of a URL scheme ("myapp://...") opened by an application's program, which gets the link
// as its one argument. A scheme that another program already handles is left to it (false, with
// why said); so is one that is not this application's at removal.
struct SchemeRegistration {
  std::string application;
  std::string scheme;   // lower case, without the colon
  std::string program;
};
bool RegisterUrlScheme(const SchemeRegistration& registration, std::string* why);
void UnregisterUrlScheme(const std::string& application, const std::string& scheme);

// A freedesktop desktop entry (natively; Windows has the calls above instead): the menu entry,
// the extensions and the URL schemes of an application in one file, $XDG_DATA_HOME/applications/
// <id>.desktop, with a shared-mime-info package for the extensions. The entry is also the record
// of what was written: its removal takes back exactly that.
struct DesktopEntry {
  std::string application;  // its name
  std::string id;           // reverse-DNS, the file's name
  std::string program;      // the executable, by its full path
  std::string windowClass;  // the WM_CLASS of the application's windows
  bool inMenu = false;      // shown in the menu (else only offered for its files and links)
  std::vector<std::string> categories;
  std::vector<std::pair<std::string, std::string>> extensions;  // extension, description
  std::vector<std::string> schemes;
  std::string iconFile;     // a PNG, or none
};
// Writes (or rewrites, for a moved program) the entry; the application becomes the default for
// a type only where no program is. False, with why, when nothing could be written or the file in
// the way is not this application's.
bool WriteDesktopEntry(const DesktopEntry& entry, std::string* why);
// Removes what the application's entry records, and the entry, and refreshes the desktop's
// databases; an entry of that id that is not the application's stays.
void RemoveDesktopEntry(const std::string& application, const std::string& id);

// Asks a yes/no question in a message box titled with the application's name.
bool AskYesNo(const std::string& question);
// Shows a message box with the text, titled with the application's name.
void ShowInformation(const std::string& text);

// Removes the file (a running program's own) and then the folder given, when empty, once this
// process has ended: Windows never deletes a running program's file. Runs no window.
void RemoveAfterExit(const std::string& file, const std::string& folder);
// In the helper that RemoveAfterExit starts: does that removal and gives true (the process then
// ends); false in every other start.
bool RemoveAfterExitIfAsked();
