/*
 * Checks how file names become entry names, how entry names become names to open on disk, and how
 * a name is looked up. The two table tests rewrite a string in place and compare it. The fixtures
 * below them need real files in the source directory, because there the answer depends on what
 * exists.
 */
#include "archiver/names.h"

#include "archiver/engineoptions.h"
#include "archiver/filelookup.h"
#include "enginetest.h"

namespace vexa::archiver::test {
namespace {

TEST(MakeDosName, Table) {
  // The first dot ends the base name and a second one ends the extension, so "a.b.c" gives "A.B".
  // Spaces and colons are dropped, and each path component is shortened by itself.
  const std::pair<const char*, const char*> cases[] = {
      {"readme.txt", "README.TXT"},
      {"averylongname.text", "AVERYLON.TEX"},
      {"a.b.c", "A.B"},
      {"dir.ext/file", "DIR.EXT/FILE"},
      {"my file:x.txt", "MYFILEX.TXT"},
      {".profile", ".PRO"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    std::string name = in;
    MakeDosName(name);
    EXPECT_EQ(name, out);
  }
}

TEST(MakeFatName, Table) {
  // Here the last dot counts and earlier ones become "_": "archive.tar" turns into "archive_tar",
  // is cut to "archive_", then gets ".gz". Without a dot, the last "_" serves as one, as in
  // "my_file.nam".
  const std::pair<const char*, const char*> cases[] = {
      {"readme.txt", "readme.txt"},
      {"averylongname.txt", "averylon.txt"},
      {"archive.tar.gz", "archive_.gz"},
      {"noextensionatall", "noextens"},
      {"my_file_name", "my_file.nam"},
      {"a b;c.txt", "a_b_c.txt"},
      {"C:\\dir.x\\name.long", "C:\\dir.x\\name.lon"},
      {".bashrc", "_bashrc"},
      {"x/./y", "x/./y"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    std::string name = in;
    MakeFatName(name);
    EXPECT_EQ(name, out);
  }
}

TEST(ToInternalName, DropsDrivesAndLeadingSeparators) {
  EngineOptions options;
  EXPECT_EQ(ToInternalName("C:\\dir\\file.txt", options), "dir/file.txt");
  EXPECT_EQ(ToInternalName("/abs/path", options), "abs/path");
  EXPECT_EQ(ToInternalName("./C:x", options), "C:x");
  EXPECT_EQ(ToInternalName("sub/", options), "sub/");
  options.storePaths = false;
  EXPECT_EQ(ToInternalName("sub\\deeper\\file.txt", options), "file.txt");
  // With paths off, what follows the last separator is kept, and here that is nothing.
  EXPECT_EQ(ToInternalName("sub/", options), "");
  options.storePaths = true;
  options.dosNames = true;
  bool dos = false;
  EXPECT_EQ(ToInternalName("sub/averylongname.text", options, &dos), "SUB/AVERYLON.TEX");
  EXPECT_TRUE(dos);
}

class ToExternalNameTest : public EngineTest {};

TEST_F(ToExternalNameTest, KeepsExistingNamesAndNeverLeavesTheDirectory) {
  WriteFile(Src("a long name.text"), "x");
  EXPECT_EQ(ToExternalName("a long name.text"), "a long name.text");
  // No such file exists, so the name falls back to its FAT form.
  EXPECT_EQ(ToExternalName("gone long name.text"), "gone_lon.tex");
  EXPECT_EQ(ToExternalName("../outside.txt"), "");
  EXPECT_EQ(ToExternalName("a/../../outside.txt"), "");
  EXPECT_EQ(ToExternalName("/etc/passwd"), "");
  EXPECT_EQ(ToExternalName("\\etc\\passwd"), "");
  EXPECT_EQ(ToExternalName("..\\x"), "");
  WriteFile(Src("C:x"), "x");
  // The "./" keeps "C:" from being read as a drive; ToInternalName strips it again.
  EXPECT_EQ(ToExternalName("C:x"), "./C:x");
}

class LookUpFileTest : public EngineTest {};

TEST_F(LookUpFileTest, TakesNamesLiterallyAndClampsOldTimes) {
  WriteFile(Src("a?c"), "question");
  WriteFile(Src("abc"), "other file");
  SetAge(Src("abc"), 3600 * 24 * 30);
  std::uint64_t size = 0;
  EXPECT_NE(LookUpFile("a?c", nullptr, &size), 0u);
  // "question" has 8 bytes and "other file" has 10, so the size tells which file was found.
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(LookUpFile("a*"), 0u);
  EXPECT_EQ(LookUpFile(""), 0u);
  std::filesystem::last_write_time(Src("abc"), std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::hours(24 * 365 * 60));
  EXPECT_EQ(LookUpFile("abc"), 0x00210000u) << "a file of 1966 counts as 1 January 1980";
}

}  // namespace
}  // namespace vexa::archiver::test
