/*
 * Checks how backup settings travel between an INI file, a BackupSettings value and the options of
 * a run, with the counter that forces a full run when it reaches 0. The file tests write text into
 * a temporary folder, load it through a SettingsStore and LoadSettings, and often save and reload
 * it to see what stayed on disk. Loading also advances the counter, so a loaded Counter differs
 * from the stored one. The remaining tests cover what must survive: unknown sections, overlong
 * values, files that do not parse, and the old file when a write fails.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "support/testsupport.h"

namespace vexa::app {
namespace {

using platform::kErrorSuccess;
using test::ReadFile;
using test::WriteFile;

// The count is the leading number of the text: " 7x" reads as 7 and gives "6". Text without a
// number counts as 0, and 0 or less restarts at MaxCounter.
TEST(AdvanceCounter, CountsDownAndWrapsToMaxCounter) {
  struct Case {
    const char* counter;
    int maxCounter;
    const char* next;
  };
  // MaxCounter is used only on the wrap and does not cap a larger count: 99999999999 is clamped to
  // 2147483647, then lowered by one, although MaxCounter is 5.
  const Case cases[] = {
      {"1", 100, "0"},     {"0", 100, "100"},
      {"abc", 100, "100"}, {"", 100, "100"},
      {"5", 100, "4"},     {" 7x", 10, "6"},
      {"-3", 10, "10"},    {"0", 0, "0"},
      {"1", 0, "0"},       {"99999999999", 5, "2147483646"},  // clamped, never wrapped to a negative count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    BackupSettings settings = BackupSettings::Defaults();
    settings.Counter = c.counter;
    settings.MaxCounter = c.maxCounter;
    AdvanceCounter(settings);
    EXPECT_EQ(settings.Counter, c.next);
  }
}

// The cycle is MaxCounter + 1 runs long: with 3, one "0" and then 3, 2, 1. The first step gives
// "0" because the default counter stands at one, so a new setup begins with a full run.
TEST(AdvanceCounter, OneFullRunFollowsEveryMaxCounterOthers) {
  BackupSettings settings = BackupSettings::Defaults();
  settings.MaxCounter = 3;
  std::vector<std::string> seen;
  for (int start = 0; start < 6; ++start) {
    AdvanceCounter(settings);
    seen.push_back(settings.Counter);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "3", "2", "1", "0", "3"}));
}

// Counter "0" overrides BackupMethod for this run; with "4" the configured method 1 comes through
// as Update. The second argument ends up in options.unattended.
TEST(MakeRunOptions, ZeroCounterForcesAFullRun) {
  BackupSettings settings = BackupSettings::Defaults();
  settings.BackupMethod = 1;
  settings.Counter = "0";
  EXPECT_EQ(MakeRunOptions(settings, false).Method(), backup::BackupMethod::Full);
  settings.Counter = "4";
  const auto options = MakeRunOptions(settings, true);
  EXPECT_EQ(options.Method(), backup::BackupMethod::Update);
  EXPECT_TRUE(options.unattended);
  EXPECT_EQ(options.ExcludeDirs, "Bak*;Recycled;Temp");
  EXPECT_EQ(options.CompressionLevel, 6);
}

// Defaults are held in two places, BackupSettings::Defaults and a default-constructed RunOptions.
// Changing one without the other fails here.
TEST(MakeRunOptions, DefaultSettingsGiveTheRunsDefaultOptions) {
  EXPECT_TRUE(MakeRunOptions(BackupSettings::Defaults(), false) == backup::RunOptions{});
}

// Gives each test its own settings path below temp_; the file does not exist until the test writes
// it.
class SettingsFileTest : public test::TempDirTest {
 protected:
  std::string Path() const { return (temp_ / "vexaback.INI").string(); }

  // Loads the way a program start does, counter step included: a stored Counter=7 comes back as
  // "6". Tests of files that must be refused use SettingsStore directly, since this helper expects
  // the load to succeed.
  BackupSettings Load(std::vector<std::string>* jobs = nullptr, std::vector<std::string>* problems = nullptr) {
    SettingsStore store(Path());
    // A missing file also loads with success; only a file that is there but cannot be read or
    // parsed is an error.
    EXPECT_EQ(store.Load(), kErrorSuccess);
    BackupSettings settings = BackupSettings::Defaults();
    std::vector<std::string> jobTexts;
    LoadSettings(store, settings, jobTexts, problems);
    // Replaces the caller's list instead of appending, so entries from an earlier load do not
    // remain.
    if (jobs) *jobs = jobTexts;
    return settings;
  }
};

TEST_F(SettingsFileTest, MissingFileGivesDefaultsAndAFirstFullRun) {
  std::vector<std::string> jobs{"stale"};
  const BackupSettings settings = Load(&jobs);
  BackupSettings expected = BackupSettings::Defaults();
  // Loading has already counted the default down once, which makes the very first run a full one.
  expected.Counter = "0";
  EXPECT_EQ(settings, expected);
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(expected.AutoStartDelay, 20);
  EXPECT_EQ(expected.MaxCounter, 100);
  EXPECT_EQ(expected.ExcludeDirs, "Bak*;Recycled;Temp");
  EXPECT_EQ(expected.CreateDirectoryList, 1);
  EXPECT_EQ(expected.ExcludeDirsCase, 0);
  EXPECT_EQ(expected.CompressionLevel, 6);
}

TEST_F(SettingsFileTest, ReadsValuesWithEitherLineEnd) {
  const std::string text =
      "[Backup]\nAutoStartDelay=5\nBackupMethod=2\nMaxCounter=0x0C\nCounter=7\nList0=Backup: C: --> D:, \n"
      "List1=Backup: D: --> C:, a,b\n"
      "[Options]\nExcludeDirs=Tmp*\nCloseProgressDialog=0\nExcludeFileBeforeDate=01312020\n"
      "[Zip]\nCompressionLevel=-0\nTmpPath=/var/tmp\nUseTmpPath= 1\n";
  for (const std::string lineEnd : {"\n", "\r\n"}) {
    // Traces the length, 1 or 2, because the line end itself would be invisible in a failure
    // message.
    SCOPED_TRACE(lineEnd.size());
    std::string file;
    // Expands every "\n" of the text to the line end under test, so both passes hold the same keys
    // and values.
    for (const char c : text) file += c == '\n' ? lineEnd : std::string(1, c);
    WriteFile(Path(), file);
    std::vector<std::string> jobs;
    const BackupSettings s = Load(&jobs);
    EXPECT_EQ(s.AutoStartDelay, 5);
    EXPECT_EQ(s.BackupMethod, 2);
    // Numbers may be hexadecimal: 0x0C is 12. Likewise "-0" below passes as 0, and the blank in "
    // 1" is trimmed.
    EXPECT_EQ(s.MaxCounter, 12);
    EXPECT_EQ(s.Counter, "6");
    EXPECT_EQ(s.ExcludeDirs, "Tmp*");
    EXPECT_EQ(s.CloseProgressDialog, 0);
    EXPECT_EQ(s.ExcludeFileBeforeDate, "01312020");
    EXPECT_EQ(s.CompressionLevel, 0);
    EXPECT_EQ(s.TmpPath, "/var/tmp");
    EXPECT_EQ(s.UseTmpPath, 1);
    EXPECT_EQ(s.ClearArchiveAttr, 0);  // missing: default
    EXPECT_EQ(s.EnableToolTips, 1);
    // Values are trimmed, so a job without a path reads back ending in ','.
    EXPECT_EQ(jobs, (std::vector<std::string>{"Backup: C: --> D:,", "Backup: D: --> C:, a,b"}));
  }
}

// Each bad value must yield one message and a replacement. The replacement need not be the
// default: a missing BackupMethod gives 0, an unreadable one gives 1.
TEST_F(SettingsFileTest, UnreadableOrOutOfRangeNumbersAreNamedAndReplaced) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    int used;
  };
  const Case cases[] = {
      {"Zip", "CompressionLevel", "-1", 6},
      {"Zip", "CompressionLevel", "12", 6},
      {"Zip", "CompressionLevel", "abc", 6},
      {"Zip", "CompressionThreads", "65", 0},
      {"Backup", "MaxCounter", "12abc", 100},
      {"Backup", "MaxCounter", "4294967297", 100},  // would wrap to 1
      {"Backup", "AutoStartDelay", "", 20},
      {"Options", "ExcludeDirsCase", "2", 0},
      {"Options", "CreateDirectoryList", "yes", 1},
      // An unreadable method never becomes a full run, which deletes the previous backup.
      {"Backup", "BackupMethod", "7", 1},
      {"Backup", "BackupMethod", "incremental", 1},
      {"Backup", "BackupMethod", "-1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    WriteFile(Path(), std::string("[") + c.section + "]\n" + c.key + "=" + c.value + "\n");
    std::vector<std::string> problems;
    const BackupSettings settings = Load(nullptr, &problems);
    // The row's field is a variant of member pointers, so std::get throws if a key with a text
    // value is added to these cases.
    EXPECT_EQ(settings.*std::get<int BackupSettings::*>(FindSettingKey(c.key).field), c.used);
    // ASSERT rather than EXPECT, because the next check indexes problems[0].
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], std::string("The value \"") + c.value + "\" of " + c.key + " in [" + c.section + "] of " +
                               Path() + " is not a number from " + std::to_string(FindSettingKey(c.key).minimum) +
                               " to " + std::to_string(FindSettingKey(c.key).maximum) + "; " +
                               std::to_string(c.used) + " is used.");
  }
  // A value is named with its control characters escaped: it never forges a line.
  WriteFile(Path(), "[Zip]\nCompressionLevel=1\x1b[2J\x7f\n");
  std::vector<std::string> problems;
  (void)Load(nullptr, &problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].starts_with("The value \"1\\x1b[2J\\x7f\" of CompressionLevel")) << problems[0];
  // A missing key is no problem: it takes the default.
  WriteFile(Path(), "[Zip]\nCompressionLevel=9\n");
  // Drops the message of the previous load, so that the emptiness check below speaks for this one
  // alone.
  problems.clear();
  EXPECT_EQ(Load(nullptr, &problems).BackupMethod, 0);
  EXPECT_TRUE(problems.empty());
}

// Every row is read, checked and written by the same code: a setting added to the table
// is loaded, replaced when unreadable, and saved with nothing else written for it.
TEST_F(SettingsFileTest, EveryRowIsLoadedCheckedAndSaved) {
  for (const auto& key : kSettingKeys) {
    SCOPED_TRACE(std::string(key.key));
    const std::string head = "[" + std::string(key.section) + "]\n" + std::string(key.key) + "=";
    std::vector<std::string> problems;
    BackupSettings settings;
    std::string saved;
    // The variant's alternative decides the check: text rows take "12" as it is, number rows are
    // tried at and just past their maximum.
    if (const auto* text = std::get_if<std::string BackupSettings::*>(&key.field)) {
      WriteFile(Path(), head + "12\n");
      settings = Load(nullptr, &problems);
      EXPECT_EQ(settings.*(*text), key.key == "Counter" ? "11" : "12");  // the counter counts down on loading
      // Saving writes text as given: even Counter, which loading checks as a number, is stored as
      // "a;b".
      settings.*(*text) = saved = "a;b";
    } else {
      // The reference stays bound to the member of settings, so it shows the new value after each
      // assignment from Load below.
      int& field = settings.*std::get<int BackupSettings::*>(key.field);
      WriteFile(Path(), head + std::to_string(key.maximum) + "\n");
      settings = Load(nullptr, &problems);
      EXPECT_EQ(field, key.maximum);
      EXPECT_TRUE(problems.empty());
      // One past the maximum is the smallest value refused, which pins the upper limit exactly.
      WriteFile(Path(), head + std::to_string(key.maximum + 1) + "\n");
      settings = Load(nullptr, &problems);
      EXPECT_EQ(field, key.invalidValue);
      EXPECT_EQ(problems.size(), 1u);
      field = key.minimum;
      saved = std::to_string(key.minimum);
    }
    ASSERT_EQ(SaveSettings(Path(), settings, {}), kErrorSuccess);
    SettingsStore store(Path());
    ASSERT_EQ(store.Load(), kErrorSuccess);
    EXPECT_EQ(store.Profile().Get(key.section, key.key), saved);
  }
}

// An empty ListN ends the list, so List4 is neither loaded nor touched by the save.
TEST_F(SettingsFileTest, JobListStopsAtTheFirstEmptyKey) {
  WriteFile(Path(), "[Backup]\r\nList0=j0\r\nList1=j1\r\nList2=j2\r\nList3=\r\nList4=j4\r\n");
  std::vector<std::string> jobs;
  BackupSettings settings = Load(&jobs);
  EXPECT_EQ(jobs, (std::vector<std::string>{"j0", "j1", "j2"}));
  ASSERT_EQ(SaveSettings(Path(), settings, jobs), kErrorSuccess);
  SettingsStore store(Path());
  ASSERT_EQ(store.Load(), kErrorSuccess);
  // The default "absent" tells an empty key from a missing one: getting "" back means List3 is
  // still in the file.
  EXPECT_EQ(store.ReadString("Backup", "List3", "absent"), "");
  EXPECT_EQ(store.ReadString("Backup", "List4", ""), "j4");  // never reached, kept
}

// Three jobs over five keys: j4 moves up to List2, and List3 and List4 are emptied. Otherwise the
// next load would run on into the old entries and bring back removed jobs.
TEST_F(SettingsFileTest, SavingFewerJobsEmptiesTheStaleKeys) {
  WriteFile(Path(), "[Backup]\r\nList0=j0\r\nList1=j1\r\nList2=j2\r\nList3=j3\r\nList4=j4\r\n");
  BackupSettings settings = Load();
  ASSERT_EQ(SaveSettings(Path(), settings, {"j0", "j2", "j4"}), kErrorSuccess);
  SettingsStore store(Path());
  ASSERT_EQ(store.Load(), kErrorSuccess);
  EXPECT_EQ(store.ReadString("Backup", "List2", ""), "j4");
  EXPECT_EQ(store.ReadString("Backup", "List3", "absent"), "");
  EXPECT_EQ(store.ReadString("Backup", "List4", "absent"), "");
  // Emptying covers keys that exist; no further List key is created.
  EXPECT_EQ(store.ReadString("Backup", "List5", "absent"), "absent");
  std::vector<std::string> jobs;
  Load(&jobs);
  EXPECT_EQ(jobs, (std::vector<std::string>{"j0", "j2", "j4"}));
}

// Pins the whole file byte for byte, CRLF line ends included, so adding, renaming or reordering a
// setting means changing this text too.
TEST_F(SettingsFileTest, NewFileHoldsEveryKeyInWritingOrder) {
  BackupSettings settings = BackupSettings::Defaults();
  settings.Counter = "0";
  ASSERT_EQ(SaveSettings(Path(), settings, {"Backup: C: --> D:, "}), kErrorSuccess);
  EXPECT_EQ(ReadFile(Path()),
            "[Backup]\r\n"
            "AutoStartDelay=20\r\nClearArchiveAttr=0\r\nBackupMethod=0\r\nMaxCounter=100\r\nCounter=0\r\nKeepGenerations=0\r\nTakeOverBackup=0\r\n"
            "List0=Backup: C: --> D:,\r\n"  // values are written trimmed
            "\r\n[Options]\r\n"
            "ExcludeDirs=Bak*;Recycled;Temp\r\nExcludeFiles=\r\nIncludeFiles=\r\nEnableToolTips=1\r\n"
            "CreateDirectoryList=1\r\nStoreHiddenSysFiles=1\r\nExcludeDirsAuto=1\r\nExcludeDirsCase=0\r\n"
            "CloseProgressDialog=1\r\nExcludeFileBefore=0\r\nExcludeFileBeforeDate=\r\n"
                "NotifyOnCompletion=0\r\nOverdueDays=7\r\nMountRunOncePerDay=1\r\n"
            "\r\n[Zip]\r\n"
            "Synchronize=0\r\nCopyFilesOnly=0\r\nUseTmpPath=0\r\nTmpPath=\r\nCompressionLevel=6\r\n"
            "CompressionThreads=0\r\n");
}

// Sections and keys unknown to the settings table survive a save. The ";" inside the value of D
// belongs to the value and does not start a comment.
TEST_F(SettingsFileTest, SavingKeepsWhatElseTheFileHolds) {
  WriteFile(Path(), "[Drives]\nC=/home/alice\nD=/media/alice/BACKUP;removable\n[Mine]\nx=1\n");
  ASSERT_EQ(SaveSettings(Path(), Load(), {}), kErrorSuccess);
  SettingsStore store(Path());
  ASSERT_EQ(store.Load(), kErrorSuccess);
  EXPECT_EQ(store.ReadString("Drives", "D", ""), "/media/alice/BACKUP;removable");
  EXPECT_EQ(store.ReadString("Mine", "x", ""), "1");
  // The file had no Counter, so Load counted the default down to "0" and the save added that.
  EXPECT_EQ(store.ReadString("Backup", "Counter", ""), "0");
}

// Loading hands out the first 4095 of the 5000 characters and reports it. Saving that shortened
// value back must leave the full text on disk.
TEST_F(SettingsFileTest, OverlongValueIsReportedAndNotCutOnSaving) {
  const std::string longDirs(5000, 'x');
  WriteFile(Path(), "[Options]\nExcludeDirs=" + longDirs + "\n");
  std::vector<std::string> problems;
  const BackupSettings settings = Load(nullptr, &problems);
  EXPECT_EQ(settings.ExcludeDirs, longDirs.substr(0, 4095));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("ExcludeDirs"), std::string::npos);
  ASSERT_EQ(SaveSettings(Path(), settings, {}), kErrorSuccess);
  SettingsStore store(Path());
  ASSERT_EQ(store.Load(), kErrorSuccess);
  // Reads the stored text through Profile(), which is not shortened as the loaded setting is.
  EXPECT_EQ(store.Profile().Get("Options", "ExcludeDirs"), longDirs);
}

// Garbage that does not parse is never read as settings nor saved over; duplicates: the
// first counts.
TEST_F(SettingsFileTest, GarbageIsKeptAndDuplicatesTakeTheFirst) {
  std::string garbage;
  // 7919 is odd, so each 256 steps produce every byte value once, NUL and line ends included; 4096
  // steps repeat that 16 times.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) & 0xFF);
  const std::string damaged = garbage + "\n[Backup]\nAutoStartDelay=3\nList0=\x01\xFF\n";
  WriteFile(Path(), damaged);
  SettingsStore store(Path());
  std::string problem;
  EXPECT_EQ(store.Load(&problem), platform::kErrorInvalidData);
  EXPECT_FALSE(problem.empty());
  // The well-formed [Backup] section after the garbage does not rescue the file: both ways of
  // writing refuse it with the same error as loading, and its bytes stay unchanged.
  EXPECT_EQ(SaveSettings(Path(), BackupSettings::Defaults(), {}), platform::kErrorInvalidData);
  EXPECT_EQ(WriteCounter(Path(), "5"), platform::kErrorInvalidData);
  EXPECT_EQ(ReadFile(Path()), damaged);

  // The same odd bytes in List0, now without the garbage, load and save normally, so they are not
  // what made the file above invalid.
  WriteFile(Path(), "[Backup]\nAutoStartDelay=3\nAutoStartDelay=9\nList0=\x01\xFF\n");
  std::vector<std::string> jobs;
  const BackupSettings settings = Load(&jobs);
  EXPECT_EQ(settings.AutoStartDelay, 3);
  EXPECT_EQ(jobs.size(), 1u);
  EXPECT_EQ(SaveSettings(Path(), settings, jobs), kErrorSuccess);
}

// Counter=9223372036854775808 was once taken as a count that never reaches a full run.
TEST_F(SettingsFileTest, CounterOutsideTheCountsIsNamedAndStartsAgain) {
  // A stored count must lie in 0 to 365. A bad one becomes MaxCounter itself, here the default
  // 100, without a further step down, while a valid 365 moves on to 364. An empty value restarts
  // the count too, but without a message.
  struct Case {
    const char* value;
    const char* advanced;
    bool problem;
  };
  const Case cases[] = {
      {"9223372036854775808", "100", true}, {"366", "100", true}, {"-1", "100", true},
      {"abc", "100", true},                 {"365", "364", false}, {"", "100", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WriteFile(Path(), std::string("[Backup]\nCounter=") + c.value + "\n");
    std::vector<std::string> problems;
    EXPECT_EQ(Load(nullptr, &problems).Counter, c.advanced);
    EXPECT_EQ(problems.size(), c.problem ? 1u : 0u);
    // The emptiness test keeps problems[0] valid when the size check above has failed, since
    // EXPECT lets the loop go on.
    if (c.problem && !problems.empty()) {
      EXPECT_EQ(problems[0], std::string("The value \"") + c.value + "\" of Counter in [Backup] of " + Path() +
                                 " is not a number from 0 to 365; the count starts again from MaxCounter.");
    }
  }
}

// A path that exists but cannot be read as a file must not be treated like a missing one, or
// saving would replace what is there with defaults.
TEST_F(SettingsFileTest, UnreadableFileIsNeverOverwritten) {
  std::filesystem::create_directory(Path());  // a folder where the file should be
  SettingsStore store(Path());
  EXPECT_NE(store.Load(), kErrorSuccess);
  EXPECT_NE(SaveSettings(Path(), BackupSettings::Defaults(), {}), kErrorSuccess);
  EXPECT_TRUE(std::filesystem::is_directory(Path()));
}

TEST_F(SettingsFileTest, FailedSaveLeavesTheOldFile) {
  const std::string old = "[Backup]\r\nCounter=42\r\nList0=keep me\r\n";
  WriteFile(Path(), old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Writing past the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write returns an error that the code under test can handle.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  // Lowers only the soft limit; the hard limit stays, so the process may raise the soft one again
  // afterwards.
  limit.rlim_cur = 16;  // as if the disk were full
  setrlimit(RLIMIT_FSIZE, &limit);
  const auto error = SaveSettings(Path(), BackupSettings::Defaults(), {});
  const auto counterError = WriteCounter(Path(), "7");
  // The limit holds for the whole process, so it is lifted before the checks, which may print, and
  // before the signal's old handling returns.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_NE(error, kErrorSuccess);
  EXPECT_NE(counterError, kErrorSuccess);
  EXPECT_EQ(ReadFile(Path()), old);
}

// WriteCounter stores the text it is given without counting down, and adds none of the other
// settings to the file.
TEST_F(SettingsFileTest, CounterIsWrittenAlone) {
  WriteFile(Path(), "[Backup]\r\nCounter=5\r\nMaxCounter=9\r\n");
  ASSERT_EQ(WriteCounter(Path(), "4"), kErrorSuccess);
  EXPECT_EQ(ReadFile(Path()), "[Backup]\r\nCounter=4\r\nMaxCounter=9\r\n");
}

// A completed run stores the count its start saved: the file is left as it is, not
// replaced by a copy of itself.
TEST_F(SettingsFileTest, CounterAlreadyStoredLeavesTheFileAlone) {
  const std::string text = "[Backup]\r\nCounter=5\r\nMaxCounter=9\r\n";
  WriteFile(Path(), text);
  struct stat before {};
  ASSERT_EQ(stat(Path().c_str(), &before), 0);
  ASSERT_EQ(WriteCounter(Path(), "5"), kErrorSuccess);
  struct stat after {};
  ASSERT_EQ(stat(Path().c_str(), &after), 0);
  // Replacing a file by renaming a new one over it would change the inode number, so an equal
  // number shows that the file was not swapped for a copy.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(Path()), text);
  // The comparison is by text, not by number: "05" differs from "5" and is written.
  ASSERT_EQ(WriteCounter(Path(), "05"), kErrorSuccess);  // the same count written otherwise is written
  EXPECT_EQ(ReadFile(Path()), "[Backup]\r\nCounter=05\r\nMaxCounter=9\r\n");
}

}  // namespace
}  // namespace vexa::app
