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

// Why an archive entry's name is not spelt the one way carton-pack writes names, or empty: it
// holds a backslash, an empty segment (a leading "/", "//") or a "." or ".." segment. Only a
// directory's name ends in "/".
std::string EntryNameSpellingProblem(const std::string& name);

// The file an entry's name comes to, on any system: segments split at "/" and "\", empty and "."
// segments dropped, ".." taking back the segment before, the blanks and dots that Windows drops
// at a segment's end dropped, in upper case. Two names of one key write one file somewhere.
std::string EntryFileKey(const std::string& name);
