// UTF-8 and UTF-16, the program's two kinds of text, and command-line quoting: the same on
// every system.
#include "text.h"

#include <cstdint>

namespace {

// Converts between UTF-8 and UTF-16, quotes command-line elements and splits text into words or
// lines. Both converters walk a zero-terminated buffer, so the public wrappers pass c_str() and
// conversion ends at the first zero unit. Nothing here keeps state between calls, so the functions
// can be called in any order.
void AppendUtf16(std::u16string* out, uint32_t codePoint) {
  if (codePoint >= 0x10000) {
    // Above U+FFFF a surrogate pair is needed: 0x1F600 leaves 0xF600, whose upper bits give 0xD83D
    // and lower ten bits 0xDE00.
    codePoint -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(codePoint));
  }
}

// Malformed sequences become U+FFFD, so every argument reaches Java as some text.
std::u16string Utf8ToUtf16Impl(const char* text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    unsigned char lead = *p;
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    if (extra < 0) {
      AppendUtf16(&out, 0xFFFD);
      ++p;
      continue;
    }
    // The mask keeps the lead byte's payload: five, four or three bits for one, two or three
    // continuation bytes. E2 82 AC starts as 2 and ends as 0x20AC.
    uint32_t codePoint = extra == 0 ? lead : lead & (0x3F >> extra);
    int taken = 1;
    bool good = true;
    for (; taken <= extra; ++taken) {
      // The terminating zero fails this test too, so a sequence cut off at the end is never read
      // past.
      if ((p[taken] & 0xC0) != 0x80) {
        good = false;
        break;
      }
      codePoint = (codePoint << 6) | (p[taken] & 0x3F);
    }
    // The smallest value each length may carry; C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (!good || codePoint < kMinimum[extra] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      AppendUtf16(&out, 0xFFFD);
      // Resumes at the byte that broke the sequence: E2 82 41 gives one U+FFFD, then "A".
      p += good ? taken : (taken > 1 ? taken : 1);
      continue;
    }
    AppendUtf16(&out, codePoint);
    p += taken;
  }
  return out;
}

std::string Utf16ToUtf8Impl(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; *p != 0; ++p) {
    uint32_t c = *p;
    // Reading p[1] stays in bounds, since *p is not the terminator.
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& text) { return Utf8ToUtf16Impl(text.c_str()); }

std::string Utf16ToUtf8(const std::u16string& text) { return Utf16ToUtf8Impl(text.c_str()); }

std::string QuoteWindowsArgument(const std::string& element) {
  // An empty element needs quotes, or it would vanish from the command line.
  if (!element.empty() && element.find_first_of(" \t\n\v\"") == std::string::npos) return element;
  std::string out = "\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < element.size() && element[i] == '\\') {
      ++i;
      ++backslashes;
    }
    if (i == element.size()) {
      out.append(backslashes * 2, '\\');
      break;
    }
    // Backslashes are special only before a quote: one there becomes three, elsewhere it stays
    // single.
    out.append(element[i] == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    out += element[i];
  }
  return out + "\"";
}

std::vector<std::string> SplitWords(const std::string& text, const char* separators) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of(separators, at);
    if (end == std::string::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Only a "\r" directly before "\n" is dropped; one ending an unterminated last line stays.
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}
