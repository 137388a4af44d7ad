// Windows side of the machine's facts: %PROGRAMDATA%, the owner of a file, and the physical
// memory.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "process.h"
#include "system_facts.h"
#include "win32_text.h"

std::string GetMachineSettingsFolder() {
  for (const char* name : {"CARTON_MACHINE_CONFIG_DIR", "PROGRAMDATA"}) {
    const char* folder = GetEnvironmentValue(name);
    if (folder != nullptr && folder[0] != '\0') return folder;
  }
  return "";
}

namespace {

// The user this process runs as; false when it cannot be told.
bool IsCurrentUser(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  char buffer[256];
  DWORD size = 0;
  const bool same = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
                    EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, sid);
  CloseHandle(token);
  return same;
}

// Owned by the administrators, the system, the installer or this user. Everyone may make
// folders below %PROGRAMDATA%, so one made by another user must not reach this user's start.
bool IsOwnedByAdministratorOrUser(const std::string& path, std::string* why) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide = WidePath(path.c_str());
  if (GetNamedSecurityInfoW(&wide[0], SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    *why = "the owner of " + path + " cannot be read";
    return false;
  }
  const bool trusted = owner != nullptr && (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                            IsWellKnownSid(owner, WinLocalSystemSid) || IsCurrentUser(owner));
  if (!trusted) {
    char* text = nullptr;
    std::string name = "another user";
    if (owner != nullptr && ConvertSidToStringSidA(owner, &text)) {
      name = std::string("another user (") + text + ")";
      LocalFree(text);
    }
    *why = path + " belongs to " + name;
  }
  LocalFree(descriptor);
  return trusted;
}

}  // namespace

bool IsSettingsFileTrusted(const std::string& path, std::string* why) {
  const std::size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  return IsOwnedByAdministratorOrUser(path, why) && IsOwnedByAdministratorOrUser(folder, why);
}

uint64_t GetUsableMemoryBytes() {
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}
