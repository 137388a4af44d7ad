// The conversions every path, argument and message goes through, and the command-line quoting
// that carton-pack uses to start jdeps and jlink.
#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

// A malformed sequence gives one U+FFFD for the whole of it, not one per byte: E0 80 80 becomes a
// single U+FFFD. Decoding resumes at the first byte that cannot belong to the sequence, so E6 97
// C3 A9 gives U+FFFD and then the intact U+00E9.
TEST(Utf8ToUtf16, ValidTextAndEveryKindOfMalformedSequence) {
  struct Case {
    const char* label;
    // A hex escape takes in every hex digit after it, so the letter following \x80 or \xFF in the
    // rows is z; a letter from a to f would become part of the escape.
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"ASCII", "abc", u"abc"},
      {"two bytes", "caf\xC3\xA9", u"caf\u00E9"},
      {"three bytes", "\xE6\x97\xA5", u"\u65E5"},
      {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a lone continuation byte", "a\x80z", u"a\uFFFDz"},
      {"an invalid lead byte", "a\xFFz", u"a\uFFFDz"},
      {"a sequence cut by the end", "a\xE6\x97", u"a\uFFFD"},
      {"a sequence cut by another lead", "\xE6\x97\xC3\xA9", u"\uFFFD\u00E9"},
      {"an overlong slash", "\xC0\xAF", u"\uFFFD"},
      {"an overlong three-byte zero", "\xE0\x80\x80", u"\uFFFD"},
      {"a surrogate encoded in UTF-8", "\xED\xA0\x80", u"\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"the largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.label;
  }
}

TEST(Utf16ToUtf8, PairsJoinAndLoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    const char* label;
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {"BMP", u"caf\u00E9 \u65E5", "caf\xC3\xA9 \xE6\x97\xA5"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", std::u16string(1, char16_t(0xD800)) + u"x", "\xEF\xBF\xBDx"},
      {"lone low surrogate", std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
      {"reversed pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.label;
  }
}

TEST(QuoteWindowsArgument, BackslashesAndQuotesSurviveTheSplit) {
  struct Case {
    std::string element, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteWindowsArgument(c.element), c.quoted) << c.element;
  }
#ifdef _WIN32
  // The system's own split gives every element back.
  std::wstring line = L"program";
  for (const Case& c : cases) {
    const std::u16string wide = Utf8ToUtf16(QuoteWindowsArgument(c.element));
    // wchar_t has 16 bits on Windows, so the UTF-16 units copy across one for one.
    line += L" " + std::wstring(wide.begin(), wide.end());
  }
  int count = 0;
  LPWSTR* elements = CommandLineToArgvW(line.c_str(), &count);
  // The extra element is the program name. Stopping here on a wrong count keeps cases[i - 1] below
  // within the table.
  ASSERT_EQ(count, static_cast<int>(std::size(cases)) + 1);
  for (int i = 1; i < count; ++i) {
    const std::wstring element = elements[i];
    EXPECT_EQ(Utf16ToUtf8(std::u16string(element.begin(), element.end())), cases[i - 1].element);
  }
  LocalFree(elements);
#endif
}

}  // namespace
