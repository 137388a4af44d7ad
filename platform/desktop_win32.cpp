// Windows side of the desktop layer: the shell's link object for shortcuts, the user's own
// registry hive, the shell's folders, and cmd for a file that can only go after its program.
#include "desktop.h"
#include "platform.h"
#include "win32_text.h"

#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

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

bool WriteShortcut(const std::string& path, const Shortcut& shortcut) {
  const HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  bool written = false;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    link->SetPath(Wide(shortcut.target.c_str()).c_str());
    link->SetArguments(Wide(shortcut.arguments.c_str()).c_str());
    link->SetWorkingDirectory(Wide(shortcut.workingDirectory.c_str()).c_str());
    link->SetIconLocation(Wide(shortcut.icon.c_str()).c_str(), 0);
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

namespace {

HKEY CreateUserKey(const std::string& key) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, Wide(key.c_str()).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                      nullptr) != ERROR_SUCCESS) {
    return nullptr;
  }
  return handle;
}

}  // namespace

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

namespace {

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

}  // namespace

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
