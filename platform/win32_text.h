// What the Windows parts of the platform layer share: UTF-8 and UTF-16 in the system's types,
// and the system's errors.
#pragma once

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>

#include <string>

std::wstring Wide(const char* text);
std::string Narrow(const wchar_t* text);
// A path for the wide file functions: a full path of more than MAX_PATH characters takes the
// extended-length form, which those functions accept whatever its length.
std::wstring WidePath(const char* path);

// The system's own text for an error code, without its line end.
std::string WindowsErrorText(DWORD code);
// The errno value that the runtime library gives for the error code.
int ErrnoOf(DWORD code);
// Sets errno from the calling thread's last error; always false, for "return Failed();".
bool Failed();

// The title of the launcher's boxes and windows: the application's name.
std::wstring UserInterfaceTitle();

// A function of a library looked up by name, as the type the caller knows it by (through the
// generic function type, which every function pointer converts to and from).
template <typename Function>
Function LibraryFunction(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}
