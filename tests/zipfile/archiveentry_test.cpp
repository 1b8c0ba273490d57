#include "zipfile/archiveentry.h"

#include <gtest/gtest.h>

namespace vexa::zipfile {
namespace {

TEST(CompareNamesNoCase, FoldsLettersAndPutsPrefixesFirst) {
  EXPECT_EQ(CompareNamesNoCase("readme.txt", "README.TXT"), 0);
  EXPECT_LT(CompareNamesNoCase("a", "ab"), 0);
  EXPECT_GT(CompareNamesNoCase("ab", "A"), 0);
  EXPECT_LT(CompareNamesNoCase("A", "b"), 0);
  // Bytes other than a-z compare by value: '_' (0x5F) lies between 'Z' and 'a'.
  EXPECT_GT(CompareNamesNoCase("_", "z"), 0);
  EXPECT_GT(CompareNamesNoCase("\xC3\xA9", "z"), 0);
}

TEST(NeedsUtf8Flag, OnlyValidUtf8WithHighBytes) {
  struct Case {
    const char* name;
    bool flag;
  } const cases[] = {
      {"plain.txt", false},           {"caf\xC3\xA9.txt", true},  {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},     {"latin1-\xE9.txt", false}, {"\xC0\xAF", false},  // overlong
      {"\xED\xA0\x80", false},        // surrogate
      {"\xE2\x82", false},            // cut short
      {"\xF4\x90\x80\x80", false},    // past U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NeedsUtf8Flag(c.name), c.flag);
  }
}

}  // namespace
}  // namespace vexa::zipfile
