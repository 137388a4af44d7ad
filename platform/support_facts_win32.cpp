#include "support_facts.h"

#include <windows.h>

#include <cwchar>

#include "win32_text.h"

namespace {

std::string Environment(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD length = GetEnvironmentVariableW(name, value, 1024);
  // When the buffer is too small the call returns the size needed and value holds nothing usable,
  // so a long value counts as unset.
  return length == 0 || length >= 1024 ? "" : Narrow(value);
}

// The last part of a folder's path.
std::string LastPart(std::string folder) {
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder.substr(folder.find_last_of("\\/") + 1);
}

}  // namespace

std::string DescribeSystemVersion() {
  // GetVersionEx lies to programs without a compatibility manifest entry; ntdll's does not.
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get = ntdll == nullptr ? nullptr : LibraryFunction<GetVersion>(ntdll, "RtlGetVersion");
  if (get == nullptr || get(&info) != 0) return "Windows (version unknown)";
  std::string text = "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
                     "." + std::to_string(info.dwBuildNumber);
  using WineVersion = const char*(CDECL*)();
  auto wine = ntdll == nullptr ? nullptr : LibraryFunction<WineVersion>(ntdll, "wine_get_version");
  if (wine != nullptr) text += " (Wine " + std::string(wine()) + ")";
  return text;
}

std::string DescribeUserLocale() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0) return "unknown";
  return Narrow(name) + ", code page " + std::to_string(GetACP());
}

std::string DescribeDisplayScale() {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return "unknown (no screen)";
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  // 96 dpi is 100%, so 144 dpi gives 144 * 100 / 96 = 150%.
  return std::to_string(dpi) + " dpi (" + std::to_string(dpi * 100 / 96) + "%)";
}

std::vector<std::string> UserNames() {
  std::vector<std::string> names;
  auto add = [&names](const std::string& name) {
    if (name.size() >= 2) names.push_back(name);
  };
  wchar_t account[257];
  DWORD size = 257;
  if (GetUserNameW(account, &size)) add(Narrow(account));
  add(Environment(L"USERNAME"));
  add(LastPart(Environment(L"USERPROFILE")));
  // The folder above AppData is the user's own, whatever the account is called now.
  const std::string appdata = Environment(L"APPDATA");
  // Only ASCII letters change, byte for byte, so a position found in upper is also right in
  // appdata: "C:\Users\guest\AppData\Roaming" matches at 14, and the 14 bytes before it end in
  // "guest".
  std::string upper = appdata;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::size_t at = upper.find("\\APPDATA\\");
  if (at != std::string::npos) add(LastPart(appdata.substr(0, at)));
  return names;
}

std::string TemporaryFolderPath() {
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, path);
  // A length above MAX_PATH is the size needed, with no path written.
  if (length == 0 || length > MAX_PATH) return ".";
  // Trimming stops at three characters so that a drive root such as "C:\" keeps its backslash.
  std::string text = Narrow(path);
  while (text.size() > 3 && text.back() == '\\') text.pop_back();
  return text;
}
