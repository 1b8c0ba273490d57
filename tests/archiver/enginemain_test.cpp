/*
 * Feeds whole command lines to the engine and checks the result code, the message and the archive
 * that comes out. Most tests go through the Zip helper, which can also pass exclude and include
 * patterns besides the command; two call Run directly to control the entire text. The engine
 * object is kept within a test, so its message outlives the command that set it, and some checks
 * depend on that.
 */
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
    EngineResult result;
    std::string message;  // "" = not checked
  };
  // Dates are given as month, day, year: 13012020 fails on month 13, 00012020 on month 0 and 0132
  // on day 32, while 02312020 passes. Options take effect from left to right, so -qH returns
  // before the unsupported -e is seen, but an h after the archive name comes too late to prevent
  // reading it.
  const Case cases[] = {
      {"-Y " + archive, EngineResult::BadArguments, "no such option: Y"},
      {"-qY " + archive, EngineResult::BadArguments, "no such option: Y"},
      {"-e " + archive, EngineResult::BadArguments, "encryption not supported"},
      {"-uu " + archive, EngineResult::BadArguments, "specify just one action"},
      {"-f -u " + archive, EngineResult::BadArguments, "specify just one action"},
      {"-d -f " + archive, EngineResult::BadArguments, "specify just one action"},
      {"-t 13012020 " + archive + " *.*", EngineResult::BadArguments, "invalid date entered for -t option"},
      {"-t 00012020 " + archive + " *.*", EngineResult::BadArguments, "invalid date entered for -t option"},
      {"-t 0132 " + archive + " *.*", EngineResult::BadArguments, "invalid date entered for -t option"},
      {"-t 01012020 -t 01012021 " + archive, EngineResult::BadArguments, "can only have one -t"},
      {archive + " -b tmp *.*", EngineResult::BadArguments, "use -b before zip file name"},
      {"-t -b tmp " + archive, EngineResult::BadArguments, "use -b before zip file name"},
      {"-b - " + archive, EngineResult::BadArguments, "invalid path"},
      {"-t - " + archive, EngineResult::BadArguments, "invalid time"},
      {archive + " *.* -n", EngineResult::BadArguments, "missing suffix list"},
      {"-d -r " + archive + " a.txt", EngineResult::BadArguments, "invalid option(s) used with -d"},
      {"-d -0 " + archive + " a.txt", EngineResult::BadArguments, "invalid option(s) used with -d"},
      {"-d -m " + archive + " a.txt", EngineResult::BadArguments, "invalid option(s) used with -d"},
      {"-d -z " + archive + " a.txt", EngineResult::BadArguments, "invalid option(s) used with -d"},
      {archive + " sub*/x.txt", EngineResult::BadArguments, "sub*/x.txt"},
      {"-x@missing.lst " + archive + " *.*", EngineResult::NotFound, "missing.lst"},
      {archive + " @missing.lst", EngineResult::NotFound, "missing.lst"},
      {"garbage.zip *.*", EngineResult::BadStructure, "garbage.zip"},
      {"-h garbage.zip *.*", EngineResult::Ok, ""},                      // returns at once: the archive is not read
      {"-q garbage.zip -h", EngineResult::BadStructure, "garbage.zip"},  // read before the h is reached
      {"-qH -e", EngineResult::Ok, ""},
      {"-t 02312020 " + archive + " none.txt", EngineResult::NothingToDo,
       ""},  // the day is not checked against the month
      {"-t 01011970 " + archive + " none.txt", EngineResult::NothingToDo, ""},
      {"-n .txt " + archive + " none.txt", EngineResult::NothingToDo, ""},  // the list after -n, then the archive
      {"-b", EngineResult::NothingToDo, ""},  // no archive: the standard output, and the name "-" finds no file
  };
  for (const auto& c : cases) {
    // This command sends its output to the standard output, so the case is left out when that is a
    // terminal.
    if (c.command == "-b" && isatty(STDOUT_FILENO)) continue;
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Zip(c.command), c.result);
    if (!c.message.empty()) {
      EXPECT_EQ(engine_.Message(), c.message);
    }
  }
  // Checked once for the whole table: neither the refused commands nor those that found nothing
  // may leave an archive.
  EXPECT_FALSE(std::filesystem::exists(DstArchive()));
}

TEST_F(EngineMainTest, ProgramNameAloneReturns16WithoutAMessage) {
  // Sets a message for the next command to leave alone. The program name by itself returns the
  // same code but adds no text, so the old message is still there.
  EXPECT_EQ(Zip("-Y x.zip"), EngineResult::BadArguments);
  EXPECT_EQ(engine_.Run(base_, "zip.exe"), EngineResult::BadArguments);
  EXPECT_EQ(engine_.Message(), "no such option: Y");
}

TEST_F(EngineMainTest, EmptyCommandNamesTheStandardStreamsAndFindsNothing) {
  // Splitting an empty text gives no arguments at all, not even a program name, which is a
  // different case from the name standing alone.
  EXPECT_EQ(engine_.Run(base_, ""), EngineResult::NothingToDo);
}

TEST_F(EngineMainTest, BeforeTheArchiveNameTheTempDirectoryTakesTheNextArgument) {
  WriteFile(Src("a.txt"), "alpha");
  // "-b" followed directly by the archive: the archive path is the temporary directory,
  // and the pattern becomes the archive name.
  EXPECT_EQ(Zip("-b " + DstArchive() + " *.*"), EngineResult::NothingToDo);
  EXPECT_FALSE(std::filesystem::exists(DstArchive()));
  // Had an archive been written under the name taken from the pattern, it would be a file called
  // *.* in the source.
  EXPECT_FALSE(std::filesystem::exists(Src("*.*")));
  // "-b" and then "-t": the temporary directory stays unset, the archive is written.
  EXPECT_EQ(Zip("-b -t 01012000 " + DstArchive() + " a.txt"), EngineResult::Ok);
  EXPECT_EQ(ReadZip(DstArchive()).files.size(), 1u);
}

TEST_F(EngineMainTest, ExcludeOptionsAndLists) {
  for (const char* name : {"keep.txt", "x.tmp", "y.bak", "z.log", "w.old"}) WriteFile(Src(name), name);
  // One line ends with CR LF and the other with LF alone; both patterns must work without a stray
  // CR.
  WriteFile(temp_ / "exclude.lst", "*.log\r\n*.old\n");
  const std::string list = (temp_ / "exclude.lst").string();
  // Each unwanted file is excluded by a different way: x.tmp by the pattern joined to -x, z.log
  // and w.old by the list file, y.bak by the separate exclude argument. Only keep.txt is left.
  EXPECT_EQ(Zip("-qx*.tmp -x@" + list + " " + DstArchive() + " *.*", "*.bak", ""), EngineResult::Ok);
  const auto zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.size(), 1u);
  EXPECT_EQ(zip.files.count("keep.txt"), 1u);
}

TEST_F(EngineMainTest, IncludeListAndListFileNames) {
  for (const char* name : {"a.txt", "b.txt", "c.dat", "d.doc"}) WriteFile(Src(name), name);
  WriteFile(temp_ / "names.lst", "c.dat\r\n");
  // Each of the four files comes in by its own way: a.txt as an argument, c.dat from the list
  // file, b.txt and d.doc through the include patterns parted by a semicolon.
  EXPECT_EQ(Zip(DstArchive() + " a.txt @" + (temp_ / "names.lst").string(), "", "b.txt;d.*"), EngineResult::Ok);
  const auto zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.size(), 4u);
}

TEST_F(EngineMainTest, AnEmptyExcludePatternMatchesOnlyTheEmptyName) {
  WriteFile(Src("a.txt"), "alpha");
  // The space directly after -x makes its pattern empty. It must not swallow the archive name or
  // exclude everything.
  EXPECT_EQ(Zip("-x " + DstArchive() + " *.*"), EngineResult::Ok);
  EXPECT_EQ(ReadZip(DstArchive()).files.count("a.txt"), 1u);
}

TEST_F(EngineMainTest, LongNamesTokensAndListLinesAreTakenWhole) {
  // With ".txt" the name has 254 characters, just within the 255 that common file systems allow.
  const std::string longName(250, 'n');
  WriteFile(Src(longName + ".txt"), "long");
  WriteFile(Src("other.txt"), "other");
  // A run of 600 stars matches the same names as a single one, so other.txt is found only if the
  // pattern is not cut before ".txt".
  const std::string longPattern = std::string(600, '*') + ".txt";
  // The first line matches no file, since no name has 2000 characters. It is there to show that a
  // long line does not spoil the one after it.
  WriteFile(temp_ / "names.lst", std::string(2000, '?') + "\n" + longName + ".txt\n");
  EXPECT_EQ(Zip(DstArchive() + " @" + (temp_ / "names.lst").string(), std::string(3000, 'x'), longPattern),
            EngineResult::Ok);
  const auto zip = ReadZip(DstArchive());
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.files.size(), 2u);
  // The bad letter comes after 5000 valid ones, so the message can name Y only if the whole token
  // was read.
  EXPECT_EQ(Zip("-" + std::string(5000, 'q') + "Y " + DstArchive()), EngineResult::BadArguments);
  EXPECT_EQ(engine_.Message(), "no such option: Y");
}

}  // namespace
}  // namespace vexa::archiver::test
