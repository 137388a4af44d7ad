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

namespace {

// The argument a helper copy of the uninstaller is started with.
constexpr wchar_t kRemovalArgument[] = L"---remove-after-exit";
// How long the helper waits for the uninstaller to end, and then tries to delete its file.
constexpr DWORD kRemovalWaitMilliseconds = 60000;
constexpr int kRemovalTries = 150;
constexpr DWORD kRemovalPauseMilliseconds = 100;

// CommandLineToArgvW reads backslashes before a closing quote as an escape: a path never ends
// in one here.
std::wstring QuotedArgument(std::wstring path) {
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return L"\"" + path + L"\"";
}

}  // namespace

void RemoveAfterExit(const std::string& file, const std::string& folder) {
  // No command interpreter is involved, which would read the paths as its own language: a
  // copy of this program, in the temporary folder, waits for this process to end and deletes
  // the file and (when empty) the folder. The copy is opened to be deleted once the last
  // handle to it closes, which the copy itself holds until it ends.
  wchar_t own[32768] = {};
  wchar_t temporary[MAX_PATH + 1] = {};
  const DWORD ownLength = GetModuleFileNameW(nullptr, own, 32768);
  const DWORD temporaryLength = GetTempPathW(MAX_PATH + 1, temporary);
  if (ownLength == 0 || ownLength >= 32768 || temporaryLength == 0 || temporaryLength > MAX_PATH) return;
  std::wstring helper;
  for (int attempt = 0; attempt < 16 && helper.empty(); ++attempt) {
    wchar_t name[64];
    swprintf(name, 64, L"carton-remove-%08lx%04x.exe", static_cast<unsigned long>(GetTickCount() ^ GetCurrentProcessId()),
             static_cast<unsigned>(attempt * 7919 + GetCurrentThreadId()) & 0xFFFF);
    const std::wstring candidate = std::wstring(temporary) + name;
    if (CopyFileW(own, candidate.c_str(), TRUE)) helper = candidate;
  }
  if (helper.empty()) return;
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE selfDeleting = CreateFileW(helper.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherited,
                                    OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  HANDLE self = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE, TRUE, 0);
  std::wstring line = QuotedArgument(helper) + L" " + kRemovalArgument + L" " +
                      std::to_wstring(reinterpret_cast<uintptr_t>(self)) + L" " + QuotedArgument(Wide(file.c_str())) +
                      (folder.empty() ? L"" : L" " + QuotedArgument(Wide(folder.c_str())));
  Trace("removal after exit of %s by a copy of this program", file.c_str());
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  if (CreateProcessW(helper.c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, system, &startup,
                     &process)) {
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  // The helper holds its own copies of both handles; without it the copy goes at once.
  if (self != nullptr) CloseHandle(self);
  if (selfDeleting != INVALID_HANDLE_VALUE) CloseHandle(selfDeleting);
  else DeleteFileW(helper.c_str());
}

bool RemoveAfterExitIfAsked() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return false;
  if (count < 4 || count > 5 || wcscmp(arguments[1], kRemovalArgument) != 0) {
    LocalFree(arguments);
    return false;
  }
  // Only the helper copy deletes, only an uninstaller, and only after the process that started
  // it has ended: the argument given to any other start is an ordinary one.
  wchar_t own[32768] = {};
  const DWORD ownLength = GetModuleFileNameW(nullptr, own, 32768);
  const wchar_t* ownName = wcsrchr(own, L'\\');
  const wchar_t* target = wcsrchr(arguments[3], L'\\');
  const std::wstring targetName = target != nullptr ? target + 1 : L"";
  const bool helper = ownLength > 0 && ownLength < 32768 && ownName != nullptr &&
                      _wcsnicmp(ownName + 1, L"carton-remove-", 14) == 0 &&
                      _wcsnicmp(targetName.c_str(), L"carton-uninstall", 16) == 0 && targetName.size() >= 20 &&
                      _wcsicmp(targetName.c_str() + targetName.size() - 4, L".exe") == 0;
  HANDLE parent = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(_wcstoui64(arguments[2], nullptr, 10)));
  if (!helper || WaitForSingleObject(parent, kRemovalWaitMilliseconds) != WAIT_OBJECT_0) {
    LocalFree(arguments);
    return false;
  }
  CloseHandle(parent);
  // The ended program's file may stay locked for a moment after its process has ended.
  for (int attempt = 0; attempt < kRemovalTries; ++attempt) {
    if (DeleteFileW(arguments[3]) || GetLastError() == ERROR_FILE_NOT_FOUND) break;
    Sleep(kRemovalPauseMilliseconds);
  }
  if (count == 5) RemoveDirectoryW(arguments[4]);
  LocalFree(arguments);
  return true;
}
