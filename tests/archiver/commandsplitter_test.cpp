/*
 * Checks how SplitCommand cuts a command line into arguments, with one table of texts and expected
 * lists.
 */
#include "archiver/commandsplitter.h"

#include <gtest/gtest.h>

namespace vexa::archiver {
namespace {

using Arguments = std::vector<std::string>;

TEST(SplitCommand, Table) {
  struct Case {
    const char* text;
    Arguments arguments;
  };
  // A leading space yields an empty argument, but repeated or trailing spaces do not. A quote also
  // ends an argument, so "a""b" gives two; a tab separates nothing.
  const Case cases[] = {
      {"", {}},
      {"zip.exe -q -6 -u \"D:\\Bak C\\dir\\$backup.zip\" \"*.*\"",
       {"zip.exe", "-q", "-6", "-u", "D:\\Bak C\\dir\\$backup.zip", "*.*"}},
      {"a  b", {"a", "b"}},
      {" a", {"", "a"}},
      {"a \"\" b", {"a", "", "b"}},
      {"ab\"c d\" e", {"ab", "c d", "e"}},
      {"a\tb c", {"a\tb", "c"}},
      {"a \"unterminated x", {"a", "unterminated x"}},
      {"a b   ", {"a", "b"}},
      {"\"a\"\"b\"", {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitCommand(c.text), c.arguments);
  }
}

}  // namespace
}  // namespace vexa::archiver
