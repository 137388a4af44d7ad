// Windows side of the desktop layer: the shell's link object for Start-menu entries, the user's
// own registry hive for the uninstall entry and the extensions (the only place that knows their
// keys and ProgIDs), the shell's folders, and cmd for a file that can only go after its program.
#include "desktop.h"
#include "platform.h"
#include "win32_text.h"

#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>

#include "zlib.h"

std::string GetShellFolder(ShellFolder folder) {
  constexpr int kPrograms = 0x02;       // CSIDL_PROGRAMS
  constexpr int kLocalAppData = 0x1C;   // CSIDL_LOCAL_APPDATA
  if (folder == ShellFolder::kLocalAppData) {
    if (const char* value = GetEnvironmentValue("LOCALAPPDATA")) {
      if (value[0] != '\0') return value;
    }
  }
  wchar_t path[MAX_PATH] = {};
  const int which = folder == ShellFolder::kStartMenuPrograms ? kPrograms : kLocalAppData;
  if (SHGetFolderPathW(nullptr, which | CSIDL_FLAG_CREATE, nullptr, 0, path) != S_OK) return "";
  return Narrow(path);
}

namespace {

constexpr const char* kUninstallKeys = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const char* kClasses = "Software\\Classes\\";

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

bool WriteShortcut(const std::string& path, const MenuShortcut& shortcut) {
  const HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  bool written = false;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    const std::string folder = shortcut.program.substr(0, shortcut.program.find_last_of('\\'));
    link->SetPath(Wide(shortcut.program.c_str()).c_str());
    link->SetArguments(L"");
    link->SetWorkingDirectory(Wide(folder.c_str()).c_str());
    link->SetIconLocation(Wide(shortcut.program.c_str()).c_str(), 0);
    link->SetDescription(Wide(shortcut.description.c_str()).c_str());
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      written = SUCCEEDED(file->Save(Wide(path.c_str()).c_str(), TRUE));
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(started)) CoUninitialize();
  return written;
}

HKEY CreateUserKey(const std::string& key) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, Wide(key.c_str()).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                      nullptr) != ERROR_SUCCESS) {
    return nullptr;
  }
  return handle;
}

bool SetUserRegistryString(const std::string& key, const std::string& name, const std::string& value) {
  HKEY handle = CreateUserKey(key);
  if (handle == nullptr) return false;
  const std::wstring wide = Wide(value.c_str());
  const LSTATUS set = RegSetValueExW(handle, name.empty() ? nullptr : Wide(name.c_str()).c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(wide.c_str()),
                                     static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return set == ERROR_SUCCESS;
}

bool SetUserRegistryNumber(const std::string& key, const std::string& name, uint32_t value) {
  HKEY handle = CreateUserKey(key);
  if (handle == nullptr) return false;
  const DWORD number = value;
  const LSTATUS set = RegSetValueExW(handle, Wide(name.c_str()).c_str(), 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(handle);
  return set == ERROR_SUCCESS;
}

bool ReadRegistryString(HKEY root, const std::string& key, const std::string& name, std::string* value) {
  wchar_t buffer[4096] = {};
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (RegGetValueW(root, Wide(key.c_str()).c_str(), name.empty() ? nullptr : Wide(name.c_str()).c_str(),
                   RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return false;
  }
  *value = Narrow(buffer);
  return true;
}

bool ReadUserRegistryString(const std::string& key, const std::string& name, std::string* value) {
  return ReadRegistryString(HKEY_CURRENT_USER, key, name, value);
}

bool ReadClassesRegistryString(const std::string& key, const std::string& name, std::string* value) {
  // The merged view, asked in its two parts: not every system merges the user's classes in.
  return ReadRegistryString(HKEY_CURRENT_USER, "Software\\Classes\\" + key, name, value) ||
         ReadRegistryString(HKEY_CLASSES_ROOT, key, name, value);
}

bool DeleteUserRegistryValue(const std::string& key, const std::string& name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(key.c_str()).c_str(), 0, KEY_SET_VALUE, &handle) != ERROR_SUCCESS) {
    return false;
  }
  const LSTATUS deleted = RegDeleteValueW(handle, name.empty() ? nullptr : Wide(name.c_str()).c_str());
  RegCloseKey(handle);
  return deleted == ERROR_SUCCESS;
}

bool DeleteUserRegistryTree(const std::string& key) {
  return RegDeleteTreeW(HKEY_CURRENT_USER, Wide(key.c_str()).c_str()) == ERROR_SUCCESS &&
         RegDeleteKeyW(HKEY_CURRENT_USER, Wide(key.c_str()).c_str()) == ERROR_SUCCESS;
}

// The application's ProgID for files of an extension: its name in letters and digits, and for
// a name with other characters a checksum of the whole name, so that "Pro-One" and "ProOne"
// never share one.
std::string ProgId(const std::string& name, const std::string& extension) {
  std::string id;
  for (char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) id += c;
  }
  if (id.size() != name.size()) {
    char sum[16];
    std::snprintf(sum, sizeof sum, ".%08lx",
                  static_cast<unsigned long>(crc32(0L, reinterpret_cast<const Bytef*>(name.data()),
                                                   static_cast<uInt>(name.size()))));
    id = (id.empty() ? "Application" : id) + sum;
  }
  return id + "." + extension;
}

std::string MenuFolder(const std::string& folder) {
  const std::string programs = GetShellFolder(ShellFolder::kStartMenuPrograms);
  if (programs.empty() || folder.empty()) return programs;
  return programs + "\\" + folder;
}

}  // namespace

bool AddMenuShortcut(const MenuShortcut& shortcut) {
  const std::string folder = MenuFolder(shortcut.folder);
  if (folder.empty()) return false;
  if (!shortcut.folder.empty() && !IsDirectoryPath(folder.c_str())) CreateDirectoryOnce(folder.c_str());
  return WriteShortcut(folder + "\\" + shortcut.name + ".lnk", shortcut);
}

void RemoveMenuShortcut(const std::string& name, const std::string& folder) {
  const std::string path = MenuFolder(folder);
  if (path.empty()) return;
  DeleteFilePath((path + "\\" + name + ".lnk").c_str());
  if (!folder.empty()) RemoveEmptyDirectory(path.c_str());
}

bool RegisterUninstaller(const UninstallRegistration& entry) {
  const std::string key = kUninstallKeys + entry.application;
  const std::string uninstaller = Quoted(entry.uninstaller);
  bool done = SetUserRegistryString(key, "DisplayName", entry.application) &&
              SetUserRegistryString(key, "DisplayVersion", entry.version) &&
              SetUserRegistryString(key, "DisplayIcon", entry.icon + ",0") &&
              SetUserRegistryString(key, "InstallLocation", entry.installLocation) &&
              SetUserRegistryString(key, "UninstallString", uninstaller + " " + entry.uninstallArgument) &&
              SetUserRegistryString(key, "QuietUninstallString", uninstaller + " " + entry.quietUninstallArgument) &&
              SetUserRegistryNumber(key, "EstimatedSize", static_cast<uint32_t>(entry.sizeBytes / 1024)) &&
              SetUserRegistryNumber(key, "NoModify", 1) && SetUserRegistryNumber(key, "NoRepair", 1);
  if (!entry.publisher.empty()) done = SetUserRegistryString(key, "Publisher", entry.publisher) && done;
  return done;
}

void UnregisterUninstaller(const std::string& application) { DeleteUserRegistryTree(kUninstallKeys + application); }

bool AssociateExtension(const ExtensionAssociation& association) {
  const std::string id = ProgId(association.application, association.extension);
  const std::string progKey = kClasses + id;
  const std::string extensionKey = std::string(kClasses) + "." + association.extension;
  bool done = SetUserRegistryString(progKey, "", association.description) &&
              SetUserRegistryString(progKey + "\\DefaultIcon", "", Quoted(association.program) + ",0") &&
              SetUserRegistryString(progKey + "\\shell\\open\\command", "", Quoted(association.program) + " \"%1\"") &&
              SetUserRegistryString(extensionKey + "\\OpenWithProgids", id, "");
  // The program the user (or the system) chose for the extension keeps it: the application
  // is offered under "Open with", and opens such files by default only where nobody does.
  std::string current;
  if (!ReadClassesRegistryString("." + association.extension, "", &current) || current.empty()) {
    done = SetUserRegistryString(extensionKey, "", id) && done;
  } else if (current != id) {
    Trace("desktop integration: .%s stays with %s; %s is offered under Open with", association.extension.c_str(),
          current.c_str(), id.c_str());
  }
  return done;
}

void DissociateExtension(const std::string& application, const std::string& extension) {
  const std::string id = ProgId(application, extension);
  const std::string extensionKey = std::string(kClasses) + "." + extension;
  DeleteUserRegistryTree(kClasses + id);
  DeleteUserRegistryValue(extensionKey + "\\OpenWithProgids", id);
  // The extension's default stays another program's, when it became another's since.
  std::string current;
  if (ReadUserRegistryString(extensionKey, "", &current) && current == id) DeleteUserRegistryValue(extensionKey, "");
}

namespace {

// The value that marks a scheme's key as this application's: only such a key is ever replaced
// or removed.
constexpr const char* kSchemeOwner = "CartonApplication";

}  // namespace

bool RegisterUrlScheme(const SchemeRegistration& registration, std::string* why) {
  const std::string key = kClasses + registration.scheme;
  std::string owner, handler;
  const bool ours = ReadUserRegistryString(key, kSchemeOwner, &owner) && owner == registration.application;
  if (!ours && ReadClassesRegistryString(registration.scheme + "\\shell\\open\\command", "", &handler)) {
    *why = registration.scheme + ": links stay with the program that opens them already (" + handler + ")";
    return false;
  }
  const bool done = SetUserRegistryString(key, "", "URL:" + registration.application) &&
                    SetUserRegistryString(key, "URL Protocol", "") &&
                    SetUserRegistryString(key, kSchemeOwner, registration.application) &&
                    SetUserRegistryString(key + "\\DefaultIcon", "", Quoted(registration.program) + ",0") &&
                    SetUserRegistryString(key + "\\shell\\open\\command", "",
                                          Quoted(registration.program) + " \"%1\"");
  if (!done) *why = registration.scheme + ": the registry refused the key";
  return done;
}

void UnregisterUrlScheme(const std::string& application, const std::string& scheme) {
  std::string owner;
  if (ReadUserRegistryString(kClasses + scheme, kSchemeOwner, &owner) && owner == application) {
    DeleteUserRegistryTree(kClasses + scheme);
  }
}

bool WriteDesktopEntry(const DesktopEntry&, std::string* why) {
  *why = "Windows keeps menu entries, associations and schemes apart";
  return false;
}
void RemoveDesktopEntry(const std::string&, const std::string&) {}

void NotifyAssociationsChanged() { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }

bool AskYesNo(const std::string& question) {
  return MessageBoxW(nullptr, Wide(question.c_str()).c_str(), UserInterfaceTitle().c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
}

void ShowInformation(const std::string& text) {
  MessageBoxW(nullptr, Wide(text.c_str()).c_str(), UserInterfaceTitle().c_str(),
              MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

void RemoveAfterExit(const std::string& file, const std::string& folder) {
  // The system's cmd, by its full path, in the system folder: nothing named like one of its
  // helpers in the install directory, the current directory or on PATH is ever run. It tries
  // for some seconds until this process has ended and its file can go, then the folder, which
  // goes only when empty.
  wchar_t system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const std::string systemFolder = Narrow(system);
  const std::string cmd = systemFolder + "\\cmd.exe";
  const std::string ping = systemFolder + "\\PING.EXE";
  // Rounds a second apart (no loop: every cmd parses a plain chain alike); deleting what is
  // gone already does no harm.
  // The chain in one more pair of quotes, which cmd takes off: the first and the last.
  std::string command = "\"" + cmd + "\" /d /q /c \"";
  for (int round = 0; round < 15 && command.size() < 6000; ++round) {
    command += std::string(round == 0 ? " " : " & ") + "\"" + ping + "\" -n 2 127.0.0.1 >nul & del /f /q \"" + file +
               "\" 2>nul";
  }
  if (!folder.empty()) command += " & rmdir \"" + folder + "\" 2>nul";
  command += "\"";
  Trace("removal after exit: %s", command.c_str());
  std::wstring line = Wide(command.c_str());
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process = {};
  if (CreateProcessW(Wide(cmd.c_str()).c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                     system, &startup, &process)) {
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
}
