// What the Windows desktop knows of an application: a Start-menu shortcut, per-user registry
// values (the uninstall entry, file associations) and the shell's folders. Everything here is
// per user and needs no administrator rights; natively there is nothing to do (false, empty).
#pragma once

#include <cstdint>
#include <string>

enum class ShellFolder {
  kStartMenuPrograms,  // the user's Start menu\Programs
  kLocalAppData,       // %LOCALAPPDATA%, which a domain does not copy at every log-on
};
// The folder's path; empty when the system names none.
std::string GetShellFolder(ShellFolder folder);

struct Shortcut {
  std::string target;       // the program it starts
  std::string arguments;
  std::string workingDirectory;
  std::string icon;         // a file holding the icon, the first icon of it
  std::string description;
};
// Writes (or replaces) a shortcut file. False when it cannot be written.
bool WriteShortcut(const std::string& path, const Shortcut& shortcut);

// Values below HKEY_CURRENT_USER; the key path is relative to it ("Software\\Classes\\.txt").
// An empty value name is the key's default value.
bool SetUserRegistryString(const std::string& key, const std::string& name, const std::string& value);
bool SetUserRegistryNumber(const std::string& key, const std::string& name, uint32_t value);
// Gives false when there is no such value.
bool ReadUserRegistryString(const std::string& key, const std::string& name, std::string* value);
// The same from the classes the user sees: the user's own over the machine's.
bool ReadClassesRegistryString(const std::string& key, const std::string& name, std::string* value);
bool DeleteUserRegistryValue(const std::string& key, const std::string& name);
// The key with everything below it.
bool DeleteUserRegistryTree(const std::string& key);

// Tells the shell that file associations changed, so that Explorer shows the new ones.
void NotifyAssociationsChanged();

// Asks a yes/no question in a message box titled with the application's name.
bool AskYesNo(const std::string& question);
// Shows a message box with the text, titled with the application's name.
void ShowInformation(const std::string& text);

// Removes the file (a running program's own) and then the folder given, when empty, once this
// process has ended: Windows never deletes a running program's file. Runs no window.
void RemoveAfterExit(const std::string& file, const std::string& folder);
