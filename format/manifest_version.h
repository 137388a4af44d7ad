// The version rule shared by the launcher's probe of an installed jar and by carton-pack:
// the installed version is the run of decimal digits that ends the first manifest line
// beginning with "Version".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "text.h"

// Reads one line of text: the line feed ends it and a carriage return in front of the line
// feed is not part of it. False at the end of the file when nothing was read.
bool ReadTextLine(FILE* file, std::string* line);

// The line begins with the seven characters "Version" at its very start, in this case.
bool IsVersionLine(const std::string& line);

// The digits after the line's last non-digit, as a signed 32-bit number. False when the
// line ends in a non-digit or the number does not fit.
bool ParseVersionNumber(const std::string& line, int32_t* version);

// ---- manifest lines, as the jar tool writes them (shared by the packer and the launcher) ----

// SplitLines and SplitWords: text.h of the platform, which every floor reaches.
std::string ToUpper(std::string text);
// A Class-Path entry as a path: its URL escapes ("%20") undone.
std::string ClassPathEntryPath(const std::string& url);
// The value of a main-section attribute, continuation lines joined.
std::string MainAttribute(const std::vector<std::string>& lines, const std::string& key);
