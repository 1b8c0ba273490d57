// The parts of the walk that need no archive engine: pattern lists, the engine request,
// list lines, making and clearing destination directories.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "backup/archiverequest.h"
#include "backup/destinationtree.h"
#include "backup/directorylist.h"
#include "backup/directorywalk.h"
#include "backup/folderrecord.h"
#include "backuptestsupport.h"
#include "platform/attributes.h"

namespace vexa::backup::test {
namespace {

// Compares the results of the walk's helper functions with expected values, then runs the
// directory code on real folders. The first tests are pure: options, names and find data go in,
// and a bool, an EngineRequest or a text line comes out. The destination tests pass paths on drive
// D: to OpenDestinationDirectory and look at the outcome under backupRoot() with stat and the
// filesystem library. What links one such call to the next is the DestinationLevels object, so a
// test either starts with a new one or keeps one on purpose.
TEST(MatchesPatternList, FollowsPrefixAndEqualityRules) {
  struct Case {
    const char* name;
    const char* list;
    bool caseSensitive;
    bool matches;
  };
  const Case cases[] = {
      {"BAK_C", "Bak*;Recycled;Temp", false, true},
      {"bakup", "Bak*;Recycled;Temp", false, true},
      {"Backup", "Bak*;Recycled;Temp", false, false},    // "Bac", not "Bak"
      {"RECYCLED", "Bak*;Recycled;Temp", false, true},
      {"temp", "Bak*;Recycled;Temp", false, true},
      {"Template", "Bak*;Recycled;Temp", false, false},  // "Temp" has no '*'
      {"bak_c", "Bak*;Recycled;Temp", true, false},
      {"Bak_C", "Bak*", true, true},                      // a single pattern, no ';'
      {"Bak", "Bak*", true, true},
      {"anything", "*", false, false},                    // "*" alone matches nothing
      {"x", ";;x;", true, true},                          // empty patterns are ignored
      {"a b", "a b", true, true},                         // blanks are part of a pattern
      {"ab", " ab", true, false},
      {"Recycled", "Bak*;Tmp;Temp;Recycle;Recycled", true, true},  // the last pattern counts too
      {"", "Bak*", false, false},
  };
  for (const auto& c : cases) {
    // Names the pair in the failure message, since all rows share the one EXPECT below.
    SCOPED_TRACE(std::string(c.name) + " in " + c.list);
    EXPECT_EQ(MatchesPatternList(c.name, c.list, c.caseSensitive), c.matches);
  }
}

TEST(MakeEngineRequest, CarriesEveryOption) {
  RunOptions defaults;
  defaults.BackupMethod = kMethodUpdate;
  archiver::EngineRequest plain;
  plain.archive = "/d/BAK_C/$backup.zip";
  plain.names = "*.*";
  plain.includeHiddenSystem = true;
  plain.threads = 0;
  EXPECT_EQ(MakeEngineRequest(defaults, "/d/BAK_C/$backup.zip", "", ""), plain);

  RunOptions all = defaults;
  all.BackupMethod = kMethodArchiveBit;
  all.CompressionLevel = 9;
  all.CompressionThreads = 3;
  all.Synchronize = all.CopyFilesOnly = all.ClearArchiveAttr = all.UseTmpPath = all.ExcludeFileBefore = true;
  all.TmpPath = "/tmp/with blank";
  all.ExcludeFileBeforeDate = "02291996";
  all.StoreHiddenSysFiles = false;
  all.ExcludeFiles = "*.tmp;*.bak";
  archiver::EngineRequest marked;
  marked.action = archiver::EngineAction::Add;
  marked.selectByArchiveBit = true;
  marked.compressionLevel = 9;
  marked.synchronize = marked.copyOnly = marked.clearArchiveBit = true;
  marked.tempDir = "/tmp/with blank";
  marked.beforeDate = platform::CalendarDate{1996, 2, 29};
  marked.archive = "/d/BAK_C/";
  marked.names = "@$Backup.INC";
  marked.excludeListFile = "$BACKUP.exc";
  marked.excludeList = "*.tmp;*.bak";
  marked.threads = 3;
  EXPECT_EQ(MakeEngineRequest(all, "/d/BAK_C/", "$Backup.INC", "$BACKUP.exc"), marked);

  // IncludeFiles are the names; the include marker is then not read.
  all.IncludeFiles = "*.txt;*.doc";
  const archiver::EngineRequest included = MakeEngineRequest(all, "/d/BAK_C/", "$Backup.INC", "");
  EXPECT_EQ(included.names, "$backup.*");
  EXPECT_EQ(included.includeList, "*.txt;*.doc");
}

TEST(MakeEngineRequest, LeavesOutADateFilterWithoutAValidDate) {
  RunOptions options;
  options.ExcludeFileBefore = true;
  for (const char* date : {"", "0101198", "13011999", "02301999", "02291999", "1x011999", "01011979"}) {
    SCOPED_TRACE(date);
    options.ExcludeFileBeforeDate = date;
    EXPECT_FALSE(MakeEngineRequest(options, "t", "", "").beforeDate);
  }
  options.ExcludeFileBeforeDate = "12312000";
  EXPECT_EQ(MakeEngineRequest(options, "t", "", "").beforeDate, (platform::CalendarDate{2000, 12, 31}));
  options.ExcludeFileBefore = false;
  EXPECT_FALSE(MakeEngineRequest(options, "t", "", "").beforeDate);
}

TEST(FormatDirectoryListLine, WritesDirectoriesFilesAndUnknownTimes) {
  setenv("TZ", "UTC", 1);
  tzset();
  platform::FindData directory;
  directory.name = "Long Name Dir";
  directory.attributes = platform::kAttributeDirectory;
  EXPECT_EQ(FormatDirectoryListLine(directory), "[Long Name Dir], ----\r\n");
  directory.shortName = "LONGNA~1";
  directory.attributes |= platform::kAttributeHidden;
  EXPECT_EQ(FormatDirectoryListLine(directory), "[Long Name Dir], -h--, \"LONGNA~1\"\r\n");

  platform::FindData file;
  file.name = "a.txt";
  file.size = 512;
  file.attributes = platform::kAttributeArchive | platform::kAttributeReadOnly | platform::kAttributeSystem;
  file.lastWriteTime.unixNanoseconds = 886255500LL * 1000000000LL;  // 1998-01-31 14:05 UTC
  EXPECT_EQ(FormatDirectoryListLine(file), "       512 31/01/1998 14.05 a-rs a.txt\r\n");

  file.size = 3ULL << 30;  // 3 GB: the true size, never a negative number
  EXPECT_EQ(FormatDirectoryListLine(file), "3221225472 31/01/1998 14.05 a-rs a.txt\r\n");
  // Sizes wider than their column, fields of one digit, a short name, no attributes.
  file.lastWriteTime.unixNanoseconds = 1109912819LL * 1000000000LL;  // 2005-03-04 05:06:59 UTC
  file.attributes = 0;
  file.shortName = "A~1.TXT";
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "         0"}, {12345678901ULL, "12345678901"}, {UINT64_MAX, "18446744073709551615"}};
  for (const auto& [size, shown] : sizes) {
    file.size = size;
    EXPECT_EQ(FormatDirectoryListLine(file), std::string(shown) + " 04/03/2005 05.06 ---- a.txt, \"A~1.TXT\"\r\n");
  }
  file.shortName.clear();
  file.size = 7;
  file.lastWriteTime = {};
  EXPECT_EQ(FormatDirectoryListLine(file), "         7 (Unknown) a.txt\r\n");
  EXPECT_EQ(FormatDirectoryListHeader("C:\\DATA"), "Directory list of: C:\\DATA\r\n\r\n");
}

// One writer for a whole directory reuses the last date text only within the same second.
TEST(DirectoryListLines, EveryLineAsItsOwnFormatWouldMakeIt) {
  setenv("TZ", "Europe/Amsterdam", 1);  // offsets that change, and seconds in the oldest one
  tzset();
  constexpr std::int64_t kSecond = 1'000'000'000;
  const std::int64_t times[] = {
      886255500 * kSecond,          886255500 * kSecond + 999'999'999,  // the same second
      886255501 * kSecond,          886255500 * kSecond,                // the next one and back
      1111885199 * kSecond,         1111885200 * kSecond,               // either side of a clock change
      -1,                           0,                                  // just before 1970, unknown
      -1 * kSecond,                 886255500 * kSecond,
      // 1909, 19 min 32 s ahead: one minute in universal time, two local ones
      -1'900'000'000 * kSecond,     -1'900'000'000 * kSecond + 30 * kSecond};
  DirectoryListLines lines;
  std::string written;
  std::string expected;
  for (const std::int64_t time : times) {
    platform::FindData file;
    file.name = "a.txt";
    file.size = 7;
    file.lastWriteTime.unixNanoseconds = time;
    lines.Append(written, file);
    expected += FormatDirectoryListLine(file);
    platform::FindData directory;
    directory.name = "sub";
    directory.attributes = platform::kAttributeDirectory;
    lines.Append(written, directory);
    expected += FormatDirectoryListLine(directory);
  }
  EXPECT_EQ(written, expected);
  setenv("TZ", "UTC", 1);
  tzset();
}

class FolderRecordTest : public BackupTest {};

// A record reads back as written; one that is not whole reads as none.
TEST_F(FolderRecordTest, ReadsWhatItWritesAndNothingElse) {
  if (!platform::ArchiveBitSupported(destination().string())) GTEST_SKIP() << "no user extended attributes here";
  platform::Directory folder;
  ASSERT_FALSE(folder.Open(destination().string()).Failed());
  const FolderRecord written{0755, {-1'234'567'890'123'456'789}, true, false};
  ASSERT_FALSE(WriteFolderRecord(folder, written, true).Failed());
  EXPECT_EQ(ReadFolderRecord(folder), written);

  const struct {
    const char* text;
    std::optional<FolderRecord> read;
  } cases[] = {
      {"mode=40755 time=1234567890123456789 archive=0 list=1", FolderRecord{0755, {1234567890123456789}, false, true}},
      {"mode=7777 time=0 archive=1 list=1 and more", FolderRecord{07777, {0}, true, true}},
      {"mode=755 time=12 archive=1", std::nullopt},
      {"mode=9 time=12 archive=1 list=1", std::nullopt},
      {"mode=755 time=x archive=1 list=1", std::nullopt},
      {"mode=755 time=99999999999999999999 archive=1 list=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_FALSE(platform::WriteDirectoryAttribute(folder, "user.vexaback.dir", c.text).Failed());
    EXPECT_EQ(ReadFolderRecord(folder), c.read);
  }
}

class DestinationTreeTest : public BackupTest {};

platform::Win32Error CreateDirectoryChain(std::string_view path, std::uint32_t attributes, std::uint32_t mode) {
  const platform::Directory* directory = nullptr;
  DestinationLevels opened;
  return OpenDestinationDirectory(path, attributes, mode, directory, opened);
}

TEST_F(DestinationTreeTest, OpenDestinationDirectoryMakesEveryLevelWithTheSourceBits) {
  ASSERT_EQ(CreateDirectoryChain("D:\\BAK_C\\A\\B", platform::kAttributeDirectory, 0750), platform::kErrorSuccess);
  struct stat status {};
  ASSERT_EQ(stat((backupRoot() / "A" / "B").c_str(), &status), 0);
  // The mask removes the file type from st_mode and leaves the permission and special bits.
  EXPECT_EQ(status.st_mode & 07777, 0750u);
  // A read-only source directory still gives a destination the run can write into.
  ASSERT_EQ(CreateDirectoryChain("D:\\BAK_C\\R", platform::kAttributeDirectory, 0500), platform::kErrorSuccess);
  ASSERT_EQ(stat((backupRoot() / "R").c_str(), &status), 0);
  // The owner's write bit is added to the source mode: 0500 | 0200 = 0700.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // An existing directory is fine; a file in the way is an error.
  EXPECT_EQ(CreateDirectoryChain("D:\\BAK_C\\A", platform::kAttributeDirectory, 0755), platform::kErrorSuccess);
  WriteFile(backupRoot() / "F", "x");
  EXPECT_NE(CreateDirectoryChain("D:\\BAK_C\\F\\G", platform::kAttributeDirectory, 0755), platform::kErrorSuccess);
}

// Levels opened for one directory serve the next below the same parents, but never once
// the drive's directory is another (a medium changed): then all is opened afresh there.
TEST_F(DestinationTreeTest, OpenedLevelsServeOnlyTheSameDrive) {
  DestinationLevels opened;
  const platform::Directory* directory = nullptr;
  const auto open = [&](std::string_view path) {
    return OpenDestinationDirectory(path, platform::kAttributeDirectory, 0755, directory, opened);
  };
  ASSERT_EQ(open("D:\\BAK_C\\A\\B"), platform::kErrorSuccess);
  ASSERT_EQ(open("D:\\BAK_C\\A\\C"), platform::kErrorSuccess);
  EXPECT_TRUE(fs::is_directory(backupRoot() / "A" / "C"));
  EXPECT_TRUE(opened.madeLast);
  ASSERT_EQ(open("D:\\BAK_C\\A\\B"), platform::kErrorSuccess);
  EXPECT_FALSE(opened.madeLast) << "it was there already";

  fs::rename(destination(), temp_ / "old medium");
  fs::create_directories(destination());
  ASSERT_EQ(open("D:\\BAK_C\\A\\D"), platform::kErrorSuccess);
  EXPECT_TRUE(fs::is_directory(backupRoot() / "A" / "D"));
  EXPECT_FALSE(fs::exists(temp_ / "old medium" / "BAK_C" / "A" / "D"));
  // The handle given back is the new level's own.
  ASSERT_EQ(platform::CreateDirectory(directory->PathOf("E"), 0755), platform::kErrorSuccess);
  EXPECT_TRUE(fs::is_directory(backupRoot() / "A" / "D" / "E"));

  // Through a link, the directory it leads to counts: the same one keeps the levels,
  // another (the link pointed elsewhere) is opened afresh.
  fs::rename(destination(), temp_ / "second medium");
  fs::create_directory_symlink(temp_ / "second medium", destination());
  ASSERT_EQ(open("D:\\BAK_C\\A\\F"), platform::kErrorSuccess);
  EXPECT_TRUE(fs::is_directory(temp_ / "second medium" / "BAK_C" / "A" / "F"));
  fs::create_directories(temp_ / "third medium");
  fs::remove(destination());
  fs::create_directory_symlink(temp_ / "third medium", destination());
  ASSERT_EQ(open("D:\\BAK_C\\A\\G"), platform::kErrorSuccess);
  EXPECT_TRUE(fs::is_directory(temp_ / "third medium" / "BAK_C" / "A" / "G"));
  EXPECT_FALSE(fs::exists(temp_ / "second medium" / "BAK_C" / "A" / "G"));
}

}  // namespace
}  // namespace vexa::backup::test
