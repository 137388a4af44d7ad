// Text the same on every system: UTF-8 and UTF-16, command-line quoting, and the trace switch.
#pragma once

#include <string>
#include <vector>

// The text's lines, without their line ends ("\n", or "\r\n"); a last line without one is a
// line too, and a text that ends with a line end has no empty line after it. The one line
// splitter of the code: manifests, settings, records and configuration files all read so.
std::vector<std::string> SplitLines(const std::string& text);
// The non-empty pieces of the text between any of the separators.
std::vector<std::string> SplitWords(const std::string& text, const char* separators);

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
