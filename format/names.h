// The rules for names that carton writes to disk: an application's name, which becomes a
// guard, a folder and a file name; and an archive entry's name, extracted below a folder.
#pragma once

#include <string>

// The application name becomes a mutex name, a directory name and the base of the jar's file
// name, so it must be a valid Windows file name of ASCII characters. Gives an empty string, or
// what is wrong with it (the packer refuses such a name, and the launcher a payload that holds one).
std::string CheckApplicationName(const std::string& name);

// The entry name would place a file outside the directory being extracted into: absolute,
// with a drive letter, or with a ".." component.
bool IsUnsafeEntryName(const char* name);

// A name that Windows gives to a device, whatever follows its first dot and whatever its case:
// CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9.
bool IsWindowsDeviceName(const std::string& component);
// Why Windows cannot hold a file of the entry's name, or empty: a component that is a device
// name, holds a character Windows file names cannot hold, or ends in a blank or a dot.
std::string WindowsNameProblem(const std::string& entryName);
