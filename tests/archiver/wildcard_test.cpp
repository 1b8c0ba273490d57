/*
 * Checks WildcardMatch against a table of patterns and names, and FindWildcard against strings
 * whose first live wildcard has a known index. A match must cover the whole name and ignores the
 * case of ASCII letters.
 */
#include "archiver/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa::archiver {
namespace {

TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // "*.*" matches names without a dot, and even the empty name. The row with eight "*a" groups has
  // no "b" in its name: a matcher that retries every split would take practically forever there,
  // so the row also guards the running time.
  const Case cases[] = {
      {"*.TXT", "readme.txt", true},
      {"*.txt", "README.TXT", true},
      {"[a-c]*", "Beta", true},
      {"[a-c]*", "delta", false},
      {"[!a]*", "apple", false},
      {"[!a]*", "banana", true},
      {"[^a]*", "apple", false},
      {"*.*", "README", true},
      {"*.*", "", true},
      {"*", "", true},
      {"a*.*", "a", true},
      {"*x", "", false},
      {"?", "", false},
      {"?", "a", true},
      {"??", "a", false},
      {"", "", true},
      {"", "a", false},
      {"a?c", "abc", true},
      {"*.tmp", "x.tmp", true},
      {"*.tmp", "x.tmp.bak", false},
      {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"sub/*.c", "sub/x.c", true},
      {"*.c", "sub/x.c", true},  // "/" is an ordinary character
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\", "a", false},        // a "\" at the end never matches
      {"[a-]", "a", false},       // a trailing "-" makes neither end match
      {"[a-]", "-", false},
      {"[-a]", "-", true},        // a leading "-" is literal
      {"[a\\]]", "]", true},      // an escaped "]" is a member
      {"[abc", "a", false},       // no closing "]"
      {"[]", "a", false},
      {"[!]", "a", true},
      {"[x-z]", "Y", true},
      {"[X-Z]", "y", true},
      {"[a]", "", false},
      {"*[0-9].log", "run7.log", true},
      {"*[0-9].log", "run.log", false},
      {"\xc3\xa4*", "\xc3\xa4rger", true},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows share one EXPECT line.
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches);
  }
}

TEST(FindWildcard, SkipsEscapedCharacters) {
  EXPECT_EQ(FindWildcard("abc"), std::string_view::npos);
  EXPECT_EQ(FindWildcard("ab*c"), 2u);
  // The string is a, \, *, b, ?. The escaped star at index 2 is passed over, so the "?" at 4 is
  // found.
  EXPECT_EQ(FindWildcard("a\\*b?"), 4u);
  EXPECT_EQ(FindWildcard("x[1]"), 1u);
}

}  // namespace
}  // namespace vexa::archiver
