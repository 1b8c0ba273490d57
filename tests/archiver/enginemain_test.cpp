#include <unistd.h>

#include "enginetest.h"

namespace vexa::archiver::test {
namespace {

class EngineMainTest : public EngineTest {};

// Commands run one after another on one engine: a refused command leaves nothing
// behind that a later one could see, and the message is only replaced by a new one.
TEST_F(EngineMainTest, CommandTable) {
  WriteFile(Src("a.txt"), "alpha");
  WriteFile(Src("garbage.zip"), "this is not an archive");
  const std::string archive = "\"" + DstArchive() + "\"";
  struct Case {
    std::string command;
    int result;
    std::string message;  // "" = not checked
  };
  const Case cases[] = {
      {"-Y " + archive, 16, "no such option: Y"},
      {"-qY " + archive, 16, "no such option: Y"},
      {"-e " + archive, 16, "encryption not supported"},
      {"-uu " + archive, 16, "specify just one action"},
      {"-f -u " + archive, 16, "specify just one action"},
      {"-d -f " + archive, 16, "specify just one action"},
      {"-t 13012020 " + archive + " *.*", 16, "invalid date entered for -t option"},
      {"-t 00012020 " + archive + " *.*", 16, "invalid date entered for -t option"},
      {"-t 0132 " + archive + " *.*", 16, "invalid date entered for -t option"},
      {"-t 01012020 -t 01012021 " + archive, 16, "can only have one -t"},
      {archive + " -b tmp *.*", 16, "use -b before zip file name"},
      {"-t -b tmp " + archive, 16, "use -b before zip file name"},
      {"-b - " + archive, 16, "invalid path"},
      {"-t - " + archive, 16, "invalid time"},
      {archive + " *.* -n", 16, "missing suffix list"},
      {"-d -r " + archive + " a.txt", 16, "invalid option(s) used with -d"},
      {"-d -0 " + archive + " a.txt", 16, "invalid option(s) used with -d"},
      {"-d -m " + archive + " a.txt", 16, "invalid option(s) used with -d"},
      {"-d -z " + archive + " a.txt", 16, "invalid option(s) used with -d"},
      {archive + " sub*/x.txt", 16, "sub*/x.txt"},
      {"-x@missing.lst " + archive + " *.*", 18, "missing.lst"},
      {archive + " @missing.lst", 18, "missing.lst"},
      {"garbage.zip *.*", 3, "garbage.zip"},
      {"-h garbage.zip *.*", 0, ""},    // returns at once: the archive is not read
      {"-q garbage.zip -h", 3, "garbage.zip"},     // read before the h is reached
      {"-qH -e", 0, ""},
      {"-t 02312020 " + archive + " none.txt", 12, ""},  // the day is not checked against the month
      {"-t 01011970 " + archive + " none.txt", 12, ""},
      {"-n .txt " + archive + " none.txt", 12, ""},      // the list after -n, then the archive
      {"-b", 12, ""},  // no archive: the standard output, and the name "-" finds no file
  };
  for (const auto& c : cases) {
    if (c.command == "-b" && isatty(STDOUT_FILENO)) continue;
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Zip(c.command), c.result);
    if (!c.message.empty()) {
      EXPECT_EQ(engine_.Message(), c.message);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(DstArchive()));
}

TEST_F(EngineMainTest, ProgramNameAloneReturns16WithoutAMessage) {
  EXPECT_EQ(Zip("-Y x.zip"), 16);
  EXPECT_EQ(engine_.Run("zip.exe"), 16);
  EXPECT_EQ(engine_.Message(), "no such option: Y");
}

TEST_F(EngineMainTest, EmptyCommandNamesTheStandardStreamsAndFindsNothing) {
  if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal: the engine refuses to write there";
  EXPECT_EQ(engine_.Run(""), 12);
}

TEST_F(EngineMainTest, BeforeTheArchiveNameTheTempDirectoryTakesTheNextArgument) {
  WriteFile(Src("a.txt"), "alpha");
  // "-b" followed directly by the archive: the archive path is the temporary directory,
  // and the pattern becomes the archive name.
  EXPECT_EQ(Zip("-b " + DstArchive() + " *.*"), 12);
  EXPECT_FALSE(std::filesystem::exists(DstArchive()));
  EXPECT_FALSE(std::filesystem::exists(Src("*.*")));
  // "-b" and then "-t": the temporary directory stays unset, the archive is written.
  EXPECT_EQ(Zip("-b -t 01012000 " + DstArchive() + " a.txt"), 0);
  EXPECT_EQ(ReadZip(DstArchive()).files.size(), 1u);
}

TEST_F(EngineMainTest, ExcludeOptionsAndLists) {
  for (const char* name : {"keep.txt", "x.tmp", "y.bak", "z.log", "w.old"}) WriteFile(Src(name), name);
  WriteFile(temp_ / "exclude.lst", "*.log\r\n*.old\n");
  const std::string list = (temp_ / "exclude.lst").string();
  EXPECT_EQ(Zip("-qx*.tmp -x@" + list + " " + DstArchive() + " *.*", "*.bak", ""), 0);
  const auto zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.size(), 1u);
  EXPECT_EQ(zip.files.count("keep.txt"), 1u);
}

TEST_F(EngineMainTest, IncludeListAndListFileNames) {
  for (const char* name : {"a.txt", "b.txt", "c.dat", "d.doc"}) WriteFile(Src(name), name);
  WriteFile(temp_ / "names.lst", "c.dat\r\n");
  EXPECT_EQ(Zip(DstArchive() + " a.txt @" + (temp_ / "names.lst").string(), "", "b.txt;d.*"), 0);
  const auto zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.size(), 4u);
}

TEST_F(EngineMainTest, AnEmptyExcludePatternMatchesOnlyTheEmptyName) {
  WriteFile(Src("a.txt"), "alpha");
  EXPECT_EQ(Zip("-x " + DstArchive() + " *.*"), 0);
  EXPECT_EQ(ReadZip(DstArchive()).files.count("a.txt"), 1u);
}

TEST_F(EngineMainTest, LongNamesTokensAndListLinesAreTakenWhole) {
  const std::string longName(250, 'n');
  WriteFile(Src(longName + ".txt"), "long");
  WriteFile(Src("other.txt"), "other");
  const std::string longPattern = std::string(600, '*') + ".txt";
  WriteFile(temp_ / "names.lst", std::string(2000, '?') + "\n" + longName + ".txt\n");
  EXPECT_EQ(Zip(DstArchive() + " @" + (temp_ / "names.lst").string(), std::string(3000, 'x'), longPattern), 0);
  const auto zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.size(), 2u);
  EXPECT_EQ(Zip("-" + std::string(5000, 'q') + "Y " + DstArchive()), 16);
  EXPECT_EQ(engine_.Message(), "no such option: Y");
}

}  // namespace
}  // namespace vexa::archiver::test
