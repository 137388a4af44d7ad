// Text the same on every system: UTF-8 and UTF-16, command-line quoting, and the trace switch.
#pragma once

#include <string>

// Malformed UTF-8 becomes U+FFFD, so every text arrives as some text.
std::u16string Utf8ToUtf16(const std::string& text);
// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);

// One element of a Windows command line, quoted so that CommandLineToArgvW gives it back
// unchanged.
std::string QuoteWindowsArgument(const std::string& element);

// With the environment variable CARTON_TRACE set (and not "0"), writes "carton: " and the
// formatted line to standard error; otherwise nothing.
bool TraceEnabled();
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
