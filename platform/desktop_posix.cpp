// Linux side of the desktop layer: the native build integrates with no desktop; the packer says
// so when such choices are given.
#include "desktop.h"

std::string GetShellFolder(ShellFolder) { return ""; }
bool WriteShortcut(const std::string&, const Shortcut&) { return false; }
bool SetUserRegistryString(const std::string&, const std::string&, const std::string&) { return false; }
bool SetUserRegistryNumber(const std::string&, const std::string&, uint32_t) { return false; }
bool ReadUserRegistryString(const std::string&, const std::string&, std::string*) { return false; }
bool ReadClassesRegistryString(const std::string&, const std::string&, std::string*) { return false; }
bool DeleteUserRegistryValue(const std::string&, const std::string&) { return false; }
bool DeleteUserRegistryTree(const std::string&) { return false; }
void NotifyAssociationsChanged() {}
bool AskYesNo(const std::string&) { return true; }
void ShowInformation(const std::string&) {}
void RemoveAfterExit(const std::string&, const std::string&) {}
