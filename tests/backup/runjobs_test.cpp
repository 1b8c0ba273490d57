// End-to-end runs on real trees: every job goes through the walk, the archive engine and
// the destination, and the results are read back by independent ZIP readers.
#include <linux/capability.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "backup/runlog.h"
#include "backuptestsupport.h"
#include "platform/attributes.h"
#include "platform/runlock.h"

namespace vexa::backup::test {
namespace {

using namespace std::chrono_literals;

// 1998-01-31 14:05:00 UTC.
const fs::file_time_type kFixedTime = fs::file_time_type::clock::from_sys(
    std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{1998} / 1 / 31}} + 14h + 5min);

// Ends with its own line break, so AbortBetweenDirectories can join it between the last result
// line and the abort line and compare the end of the log byte for byte.
const std::string kUnfinishedLine =
    "Full backup : the run did not complete; D:\\BAK_C stays marked unfinished, the earlier backups beside it are "
    "kept\r\n";

// Runs whole backup jobs from source() into the tree below backupRoot() and compares the log, the
// result lines, the directories and the archive contents with exact expectations. A test builds
// its source with Write or WriteFile, calls Run with the options of one method and inspects the
// returned Outcome. A ScriptedView answers the run's questions and its callbacks let a test step
// in while the run is under way. Later runs in a test build on the tree the earlier ones left, so
// loops over cases remove backupRoot() or rebuild what they need first.
class RunJobsTest : public BackupTest {
 protected:
  // The expected list files show kFixedTime as 14.05, its UTC time. Fixing the zone keeps that
  // text the same on any machine, and tzset makes the C library take up the changed variable.
  void SetUp() override {
    BackupTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // The time is set after the bytes, because writing would move it to the present. Tests call
  // WriteFile directly where a file has to look recent or changed.
  void Write(const std::string& relative, std::string_view bytes) {
    WriteFile(source() / relative, bytes);
    fs::last_write_time(source() / relative, kFixedTime);
  }

  // A small tree with the cases a walk must get right.
  void BuildSampleTree() {
    std::string big;
    // Gives the same text in each run: i = 0 yields "0" and a line break, i = 1 yields "7919 ", i
    // = 2 yields 15838 - 10007 = "5831 ". Each thirteenth number ends a line. The largest product,
    // 19999 * 7919, still fits an int.
    for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 10007) + (i % 13 ? " " : "\n");
    Write("a.txt", std::string(1200, 'a'));
    Write(".hidden", "dot file");
    Write("big.bin", big);
    Write("docs/readme.md", "read me");
    Write("docs/notes/n1.txt", "first notes.");
    Write(".config/c.ini", "[x]\ny=1\n");
    // Temp and Bakery are the two directories SampleExclusions expects in the log; neither may
    // appear in the destination tree.
    Write("Temp/t.txt", "temporary");
    Write("Bakery/x.txt", "excluded by name");
    fs::create_directories(source() / "empty");
    // The link leads to a directory outside the source. It has to be stored as an entry named link
    // in the root archive and not be entered, so secret.txt must not turn up in any listing.
    WriteFile(temp_ / "outside" / "secret.txt", "not part of the source");
    fs::create_directory_symlink(temp_ / "outside", source() / "link");
    // Opening a pipe for reading blocks until a writer comes, so a walk that treated it as a file
    // would hang here. The run has to name it in the log instead.
    ASSERT_EQ(mkfifo((source() / "fifo").c_str(), 0600), 0);
  }

  // Six directories of 30 KB that no compressor can shrink.
  void WriteIncompressibleDirectories() {
    // The fixed seed gives the same bytes each time. Six times 30000 bytes is 180000, more than
    // the 98304 bytes of a 96k medium, which holds three such files at most, while a 1m medium
    // takes all six.
    std::mt19937 random(42);
    std::string noise(30000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    for (const char* dir : {"d1", "d2", "d3", "d4", "d5", "d6"}) Write(std::string(dir) + "/noise.bin", noise);
  }

  // The directories of a destination tree, relative to it, sorted.
  static std::vector<std::string> Directories(const fs::path& tree) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
      // is_directory follows links, so a link to a directory has to be ruled out separately;
      // otherwise it would count as a directory of the tree.
      if (entry.is_directory() && !entry.is_symlink()) found.push_back(fs::relative(entry.path(), tree).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Used where the order of lines depends on the order in which the file system lists directories.
  static std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // Every result line is also a log line, in the same order, after the two volume lines
  // and whatever `between` lists (in any order).
  static void ExpectLog(const Outcome& outcome, const std::vector<std::string>& between,
                        const std::vector<std::string>& after = {}) {
    // D: comes before C: here, and these two lines stay in place: the sorting below starts behind
    // them, at index 2.
    std::vector<std::string> expected = {"Debug : D:\\ --> max file name len = 255",
                                         "Debug : C:\\ --> max file name len = 255"};
    expected.insert(expected.end(), between.begin(), between.end());
    expected.insert(expected.end(), outcome.resultLines.begin(), outcome.resultLines.end());
    expected.insert(expected.end(), after.begin(), after.end());
    std::vector<std::string> lines = Lines(outcome.log);
    // With equal sizes, lines holds at least 2 + between.size() elements, so the ranges below stay
    // inside it. With different sizes nothing is sorted and the comparison fails on the lines as
    // they were logged. For two entries in between, indexes 2 and 3 are sorted.
    if (lines.size() == expected.size()) {
      std::sort(lines.begin() + 2, lines.begin() + 2 + static_cast<long>(between.size()));
      std::sort(expected.begin() + 2, expected.begin() + 2 + static_cast<long>(between.size()));
    }
    EXPECT_EQ(lines, expected);
  }

  // The log lines of the directories the sample tree leaves out by name.
  static std::vector<std::string> SampleExclusions(std::vector<std::string> more = {}) {
    // The order of these two does not matter, since ExpectLog sorts whatever it gets as between.
    more.push_back("Info   : not backed up, excluded by name: C:\\Temp");
    more.push_back("Info   : not backed up, excluded by name: C:\\Bakery");
    return more;
  }
};

// Three runs over one destination tree, each relying on the state the one before it left: the full
// run creates it, the update meets three changes, and the archive bit run meets one.
TEST_F(RunJobsTest, FullThenUpdateThenDifferential) {
  BuildSampleTree();
  ScriptedView view;
  const Outcome full = Run(Options(BackupMethod::Full), view);
  EXPECT_EQ(full.result, RunResult::Ok);
  EXPECT_EQ(full.status, "Completed !");
  EXPECT_EQ(view.Captions(), std::vector<std::string>{"Full backup Warning"});
  // Temp, Bakery and link are missing because the walk must not enter them; empty is there
  // although it gets no archive.
  EXPECT_EQ(Directories(backupRoot()), (std::vector<std::string>{".config", "docs", "docs/notes", "empty"}));
  // One line for each archive, named by its directory. The root's line shows the link as an entry
  // of its own and leaves out the pipe.
  EXPECT_EQ(CheckArchives(backupRoot()),
            ".: .hidden a.txt big.bin link\n.config: c.ini\ndocs: readme.md\ndocs/notes: n1.txt\n");
  EXPECT_EQ(Sorted(full.resultLines),
            (std::vector<std::string>{"Created: D:\\BAK_C\\$backup.zip", "Created: D:\\BAK_C\\.config\\$backup.zip",
                                      "Created: D:\\BAK_C\\docs\\$backup.zip",
                                      "Created: D:\\BAK_C\\docs\\notes\\$backup.zip"}));
  // Pipes are reported in one line for the directory that holds them, with the entry's name at the
  // end.
  const std::string specialFiles = "Info   : not backed up in C:, pipes, sockets and devices are not files: fifo";
  ExpectLog(full, SampleExclusions({specialFiles}), {"Full backup : new tree D:\\BAK_C complete"});

  // List files: every entry, also excluded directories, links and special files.
  EXPECT_EQ(ReadFile(backupRoot() / "docs" / "notes" / "$backup.dir"),
            "Directory list of: C:\\docs\\notes\r\n\r\n        12 31/01/1998 14.05 a--- n1.txt\r\n");
  EXPECT_TRUE(fs::exists(backupRoot() / "empty" / "$backup.dir"));
  EXPECT_FALSE(fs::exists(backupRoot() / "empty" / "$backup.zip"));  // nothing to do
  // Each file line starts with the size in ten columns: 1200 for the 1200 letters of a.txt, 8 for
  // "dot file". Directories are in brackets without size or time, and a leading dot shows as the h
  // flag.
  const std::vector<std::string> rootList = Lines(ReadFile(backupRoot() / "$backup.dir"));
  ASSERT_GE(rootList.size(), 2u);
  EXPECT_EQ(rootList[0], "Directory list of: C:");
  for (const char* line :
       {"      1200 31/01/1998 14.05 a--- a.txt", "         8 31/01/1998 14.05 ah-- .hidden", "[docs], ----",
        "[Temp], ----", "[Bakery], ----", "[.config], -h--", "[empty], ----"}) {
    EXPECT_NE(std::find(rootList.begin(), rootList.end(), line), rootList.end()) << line;
  }
  // Only the end of the line and its single occurrence are checked, because the link and the pipe
  // carry the time of this test run and not kFixedTime.
  for (const char* name : {" link", " fifo"}) {
    EXPECT_EQ(std::count_if(rootList.begin(), rootList.end(), [&](const std::string& l) { return l.ends_with(name); }),
              1)
        << name;
  }
  struct stat status {};
  ASSERT_EQ(stat((backupRoot() / "$backup.zip").c_str(), &status), 0);
  // Backups can hold private data, so archive and list must be open to their owner alone, whatever
  // the modes of the source files are.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((backupRoot() / "$backup.dir").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  chmod((source() / "docs").c_str(), 0750);

  // Update: a changed, an added and a deleted file.
  WriteFile(source() / "a.txt", "changed");
  // new.txt and the deletion below both fall in docs, so only the root and docs have work to do
  // and just two archives are reported as updated.
  WriteFile(source() / "docs" / "new.txt", "new");
  fs::remove(source() / "docs" / "readme.md");
  const Outcome update = Run(Options(BackupMethod::Update));
  EXPECT_EQ(update.status, "Completed !");
  EXPECT_EQ(Sorted(update.resultLines),
            (std::vector<std::string>{"Updated: D:\\BAK_C\\$backup.zip", "Updated: D:\\BAK_C\\docs\\$backup.zip"}));
  // An update starts no new tree, so the closing line the full run wrote is not expected here.
  ExpectLog(update, SampleExclusions({specialFiles}));
  // readme.md is gone from the source but stays in the archive, because this update does not
  // synchronize.
  EXPECT_EQ(CheckArchives(backupRoot()),
            ".: .hidden a.txt big.bin link\n.config: c.ini\ndocs: new.txt readme.md\ndocs/notes: n1.txt\n");

  // Differential: only files whose archive bit is set again.
  if (!platform::ArchiveBitSupported(source().string())) {
    // GTEST_SKIP leaves the test function here; the full and update checks above have already run.
    GTEST_SKIP() << "the temporary folder keeps no user extended attributes: no archive bits to test";
  }
  // Puts all regular files in the same state, with no archive bit, so that the rewrite of n1.txt
  // below is the one thing that can select a file. Links are passed over because is_regular_file
  // would look at their target.
  for (const auto& entry : fs::recursive_directory_iterator(source())) {
    if (entry.is_regular_file() && !entry.is_symlink()) {
      ASSERT_EQ(platform::SetFileAttributes(entry.path().string(), platform::kAttributeNormal),
                platform::kErrorSuccess);
    }
  }
  WriteFile(source() / "docs" / "notes" / "n1.txt", "second notes, longer.");
  const Outcome differential = Run(Options(BackupMethod::ArchiveBit));
  // One line only: the other directories hold no file with the bit set and must not be rewritten.
  EXPECT_EQ(differential.resultLines, std::vector<std::string>{"Updated: D:\\BAK_C\\docs\\notes\\$backup.zip"});
  ExpectLog(differential, SampleExclusions({specialFiles}));
  EXPECT_EQ(CheckArchives(backupRoot()),
            ".: .hidden a.txt big.bin link\n.config: c.ini\ndocs: new.txt readme.md\ndocs/notes: n1.txt\n");
}

// A destination directory takes the hidden and system bits of its source directory, and
// gives them up with it.
TEST_F(RunJobsTest, DestinationDirectoriesFollowTheHiddenAndSystemBitsOfTheirSource) {
  if (!platform::ArchiveBitSupported(source().string())) {
    GTEST_SKIP() << "the temporary folder keeps no user extended attributes: no stored bits to test";
  }
  WriteFile(source() / "marked" / "m.txt", "m");
  WriteFile(source() / "plain" / "p.txt", "p");
  // Keeps the two bits under test and masks out the rest, so other attributes of a directory
  // cannot disturb the comparison. It uses EXPECT because ASSERT returns without a value and does
  // not compile in a lambda that returns one.
  const auto attributesOf = [](const fs::path& path) {
    std::uint32_t attributes = 0;
    EXPECT_EQ(platform::GetFileAttributes(path.string(), attributes), platform::kErrorSuccess) << path;
    return attributes & (platform::kAttributeHidden | platform::kAttributeSystem);
  };
  const std::uint32_t both = platform::kAttributeHidden | platform::kAttributeSystem;
  ASSERT_EQ(platform::SetFileAttributes((source() / "marked").string(), both), platform::kErrorSuccess);
  ASSERT_EQ(Run(Options(BackupMethod::Update)).status, "Completed !");
  EXPECT_EQ(attributesOf(backupRoot() / "marked"), both);
  EXPECT_EQ(attributesOf(backupRoot() / "plain"), 0u);

  // The two directories swap roles while their files stay unchanged. The second run therefore has
  // to carry bits over, both setting and clearing them, even where there is no file to back up.
  ASSERT_EQ(platform::SetFileAttributes((source() / "marked").string(), platform::kAttributeNormal),
            platform::kErrorSuccess);
  ASSERT_EQ(platform::SetFileAttributes((source() / "plain").string(), platform::kAttributeSystem),
            platform::kErrorSuccess);
  ASSERT_EQ(Run(Options(BackupMethod::Update)).status, "Completed !");
  EXPECT_EQ(attributesOf(backupRoot() / "marked"), 0u);
  EXPECT_EQ(attributesOf(backupRoot() / "plain"), platform::kAttributeSystem);
}

// If the root lists A, B, C and C lists C1, C2, the expected visits are C:, C:\C, C:\C\C2,
// C:\C\C1, C:\B, C:\A, C:\A\A1. A parent comes before its children, and siblings come in reverse.
TEST_F(RunJobsTest, WalksDepthFirstLastListedFirst) {
  for (const char* path : {"A/A1/f", "B/f", "C/C1/f", "C/C2/f"}) Write(path, "x");
  ScriptedView view;
  Run(Options(BackupMethod::Full), view);
  // The platform's listing order, as the root's list file records it.
  std::vector<std::string> listed;
  // The file system decides the listing order, so the expectation is built from the list file and
  // not written down. For "[A], ----" the bracket closes at index 2, and substr(1, 1) gives "A".
  for (const std::string& line : Lines(ReadFile(backupRoot() / "$backup.dir"))) {
    if (line.starts_with("[")) listed.push_back(line.substr(1, line.find(']') - 1));
  }
  ASSERT_EQ(Sorted(listed), (std::vector<std::string>{"A", "B", "C"}));
  std::vector<std::string> scanned;
  // Keeps the source paths only, as the view may be shown paths of other drives too.
  for (const std::string& path : view.paths) {
    if (path.starts_with("C:")) scanned.push_back(path);
  }
  std::vector<std::string> expected = {"C:"};
  for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
    expected.push_back("C:\\" + *it);
    // A has a single child, so its place is certain; C has two, whose order has to be read from
    // C's own list file.
    if (*it == "A") expected.push_back("C:\\A\\A1");
    if (*it == "C") {
      std::vector<std::string> children;
      for (const std::string& line : Lines(ReadFile(backupRoot() / "C" / "$backup.dir"))) {
        if (line.starts_with("[")) children.push_back(line.substr(1, line.find(']') - 1));
      }
      for (auto child = children.rbegin(); child != children.rend(); ++child) expected.push_back("C:\\C\\" + *child);
    }
  }
  EXPECT_EQ(scanned, expected);
}

// The name of a marker is matched in any mix of case, and its presence or content steers the walk
// from that directory on. The four kinds are told apart by what is left in the destination.
TEST_F(RunJobsTest, MarkerFilesFoundWithoutRegardToCase) {
  // This marker leaves out the directory with everything below it: skipme has no directory in the
  // destination.
  Write("skipme/$backup.skp", "");
  Write("skipme/f.txt", "f");
  Write("skipme/sub/g.txt", "g");
  // With content in the marker, the directory itself is backed up and the walk stops below it, so
  // halt gets an archive but halt/sub does not appear. The empty marker in haltempty leaves out
  // that directory too.
  Write("halt/$BACKUP.HLT", "stop below");
  Write("halt/f.txt", "f");
  Write("halt/sub/g.txt", "g");
  Write("haltempty/$backup.hlt", "");
  Write("haltempty/f.txt", "f");
  // The pattern applies to the marker file as well: $Backup.Inc does not match *.txt and stays out
  // of its archive, while $backup.EXC does not match *.log and goes in.
  Write("inc/$Backup.Inc", "*.txt\n");
  Write("inc/a.txt", "a");
  Write("inc/b.log", "b");
  Write("exc/$backup.EXC", "*.log\n");
  Write("exc/a.txt", "a");
  Write("exc/b.log", "b");
  const Outcome outcome = Run(Options(BackupMethod::Full));
  EXPECT_EQ(Directories(backupRoot()), (std::vector<std::string>{"exc", "halt", "inc"}));
  const std::string archives = CheckArchives(backupRoot());
  EXPECT_EQ(archives.find("FAIL"), std::string::npos) << archives;
  EXPECT_NE(archives.find("halt: $BACKUP.HLT f.txt\n"), std::string::npos) << archives;
  EXPECT_NE(archives.find("inc: a.txt\n"), std::string::npos) << archives;
  EXPECT_NE(archives.find("exc: $backup.EXC a.txt\n"), std::string::npos) << archives;
}

TEST_F(RunJobsTest, ExcludedDirectoriesByListCaseAndAutoList) {
  // Template begins with Temp but must be visited in both cases, so a name counts only as a whole.
  // keep/Temp shows that the exclusion also applies below the root.
  for (const char* dir : {"bak_c", "Bakery", "Backup", "Template", "Temp", "Tmp", "Recycle", "keep", "keep/Temp"}) {
    Write(std::string(dir) + "/f.txt", "f");
  }
  struct Case {
    bool caseSensitive;
    bool automatic;
    std::vector<std::string> visited;
    std::vector<std::string> skipped;  // each named by one log line
  };
  // Both lists are in byte order, capitals before small letters, as Sorted and Directories produce
  // them. The second case changes two settings at once, so bak_c, Recycle and Tmp move from
  // visited to skipped together.
  const Case cases[] = {
      {true, false, {"Backup", "Recycle", "Template", "Tmp", "bak_c", "keep"}, {"Bakery", "Temp", "keep\\Temp"}},
      {false, true, {"Backup", "Template", "keep"}, {"Bakery", "Recycle", "Temp", "Tmp", "bak_c", "keep\\Temp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caseSensitive);
    // Directories left by the case before would otherwise count as visited in this one.
    vexa::test::RemoveTree(backupRoot());
    RunOptions options = Options(BackupMethod::Full);
    options.ExcludeDirsCase = c.caseSensitive;
    options.ExcludeDirsAuto = c.automatic;
    const Outcome outcome = Run(options);
    EXPECT_EQ(Directories(backupRoot()), c.visited);
    std::vector<std::string> skipped;
    for (const std::string& line : Lines(outcome.log)) {
      constexpr std::string_view kSkipped = "Info   : not backed up, excluded by name: C:\\";
      // Cutting off the prefix with its drive leaves the path below the root, such as "keep\Temp".
      if (line.starts_with(kSkipped)) skipped.push_back(line.substr(kSkipped.size()));
    }
    EXPECT_EQ(Sorted(skipped), c.skipped) << outcome.log;
  }
}

TEST_F(RunJobsTest, IncludeExcludeHiddenAndDateSettings) {
  Write("a.txt", "a");
  Write("b.log", "b");
  Write(".hidden.txt", "h");
  Write(".dotdir/c.txt", "c");
  WriteFile(source() / "new.txt", "recent");
  struct Case {
    const char* name;
    std::string includeFiles, excludeFiles;
    bool hidden;
    const char* date;
    const char* rootNames;
    bool dateNotice;
  };
  // Dates read mmddyyyy. 01012020 lies after the 1998 time that Write gives and before the
  // present, so only new.txt passes. 13452020 has month 13, so the filter must be dropped with a
  // notice and not hide files.
  const Case cases[] = {
      {"include", "*.txt", "", true, nullptr, ".hidden.txt a.txt new.txt", false},
      {"exclude", "", "*.log", true, nullptr, ".hidden.txt a.txt new.txt", false},
      {"no hidden", "", "", false, nullptr, "a.txt b.log new.txt", false},
      {"date", "", "", true, "01012020", "new.txt", false},
      {"bad date", "", "", true, "13452020", ".hidden.txt a.txt b.log new.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::test::RemoveTree(backupRoot());
    RunOptions options = Options(BackupMethod::Full);
    options.IncludeFiles = c.includeFiles;
    options.ExcludeFiles = c.excludeFiles;
    options.StoreHiddenSysFiles = c.hidden;
    options.ExcludeFileBefore = c.date != nullptr;
    // A case without a date holds a null pointer, which must not be turned into a std::string.
    options.ExcludeFileBeforeDate = c.date ? c.date : "";
    const Outcome outcome = Run(options);
    const std::string archives = CheckArchives(backupRoot());
    EXPECT_EQ(archives.find("FAIL"), std::string::npos) << archives;
    // The first line belongs to the root, and only that one is compared; what happens to .dotdir
    // is left open here.
    EXPECT_EQ(archives.substr(0, archives.find('\n')), std::string(".: ") + c.rootNames);
    // Compares presence with expectation, so the notice must appear for the bad date and be absent
    // in the other cases.
    EXPECT_EQ(outcome.log.find("Info   : date filter not applied: \"13452020\" is not a date in the form mmddyyyy\r\n") !=
                  std::string::npos,
              c.dateNotice);
  }
}

TEST_F(RunJobsTest, CopyOnlyAndSynchronizeInBothModes) {
  Write("a.txt", "a");
  Write("gone.txt", "soon deleted");
  Write("sub/b.txt", "b");
  // These modes differ from the common defaults 0644 and 0755, so a match below shows that they
  // were copied and not created by chance.
  chmod((source() / "sub" / "b.txt").c_str(), 0640);
  chmod((source() / "sub").c_str(), 0710);

  RunOptions copy = Options(BackupMethod::Full);
  // Files are copied as they are instead of being packed, which is why b.txt can be read directly
  // and compared by mode and time below.
  copy.CopyFilesOnly = true;
  const Outcome first = Run(copy);
  EXPECT_EQ(Sorted(first.resultLines), (std::vector<std::string>{"Copyed: D:\\BAK_C\\", "Copyed: D:\\BAK_C\\sub\\"}));
  EXPECT_EQ(ReadFile(backupRoot() / "sub" / "b.txt"), "b");
  struct stat status {};
  ASSERT_EQ(stat((backupRoot() / "sub" / "b.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(fs::last_write_time(backupRoot() / "sub" / "b.txt"), kFixedTime);
  ASSERT_EQ(stat((backupRoot() / "sub").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0710u);

  // The same deletion is met twice: first by an update that must leave the stale copy alone, then
  // by one with Synchronize set that must remove it, without touching a.txt, which the source
  // still has.
  fs::remove(source() / "gone.txt");
  copy.BackupMethod = kMethodUpdate;
  Run(copy);
  EXPECT_TRUE(fs::exists(backupRoot() / "gone.txt"));  // kept without synchronize
  copy.Synchronize = true;
  Run(copy);
  EXPECT_FALSE(fs::exists(backupRoot() / "gone.txt"));
  EXPECT_TRUE(fs::exists(backupRoot() / "a.txt"));

  // Archive mode.
  vexa::test::RemoveTree(backupRoot());
  // The copy part removed this file from the source, so it has to return before a full run can
  // archive it.
  Write("gone.txt", "back again");
  RunOptions archive = Options(BackupMethod::Full);
  Run(archive);
  fs::remove(source() / "gone.txt");
  archive.BackupMethod = kMethodUpdate;
  archive.Synchronize = true;
  const Outcome synchronized = Run(archive);
  // Taking gone.txt out means rewriting the root archive, the only one with a change; sub must not
  // be reported.
  EXPECT_EQ(synchronized.resultLines, std::vector<std::string>{"Updated: D:\\BAK_C\\$backup.zip"});
  EXPECT_EQ(CheckArchives(backupRoot()), ".: a.txt\nsub: b.txt\n");
}

// Every entry below `tree` (the tree itself too) with its inode, size, modification and
// change times: any write, replacement, attribute change or new file shows.
std::map<std::string, std::string> Snapshot(const fs::path& tree) {
  std::map<std::string, std::string> entries;
  // lstat describes a link itself and not its target. The inode reveals a file replaced under the
  // same name, and the change time reveals a rewrite that restored size and modification time. The
  // access time is left out because mere reading may move it.
  auto add = [&](const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    // Keys are relative to the tree, for example "BAK_C/docs/$backup.dir"; the tree itself gets
    // ".".
    entries[path.lexically_relative(tree).string()] =
        std::to_string(status.st_ino) + " " + std::to_string(status.st_size) + " " +
        std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + " " +
        std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
  };
  add(tree);
  for (const auto& entry : fs::recursive_directory_iterator(tree)) add(entry.path());
  return entries;
}

TEST_F(RunJobsTest, AnUpdateThatFindsNothingChangedWritesNothing) {
  BuildSampleTree();
  // Both ways of storing have to pass, each starting from a new full run.
  for (const bool copyOnly : {false, true}) {
    SCOPED_TRACE(copyOnly ? "copy-only" : "archives");
    vexa::test::RemoveTree(backupRoot());
    RunOptions options = Options(BackupMethod::Full);
    options.CopyFilesOnly = copyOnly;
    ASSERT_EQ(Run(options).status, "Completed !");
    // Taken at the destination and not at the backup root, so a file left beside BAK_C would show
    // as well.
    const auto before = Snapshot(destination());
    options.BackupMethod = kMethodUpdate;
    const Outcome update = Run(options);
    EXPECT_EQ(update.status, "Completed !");
    EXPECT_TRUE(update.resultLines.empty());
    EXPECT_EQ(Snapshot(destination()), before);

    // A change rewrites the list of its own directory only.
    Write("docs/new.txt", "new");
    Run(options);
    EXPECT_NE(ReadFile(backupRoot() / "docs" / "$backup.dir").find(" new.txt\r\n"), std::string::npos);
    // The root list names docs only as a bracketed entry without time or size, so a new file
    // inside docs does not alter it, and its inode and times must be the same as before.
    const auto after = Snapshot(destination());
    EXPECT_EQ(after.at("BAK_C/$backup.dir"), before.at("BAK_C/$backup.dir"));
    EXPECT_NE(after.at("BAK_C/docs/$backup.dir"), before.at("BAK_C/docs/$backup.dir"));
    // Gives the second pass the same source tree as the first.
    fs::remove(source() / "docs" / "new.txt");
  }
}

TEST_F(RunJobsTest, AnEmptyOrMissingSourceDriveNeverTouchesTheBackup) {
  Write("a.txt", "a");
  Run(Options(BackupMethod::Full));
  const std::string before = CheckArchives(backupRoot());
  ASSERT_EQ(before, ".: a.txt\n");

  // An unmounted medium shows an empty directory: that job is not run, the next one is.
  fs::remove(source() / "a.txt");
  // Synchronize is the dangerous setting here: taken at face value, an empty source would mean
  // that all files were deleted, and the backup would be emptied to match.
  RunOptions options = Options(BackupMethod::Update);
  options.Synchronize = true;
  Outcome outcome = Run(options);
  const std::string emptyLine = "Fatal Error: Source drive C:\\ holds no entries, job not run";
  EXPECT_EQ(Lines(outcome.log), (std::vector<std::string>{"Debug : D:\\ --> max file name len = 255",
                                                           "Debug : C:\\ --> max file name len = 255", emptyLine}));
  EXPECT_EQ(outcome.status, "Completed !");
  EXPECT_EQ(CheckArchives(backupRoot()), before);
  ScriptedView fullView;
  // Two jobs from the same empty drive: two fatal lines prove that the first refusal does not stop
  // the second job from being tried.
  outcome = Run(Options(BackupMethod::Full), fullView, {"Backup: C: --> D:, ", "Backup: C: --> D:, Second"});
  const std::vector<std::string> lines = Lines(outcome.log);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), emptyLine), 2) << outcome.log;
  EXPECT_TRUE(fullView.boxes.empty());  // not even the question to delete
  EXPECT_EQ(CheckArchives(backupRoot()), before);

  // A missing drive ends the run.
  vexa::test::RemoveTree(source());
  // In contrast to the empty drive, the missing one yields a single fatal line for two jobs,
  // because the run ends at the first. The name length 0 is what gets logged for a path that is
  // not there.
  ScriptedView view;
  outcome = Run(Options(BackupMethod::Full), view, {"Backup: C: --> D:, ", "Backup: C: --> D:, Second"});
  EXPECT_EQ(Lines(outcome.log), (std::vector<std::string>{"Debug : D:\\ --> max file name len = 255",
                                                           "Debug : C:\\ --> max file name len = 0",
                                                           "Fatal Error: Cannot Set directory : C:"}));
  EXPECT_TRUE(view.boxes.empty());  // unattended: no box
  EXPECT_EQ(CheckArchives(backupRoot()), before);
}

TEST_F(RunJobsTest, FullBackupQuestions) {
  Write("a.txt", "a");
  struct Case {
    const char* name;
    std::deque<MessageAnswer> deleteAnswer, proceedAnswer;
    bool strayKept;
    bool archived;
  };
  // The second question comes only after a No to the first. Yes replaces the old tree, stray file
  // included. No and then Yes writes into the existing tree beside it. Two times No writes
  // nothing, yet still counts as a completed run and not as an abort.
  const Case cases[] = {
      {"yes", {MessageAnswer::Yes}, {}, false, true},
      {"no then yes", {MessageAnswer::No}, {MessageAnswer::Yes}, true, true},
      {"no twice", {MessageAnswer::No}, {MessageAnswer::No}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::test::RemoveTree(backupRoot());
    // An old file that no source file matches, so its survival tells whether the previous tree was
    // deleted.
    WriteFile(backupRoot() / "stray" / "old.txt", "old");
    ScriptedView view;
    view.answers[MessagePurpose::FullBackupDelete] = c.deleteAnswer;
    view.answers[MessagePurpose::FullBackupProceed] = c.proceedAnswer;
    const Outcome outcome = Run(Options(BackupMethod::Full), view);
    EXPECT_EQ(outcome.result, RunResult::Ok);
    EXPECT_EQ(outcome.status, "Completed !");
    EXPECT_EQ(fs::exists(backupRoot() / "stray" / "old.txt"), c.strayKept);
    EXPECT_EQ(fs::exists(backupRoot() / "$backup.zip"), c.archived);
    if (!c.deleteAnswer.empty() && c.deleteAnswer.front() == MessageAnswer::No) {
      // ASSERT stops here if the second box never came, before boxes[1] is read.
      ASSERT_EQ(view.boxes.size(), 2u);
      EXPECT_EQ(view.boxes[1].text, "Previous backup on the destination disk was not deleted,\nDo you want proceed anyway ?");
    }
    EXPECT_EQ(view.boxes[0].text,
              "A new full backup will be written on path:\n\n<D:\\BAK_C>\n\nThe previous backup is kept until the new "
              "one is complete,\nthen it will be deleted !\n");
  }
}

TEST_F(RunJobsTest, AbortBetweenDirectories) {
  for (const char* path : {"a.txt", "x/a.txt", "y/a.txt", "z/a.txt"}) Write(path, "a");
  ScriptedView view;
  // The root is handled first, so its result line triggers the abort while x, y and z are still
  // waiting. The directory just finished stays reported, and no further one may start.
  view.onResultLine = [](BackupRun& run) { run.RequestAbort(); };
  const Outcome outcome = Run(Options(BackupMethod::Full), view, {"Backup: C: --> D:, ", "Backup: C: --> D:, Two"});
  EXPECT_EQ(outcome.result, RunResult::Cancel);
  EXPECT_EQ(outcome.status, "Aborted !");
  EXPECT_EQ(outcome.resultLines, std::vector<std::string>{"Created: D:\\BAK_C\\$backup.zip"});
  EXPECT_TRUE(outcome.log.ends_with("Created: D:\\BAK_C\\$backup.zip\r\n" + kUnfinishedLine + "Info   : user aborted !\r\n"))
      << outcome.log;
  // The second job would have written below TWO; an abort has to end the whole run and not just
  // the current job.
  EXPECT_FALSE(fs::exists(destination() / "BAK_C" / "TWO"));
}

TEST_F(RunJobsTest, NamesThatCannotBeHandledAreLogged) {
  // A backslash is an ordinary character in a Linux name but separates folders in the paths of a
  // job, so such a name cannot be expressed there. The file and the directory each need an error
  // line, and plain.txt beside them is still backed up.
  Write("plain.txt", "p");
  Write("odd\\name.txt", "o");
  Write("odd\\dir/f.txt", "f");
  const Outcome outcome = Run(Options(BackupMethod::Full));
  EXPECT_NE(outcome.log.find("Error : cannot back up \"odd\\name.txt\" in C:"), std::string::npos) << outcome.log;
  EXPECT_NE(outcome.log.find("Error : cannot back up \"odd\\dir\" in C:"), std::string::npos) << outcome.log;
  const std::string archives = CheckArchives(backupRoot());
  EXPECT_EQ(archives.find("FAIL"), std::string::npos) << archives;
  EXPECT_NE(archives.find("plain.txt"), std::string::npos) << archives;
}

// Drops the capabilities that let root read any file, for this thread and the threads
// it starts, until destroyed.
class WithoutReadOverride {
 public:
  // Needs no privilege to succeed, since a thread may lower its own set. A process without these
  // capabilities simply keeps what it has.
  WithoutReadOverride() {
    // Version 3 describes 64 capabilities as two 32 bit halves, hence the arrays of two. The
    // header's pid stays 0, which means the calling thread.
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    ok_ = syscall(SYS_capget, &header_, saved_) == 0;
    if (!ok_) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Both capabilities have numbers below 32 and so lie in the first half. Only the effective set
    // is reduced; the permitted set keeps them, which is what allows the destructor to raise them
    // again.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ok_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutReadOverride() {
    // Without a successful change there is nothing to restore, and saved_ may not have been
    // filled.
    if (ok_) syscall(SYS_capset, &header_, saved_);
  }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
};

// A full run's deletion that met an entry it could not remove once logged that entry
// only: every folder between it and the backup root stays too, each with its line. The
// deletion meets it in the earlier generation, once the new tree is complete.
TEST_F(RunJobsTest, AnEntryTheDeletionCannotRemoveIsLoggedWithEveryFolderAboveIt) {
  Write("a.txt", "a");
  struct Case {
    const char* name;
    std::function<bool()> plant;  // false: cannot be made here
    std::vector<std::string> lines;  // below the earlier generation's name
  };
  // GEN stands for the name the earlier tree gets when it is moved aside, which is known only
  // after the run. The lines run from the inside out, because a folder can be removed only once it
  // is empty.
  const Case cases[] = {
      {"file in a read-only folder",
       [&] {
         WriteFile(backupRoot() / "x" / "y" / "kept.txt", "k");
         // Deleting a file needs write permission on its folder, not on the file. Without it
         // kept.txt stays, so y is not empty and stays, and so does x.
         fs::permissions(backupRoot() / "x" / "y", fs::perms::owner_read | fs::perms::owner_exec);
         return true;
       },
       {"Error : Cannot delete file GEN\\x\\y\\kept.txt.", "Error : Cannot remove directory GEN\\x\\y.",
        "Error : Cannot remove directory GEN\\x."}},
      {"another file system mounted below",
       [&] {
         fs::create_directories(backupRoot() / "x" / "m");
         // A mount point cannot be removed while something is mounted on it. False from either
         // call skips this case alone and not the whole test.
         return vexa::test::CanMountTmpfs() && MountTmpfs(backupRoot() / "x" / "m", "64k");
       },
       {"Error : Cannot remove directory GEN\\x\\m.", "Error : Cannot remove directory GEN\\x."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.plant()) {
      std::cout << "skipped: " << c.name << " cannot be made here\n";
      continue;
    }
    Outcome outcome;
    {
      WithoutReadOverride reduced;  // root could remove anything otherwise
      outcome = Run(Options(BackupMethod::Full));
    }
    const std::string movedTo = "moved aside to D:\\BAK_C.";
    // The new name is read from the log: the text from behind "D:\BAK_C." up to the next comma is
    // the stamp. The length is the comma's position less at and the length of movedTo.
    const std::size_t at = outcome.log.find(movedTo);
    ASSERT_NE(at, std::string::npos) << outcome.log;
    const std::string stamp =
        outcome.log.substr(at + movedTo.size(), outcome.log.find(',', at) - at - movedTo.size());
    std::vector<std::string> expected = c.lines;
    for (std::string& line : expected) line.replace(line.find("GEN"), 3, "D:\\BAK_C." + stamp);
    const std::vector<std::string> lines = Lines(outcome.log);
    // std::search wants the lines next to each other and in this order, so an unrelated line
    // between them would also fail the test.
    EXPECT_TRUE(std::search(lines.begin(), lines.end(), expected.begin(), expected.end()) != lines.end())
        << outcome.log;
    EXPECT_TRUE(fs::exists(backupRoot() / "$backup.zip"));  // the backup goes ahead
    const fs::path generation = backupRoot().parent_path() / ("BAK_C." + stamp);
    // Write permission has to come back and the mount has to go before RemoveTree can clear the
    // moved tree for the next case.
    if (fs::exists(generation / "x" / "y")) fs::permissions(generation / "x" / "y", fs::perms::owner_all);
    Unmount(generation / "x" / "m");
    vexa::test::RemoveTree(generation);
    vexa::test::RemoveTree(backupRoot());
  }
}

// A list file that could not be created was logged with a text of our own.
TEST_F(RunJobsTest, AListFileThatCannotBeCreatedIsLogged) {
  Write("a.txt", "a");
  Write("sub/a.txt", "a");
  ASSERT_EQ(Run(Options(BackupMethod::Update)).resultLines.size(), 2u);
  Write("sub/b.txt", "b");  // the list changes
  // With no write permission on the destination folder, no file can be created in it. The added
  // b.txt is what forces a new list; with an unchanged one the run would not try to write.
  fs::permissions(backupRoot() / "sub", fs::perms::owner_read | fs::perms::owner_exec);
  Outcome outcome;
  {
    WithoutReadOverride reduced;  // root could write anywhere otherwise
    outcome = Run(Options(BackupMethod::Update));
  }
  // Restored once the run is over, so that the temporary tree can be removed again.
  fs::permissions(backupRoot() / "sub", fs::perms::owner_all);
  EXPECT_NE(outcome.log.find("\r\nError : cannot open file D:\\BAK_C\\sub\\$backup.dir\r\n"), std::string::npos)
      << outcome.log;
}

TEST_F(RunJobsTest, UnreadableFilesAreNamedAndTheArchiveStaysValid) {
  Write("readable.txt", "r");
  Write("locked.txt", "l");
  Write("sub/also-locked.txt", "l");
  Write("sub/fine.txt", "f");
  chmod((source() / "locked.txt").c_str(), 0);
  chmod((source() / "sub" / "also-locked.txt").c_str(), 0);
  Outcome outcome;
  {
    WithoutReadOverride reduced;
    // Tries the real effect, because ok() tells only that the call worked. If the file still
    // opens, the expected error cannot occur, and the test is skipped before any run starts. After
    // close, probe serves only as a flag.
    const int probe = open((source() / "locked.txt").c_str(), O_RDONLY);
    if (probe >= 0) close(probe);
    if (!reduced.ok() || probe >= 0) {
      GTEST_SKIP() << "cannot make a file unreadable here (no capabilities to drop)";
    }
    outcome = Run(Options(BackupMethod::Full));
  }
  EXPECT_NE(outcome.log.find("Error : cannot read file C:\\locked.txt\r\n"), std::string::npos) << outcome.log;
  EXPECT_NE(outcome.log.find("Error : cannot read file C:\\sub\\also-locked.txt\r\n"), std::string::npos)
      << outcome.log;
  EXPECT_NE(outcome.log.find("File not found or no read permission"), std::string::npos) << outcome.log;
  const std::string archives = CheckArchives(backupRoot());
  // An exact match: the locked files are absent, their readable neighbours are there, and no
  // reader found fault with either archive.
  EXPECT_EQ(archives, ".: readable.txt\nsub: fine.txt\n");
  // The archives are complete without those files: listed and counted like any other.
  const std::vector<std::string> written = {"Created: D:\\BAK_C\\$backup.zip",
                                            "Created: D:\\BAK_C\\sub\\$backup.zip"};
  EXPECT_EQ(Sorted(outcome.resultLines), written);
  for (const std::string& line : written) {
    EXPECT_NE(outcome.log.find(line + "\r\n"), std::string::npos) << outcome.log;
  }
}

// Fault: a file rewritten while the run read it was archived torn without a word.
TEST_F(RunJobsTest, AFileChangedWhileReadIsLogged) {
  std::mt19937 random(5);
  // 2 << 20 is 2097152 bytes. Random content cannot be shrunk, which keeps the run busy with this
  // file while the writer adds a byte about every 200 microseconds.
  std::string bytes(2 << 20, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  Write("growing.bin", bytes);
  std::atomic<bool> stop{false};
  // The main thread waits for this before it starts the run, so the file is already growing when
  // it is first looked at.
  std::atomic<bool> appended{false};
  std::thread writer([&] {
    std::ofstream out(source() / "growing.bin", std::ios::binary | std::ios::app);
    while (!stop) {
      // The flush hands each byte to the file at once; left in the stream's buffer, the growth
      // would stay invisible to the run.
      out << 'x' << std::flush;
      appended = true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  while (!appended) std::this_thread::yield();
  const Outcome outcome = Run(Options(BackupMethod::Full));
  // The writer uses local variables by reference and a std::thread must be joined before it is
  // destroyed, so it is stopped before anything is checked.
  stop = true;
  writer.join();
  EXPECT_NE(outcome.log.find("Error : changed while being read, taken again by the next run: C:\\growing.bin\r\n"),
            std::string::npos)
      << outcome.log;
}

// The log once ended with "user aborted !" though nobody aborted.
TEST_F(RunJobsTest, DiskFullOnAFixedDriveAbortsAndKeepsWhatWasWritten) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "cannot mount tmpfs here";
  // 96k is less than the six archives need but enough for the first, so the run is certain to fill
  // the medium after at least one result line.
  ASSERT_TRUE(MountTmpfs(destination(), "96k"));
  WriteIncompressibleDirectories();
  const Outcome outcome = Run(Options(BackupMethod::Full));
  EXPECT_EQ(outcome.status, "Aborted !");
  EXPECT_EQ(outcome.result, RunResult::Cancel);
  // The cause first, then the engine's line for the directory that did not fit.
  EXPECT_TRUE(std::regex_search(outcome.log, std::regex(R"(\nError : destination full: D:\\BAK_C\\(d\d)\r\n)"
                                                        R"((Error : D:\\BAK_C\\\1, .* -> [^\r\n]+\.\r\n)?)"
                                                        R"(Full backup : the run did not complete; .*\r\n)"
                                                        R"(Info   : the run stopped because the destination is full\r\n$)")))
      << outcome.log;
  EXPECT_FALSE(outcome.resultLines.empty());
  const std::string archives = CheckArchives(backupRoot());
  EXPECT_EQ(archives.find("FAIL"), std::string::npos) << archives;
  // As many readable archives as result lines: the directory that did not fit must not leave a
  // partial archive behind.
  EXPECT_EQ(std::count(archives.begin(), archives.end(), '\n'), static_cast<long>(outcome.resultLines.size()) + 0);
}

TEST_F(RunJobsTest, DiskFullOnARemovableDriveAsksForANewMedium) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "cannot mount tmpfs here";
  // A removable drive makes the difference from the test above: the same full disk leads to a
  // question and not to an abort.
  MapDrives(platform::DriveType::Removable);
  ASSERT_TRUE(MountTmpfs(destination(), "96k"));
  WriteIncompressibleDirectories();

  ScriptedView view;
  int exchanges = 0;
  // Called twice. The first time it puts in a medium that still holds a file, which the run must
  // turn down with a second question; the second time it mounts an empty one.
  view.diskChange = [&](std::string_view) {
    Unmount(destination());
    EXPECT_TRUE(MountTmpfs(destination(), "1m"));
    // The first new medium still holds a file: an update needs an empty one.
    if (++exchanges == 1) WriteFile(destination() / "left-over.txt", "x");
    return Reply{MessageAnswer::Ok};
  };
  // The first archives land on the small medium.
  const Outcome outcome = Run(Options(BackupMethod::Update), view);
  EXPECT_EQ(outcome.status, "Completed !") << outcome.log;
  ASSERT_EQ(view.diskTexts.size(), 2u);
  // Stops at "C:\d" because the listing order decides which of the six directories meets the full
  // disk.
  EXPECT_TRUE(view.diskTexts[0].starts_with("Destination disk Full while doing the Job:\n\nC:\\d"));
  EXPECT_EQ(view.diskTexts[1], "The destination disk is not Empty !\n\nPlease insert a new empty and formatted media.");
  // The directory that did not fit and all after it are on the new medium.
  const std::string archives = CheckArchives(backupRoot());
  EXPECT_EQ(archives.find("FAIL"), std::string::npos) << archives;
  // Takes the two characters behind "C:\", for example "d4", to follow that directory through the
  // archives and the log. Its archive must be on the new medium, the only one mounted now.
  const std::string full = view.diskTexts[0].substr(view.diskTexts[0].find("C:\\") + 3, 2);
  EXPECT_NE(archives.find(full + ": noise.bin\n"), std::string::npos) << archives;
  EXPECT_NE(outcome.log.find("Error : destination full: D:\\BAK_C\\" + full + "\r\n"), std::string::npos) << outcome.log;
}

// The run once held the full medium open through the whole exchange ("target is busy"):
// it lets go of it while it asks, and takes its lock again on the medium put in, never
// on one another run holds.
TEST_F(RunJobsTest, TheFullMediumCanBeUnmountedDuringTheExchange) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "cannot mount tmpfs here";
  MapDrives(platform::DriveType::Removable);
  ASSERT_TRUE(MountTmpfs(destination(), "96k"));
  WriteIncompressibleDirectories();
  lockDestinations_ = true;

  ScriptedView view;
  platform::RunLock otherRun;  // another run that holds the first new medium for a while
  std::string holder;
  bool heldAfterExchange = false;
  // The first call finds otherRun without a lock: it swaps the medium and locks the new one as a
  // competing run would. The second call comes because of that lock, and it gives the lock up by
  // assigning an empty RunLock. The test for Held has to come first to tell the two apart.
  view.diskChange = [&](std::string_view) {
    if (otherRun.Held()) {
      otherRun = platform::RunLock();
      return Reply{MessageAnswer::Ok};
    }
    // An unmount fails with "busy" while a file or directory on the medium is open, so success
    // shows that the run has let go of everything there, its lock included.
    EXPECT_TRUE(UnmountNow(destination())) << "the full medium is busy: " << std::strerror(errno);
    EXPECT_TRUE(MountTmpfs(destination(), "1m"));
    EXPECT_EQ(otherRun.Acquire(destination().string(), true, holder), platform::kErrorSuccess);
    return Reply{MessageAnswer::Ok};
  };
  view.onResultLine = [&](BackupRun&) {
    // Before the second answer the new medium is not yet in use by the run, so a probe would say
    // nothing about it. Afterwards a sharing violation means that the run itself holds the lock;
    // the probe ends with this callback.
    if (view.diskTexts.size() < 2) return;
    platform::RunLock probe;
    heldAfterExchange = probe.Acquire(destination().string(), true, holder) == platform::kErrorSharingViolation;
  };
  const Outcome outcome = Run(Options(BackupMethod::Update), view);
  EXPECT_EQ(outcome.status, "Completed !") << outcome.log;
  ASSERT_EQ(view.diskTexts.size(), 2u);
  EXPECT_TRUE(view.diskTexts[0].starts_with("Destination disk Full while doing the Job:"));
  // The competing lock is held by the test itself, so the process named in the question is this
  // one.
  EXPECT_TRUE(view.diskTexts[1].starts_with("The destination disk is in use by another run (process " +
                                            std::to_string(getpid()) + ", started "))
      << view.diskTexts[1];
  EXPECT_TRUE(heldAfterExchange);
  // The directory that did not fit and all after it are on the new medium.
  const std::string archives = CheckArchives(backupRoot());
  EXPECT_EQ(archives.find("FAIL"), std::string::npos) << archives;
  const std::string full = view.diskTexts[0].substr(view.diskTexts[0].find("C:\\") + 3, 2);
  EXPECT_NE(archives.find(full + ": noise.bin\n"), std::string::npos) << archives;
}

// A destination file that could not be created once ended the whole run like a full disk.
TEST_F(RunJobsTest, AnArchiveThatCannotBeWrittenIsAnErrorOfItsDirectoryOnly) {
  const fs::path outside = temp_ / "outside.zip";
  struct Case {
    const char* name;
    std::function<void(const fs::path& directory)> plant;  // into b's destination directory
  };
  // Each plant spoils only b, after a first run has built a, b and c. The run then has to log an
  // error for b, finish normally and still update both neighbours.
  const Case cases[] = {
      {"read-only archive", [](const fs::path& d) { fs::permissions(d / "$backup.zip", fs::perms::owner_read); }},
      {"link for the archive",
       [&](const fs::path& d) {
         // Writing through this link would overwrite outside.zip, a file that is no part of the
         // backup; its content is checked at the end of each case.
         fs::remove(d / "$backup.zip");
         fs::create_symlink(outside, d / "$backup.zip");
       }},
      {"file for the directory",
       [](const fs::path& d) {
         // With a plain file under the directory's name, neither the directory nor the archive in
         // it can be created.
         fs::remove_all(d);
         WriteFile(d, "in the way");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(backupRoot());
    WriteFile(outside, "not ours");
    for (const char* dir : {"a", "b", "c"}) Write(std::string(dir) + "/f.txt", "first");
    ASSERT_EQ(Run(Options(BackupMethod::Update)).resultLines.size(), 3u);
    c.plant(backupRoot() / "b");
    // Gives all three directories a changed file, so b is missing from the result lines because it
    // failed and not because it had nothing to do.
    for (const char* dir : {"a", "b", "c"}) WriteFile(source() / dir / "f.txt", "second");

    const Outcome outcome = Run(Options(BackupMethod::Update));
    EXPECT_EQ(outcome.status, "Completed !") << outcome.log;
    EXPECT_EQ(outcome.log.find("user aborted"), std::string::npos) << outcome.log;
    EXPECT_NE(outcome.log.find("Error : D:\\BAK_C\\b"), std::string::npos) << outcome.log;
    EXPECT_EQ(Sorted(outcome.resultLines),
              (std::vector<std::string>{"Updated: D:\\BAK_C\\a\\$backup.zip", "Updated: D:\\BAK_C\\c\\$backup.zip"}));
    EXPECT_EQ(ReadFile(outside), "not ours");
  }
}

// An unmounted removable destination once received the backup on the system disk.
TEST_F(RunJobsTest, RemovableDestinationWithoutMediumAsksForItOrEndsTheJob) {
  MapDrives(platform::DriveType::Removable);
  Write("a.txt", "a");
  const std::string notReady = "The destination disk is not Ready !\n\nPlease insert a new empty and formatted media !";

  // The destination folder exists but nothing is mounted on it, which for a removable drive counts
  // as no medium.
  ScriptedView nobody;  // refuses the exchange, as an unattended run does
  Outcome outcome = Run(Options(BackupMethod::Update), nobody);
  EXPECT_EQ(nobody.diskTexts, std::vector<std::string>{notReady});
  EXPECT_NE(outcome.log.find("Fatal Error: Destination drive D:\\ is not ready (no medium mounted), job not run\r\n"),
            std::string::npos)
      << outcome.log;
  // Nothing may be written into the bare folder, since that would land on the disk that holds the
  // mount point.
  EXPECT_TRUE(fs::is_empty(destination()));

  // The refusal above needs no mount and is tested in any case; only the second half depends on
  // it.
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "cannot mount tmpfs here to insert the medium";
  ScriptedView user;
  user.diskChange = [&](std::string_view) {
    EXPECT_TRUE(MountTmpfs(destination(), "1m"));
    return Reply{MessageAnswer::Ok};
  };
  outcome = Run(Options(BackupMethod::Update), user);
  EXPECT_EQ(user.diskTexts, std::vector<std::string>{notReady});
  EXPECT_EQ(outcome.status, "Completed !") << outcome.log;
  EXPECT_NE(CheckArchives(backupRoot()).find(": a.txt\n"), std::string::npos);
  // Unmounting uncovers the folder below, so anything written before the medium was mounted would
  // now come to light.
  Unmount(destination());
  EXPECT_TRUE(fs::is_empty(destination()));  // everything went onto the medium
}

// A full run once deleted its own source, which lay inside the destination tree.
TEST_F(RunJobsTest, SourceInsideItsDestinationTreeIsRefused) {
  // Drive C is mapped to a folder inside BAK_C, the very tree a full run replaces. Replacing it
  // would take the source along.
  const fs::path inner = backupRoot() / "work";
  WriteFile(inner / "precious.txt", "precious");
  platform::DriveMap map;
  map.Add({'C', inner.string(), platform::DriveType::Fixed, "work"});
  map.Add({'D', destination().string(), platform::DriveType::Fixed, "dst"});
  platform::InstallDriveMap(map);

  ScriptedView view;  // would answer Yes to deleting the previous backup
  const Outcome outcome = Run(Options(BackupMethod::Full), view);
  EXPECT_NE(
      outcome.log.find("Fatal Error: the source C:\\ (" + inner.string() +
                       ") lies inside its destination tree D:\\BAK_C (" + backupRoot().string() + "), job not run\r\n"),
      std::string::npos)
      << outcome.log;
  // The refusal has to come before the deletion is even begun; a check made later would find the
  // source already gone.
  EXPECT_EQ(outcome.log.find("Full backup : delete"), std::string::npos) << outcome.log;
  EXPECT_EQ(ReadFile(inner / "precious.txt"), "precious");
  EXPECT_FALSE(fs::exists(inner / "$backup.zip"));
}

// Reached through a bind mount, the source is not below the destination by its path; the
// full run's deletion once removed it and ended with exit 0.
TEST_F(RunJobsTest, SourceBoundFromInsideItsDestinationTreeIsKept) {
  const fs::path inner = backupRoot() / "work";
  const fs::path bound = temp_ / "bound";
  WriteFile(inner / "precious.txt", "precious");
  // Gives the destination an earlier backup, so a run that failed to notice the overlap would have
  // something to delete.
  WriteFile(backupRoot() / "old" / "$backup.zip", "old");
  fs::create_directories(bound);
  // bound now shows the same files as inner under a path outside the destination, so comparing
  // path texts cannot reveal the overlap. The run must recognise it in another way, and its
  // message names the path of the drive.
  if (!BindMount(bound, inner)) GTEST_SKIP() << "cannot bind mount here";
  platform::DriveMap map;
  map.Add({'C', bound.string(), platform::DriveType::Fixed, "work"});
  map.Add({'D', destination().string(), platform::DriveType::Fixed, "dst"});
  platform::InstallDriveMap(map);

  ScriptedView view;  // answers Yes to deleting the previous backup
  const Outcome outcome = Run(Options(BackupMethod::Full), view);
  EXPECT_NE(outcome.log.find("Fatal Error: the source C:\\ (" + bound.string() +
                             ") lies inside its destination tree D:\\BAK_C (" + backupRoot().string() +
                             "), job not run\r\n"),
            std::string::npos)
      << outcome.log;
  EXPECT_EQ(outcome.log.find("Full backup : delete"), std::string::npos) << outcome.log;
  // Refusing the only job does not abort the run, but it must not pass for a success either.
  EXPECT_EQ(outcome.run.end, RunEnd::CompletedWithErrors);
  EXPECT_EQ(ReadFile(inner / "precious.txt"), "precious");
  EXPECT_FALSE(fs::exists(inner / "$backup.zip"));
}

// A directory named "x<newline>Fatal Error: forged line" once forged a line of the log.
TEST_F(RunJobsTest, ControlCharactersInNamesAreShownEscaped) {
  // Printed as it is, the line break would put the second half at the start of a log line, where
  // it reads like a real message. The escape sequence in the next name would clear a terminal that
  // shows it.
  const std::string forged = "x\nFatal Error: forged line";
  Write(forged + "/f.txt", "f");
  Write("a\x1b[2Jb.txt", "escape");
  ScriptedView view;
  const Outcome outcome = Run(Options(BackupMethod::Update), view);
  EXPECT_EQ(outcome.status, "Completed !") << outcome.log;
  for (const std::string& line : Lines(outcome.log)) EXPECT_FALSE(line.starts_with("Fatal Error: forged")) << line;
  // The break appears as a backslash followed by n, so the whole path stays on one line.
  EXPECT_NE(outcome.log.find("Created: D:\\BAK_C\\x\\nFatal Error: forged line\\$backup.zip\r\n"), std::string::npos)
      << outcome.log;
  // The view gets the same treatment as the log: neither its result lines nor its paths may
  // contain a raw break.
  for (const auto& line : view.resultLines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  for (const auto& path : view.paths) EXPECT_EQ(path.find('\n'), std::string::npos) << path;
  const std::string list = ReadFile(backupRoot() / "$backup.dir");
  EXPECT_NE(list.find("[x\\nFatal Error: forged line], "), std::string::npos) << list;
  EXPECT_NE(list.find(" a\\x1b[2Jb.txt\r\n"), std::string::npos) << list;
  // The archives keep the names' bytes exactly (bsdtar would list them escaped).
  const auto names = vexa::test::RunCommand(
      {vexa::test::Python(), "-c", "import sys, zipfile; print(ascii(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))",
       (backupRoot() / "$backup.zip").string()});
  // Python's ascii() writes the escape character as \x1b, so this shows the stored name still has
  // the single original byte and not the escaped text of the list.
  EXPECT_EQ(names.output, "['a\\x1b[2Jb.txt']\n");
  // On disk the directory keeps its true name too; escaping is for display alone.
  EXPECT_TRUE(fs::exists(backupRoot() / forged / "$backup.zip"));
}

TEST_F(RunJobsTest, FullBackupDeletionNeverFollowsLinks) {
  const fs::path outside = temp_ / "outside";
  WriteFile(outside / "keep.txt", "precious");
  WriteFile(backupRoot() / "sub" / "$backup.zip", "old");
  WriteFile(backupRoot() / ".hidden", "old");
  // A read-only file among the old ones must not stop the deletion.
  fs::permissions(backupRoot() / ".hidden", fs::perms::owner_read);
  // One link to a directory and one to a file, both pointing out of the tree. The deletion must
  // remove the links themselves and leave their targets alone.
  fs::create_directory_symlink(outside, backupRoot() / "sub" / "link");
  fs::create_symlink(outside / "keep.txt", backupRoot() / "filelink");
  WriteFile(source() / "a.txt", "a");

  ScriptedView view;  // answers Yes: delete
  RunOptions options = Options(BackupMethod::Full);
  const Outcome outcome = Run(options, view);
  EXPECT_EQ(ReadFile(outside / "keep.txt"), "precious");
  EXPECT_FALSE(fs::exists(backupRoot() / "sub"));
  // symlink_status looks at the link itself; exists on the plain path would follow it to keep.txt,
  // which is meant to survive.
  EXPECT_FALSE(fs::exists(fs::symlink_status(backupRoot() / "filelink")));
  EXPECT_FALSE(fs::exists(backupRoot() / ".hidden"));
  // The old tree is first renamed and only later deleted, so the log must have a line for each of
  // the two steps.
  EXPECT_NE(outcome.log.find("Full backup : previous tree D:\\BAK_C moved aside to D:\\BAK_C."), std::string::npos);
  EXPECT_NE(outcome.log.find("Full backup : earlier backup D:\\BAK_C."), std::string::npos) << outcome.log;
}

}  // namespace
}  // namespace vexa::backup::test
