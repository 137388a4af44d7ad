// Linux side of the desktop layer: the native build integrates with no desktop; the packer says
// so when such choices are given.
#include "desktop.h"

std::string GetShellFolder(ShellFolder) { return ""; }
bool AddMenuShortcut(const MenuShortcut&) { return false; }
void RemoveMenuShortcut(const std::string&, const std::string&) {}
bool RegisterUninstaller(const UninstallRegistration&) { return false; }
void UnregisterUninstaller(const std::string&) {}
bool AssociateExtension(const ExtensionAssociation&) { return false; }
void DissociateExtension(const std::string&, const std::string&) {}
void NotifyAssociationsChanged() {}
bool RegisterUrlScheme(const SchemeRegistration&, std::string* why) {
  *why = "the native build registers no URL scheme";
  return false;
}
void UnregisterUrlScheme(const std::string&, const std::string&) {}
bool AskYesNo(const std::string&) { return true; }
void ShowInformation(const std::string&) {}
void RemoveAfterExit(const std::string&, const std::string&) {}
