/*
 * Checks the text helpers byte by byte: control characters made visible, and case folding,
 * comparison and trimming that leave bytes outside ASCII alone.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace vexa::platform {
namespace {

TEST(EscapeControlCharacters, WritesControlCharactersAsInC) {
  struct Case {
    std::string_view text;
    const char* shown;
  };
  // Characters without a letter escape in C become two hex digits, so 0x1b gives \x1b. The view of
  // length 7 carries the zero byte past the literal's usual end.
  const Case cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"x\nFatal Error: forged", "x\\nFatal Error: forged"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"\x1b[2J", "\\x1b[2J"},
      {std::string_view("nul\0end", 7), "nul\\x00end"},
      {"\x7f\x1f\x07\x0b\x0c\x08", "\\x7f\\x1f\\a\\v\\f\\b"},
      {"C:\\dir\\\xc3\xa9t\xc3\xa9", "C:\\dir\\\xc3\xa9t\xc3\xa9"},  // separators and UTF-8 stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(EscapeControlCharacters(c.text), c.shown);
  }
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ToUpperAscii("abc\xc3\xa9-iz"), "ABC\xc3\xa9-IZ");
  EXPECT_EQ(ToLowerAscii("ABC\xc3\x89-IZ"), "abc\xc3\x89-iz");
  EXPECT_TRUE(EqualsIgnoreCaseAscii("$Backup.DIR", "$backup.dir"));
  // These are the small and capital form of one accented letter in UTF-8; they stay different.
  EXPECT_FALSE(EqualsIgnoreCaseAscii("\xc3\xa9", "\xc3\x89"));
  EXPECT_FALSE(EqualsIgnoreCaseAscii("abc", "abcd"));
  EXPECT_EQ(Trim(" \t value \r\n"), "value");
  EXPECT_EQ(Trim(" \t\r\n"), "");
}

}  // namespace
}  // namespace vexa::platform
