/*
 * Checks the run log from its text helpers up to the file on disk. The first tests compare the
 * started line, the elapsed time and the log's path with literal strings; the fixture's tests then
 * drive a RunLog on a file in a temporary folder and compare the file's whole content. One fixed
 * start time feeds both groups, so the expected text does not depend on the clock. The last two
 * tests cover a path that cannot be opened and a full device.
 */
#include "backup/runlog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/testsupport.h"

namespace vexa::backup {
namespace {

using platform::kErrorSuccess;
using test::ReadFile;
using test::WriteFile;

// Minute 5 and second 9 show that the time is padded to two digits, while month 3 and day 7 stay
// unpadded; the third field does not reach the text.
const platform::SystemTime kNoon{2026, 3, 0, 7, 12, 5, 9, 0};
const std::string kStarted = "\r\n\r\nBackup started at 3/7/2026, 12:05:09 - Incremental Backup\r\n\r\n";
const std::string kFullStarted = "\r\n\r\nBackup started at 3/7/2026, 12:05:09 - Full Backup\r\n\r\n";

// The started line names the run's method, as the progress window's caption does.
TEST(RunLogText, StartedLineAndElapsedTime) {
  EXPECT_EQ(FormatStartedLine(kNoon, BackupMethod::Update), kStarted);
  EXPECT_EQ(FormatStartedLine(kNoon, BackupMethod::Full), kFullStarted);
  EXPECT_EQ(FormatStartedLine(kNoon, BackupMethod::ArchiveBit),
            "\r\n\r\nBackup started at 3/7/2026, 12:05:09 - Differential Backup\r\n\r\n");
  struct Case {
    std::uint32_t milliseconds;
    const char* text;
  };
  // Part seconds are dropped, so 999 ms is still 00:00:00, and hours run on past a day:
  // 360,005,000 ms gives 100:00:05.
  const Case cases[] = {
      {0, "00:00:00"},         {999, "00:00:00"},        {61'000, "00:01:01"},
      {3'599'999, "00:59:59"}, {86'400'000, "24:00:00"}, {100 * 3'600'000u + 5'000, "100:00:05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    EXPECT_EQ(FormatElapsedTime(c.milliseconds), c.text);
  }
}

TEST(RunLogText, NamesBesideTheProgram) {
  struct Case {
    const char* program;
    const char* log;
  };
  // Only the last extension gives way to .LOG, and a name without one gets it added.
  const Case cases[] = {
      {"/usr/local/bin/vexaback", "/usr/local/bin/vexaback.LOG"},
      {"/opt/vexa/vexaback.bin", "/opt/vexa/vexaback.LOG"},
      {"/opt/vexa.d/vexaback", "/opt/vexa.d/vexaback.LOG"},  // a dot in a folder is not an extension
      {"vexaback.x.y", "vexaback.x.LOG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(PathWithExtension(c.program, ".LOG"), c.log);
  }
}

class RunLogTest : public test::TempDirTest {
 protected:
  std::string Path() const { return (temp_ / "vexaback.LOG").string(); }
  // The file is read after Close, so the result is what a finished run leaves behind.
  std::string OpenAndClose(bool fullRun) {
    RunLog log;
    EXPECT_EQ(log.Open(Path(), fullRun ? BackupMethod::Full : BackupMethod::Update, kNoon), kErrorSuccess);
    EXPECT_EQ(log.Append("Updated: x\r\n"), kErrorSuccess);
    EXPECT_EQ(log.Close(), kErrorSuccess);
    return ReadFile(Path());
  }
};

TEST_F(RunLogTest, FullRunStartsTheLogAfresh) {
  WriteFile(Path(), "old runs\r\n");
  EXPECT_EQ(OpenAndClose(true), std::string(kLogHeader) + kFullStarted + "Updated: x\r\n");
}

TEST_F(RunLogTest, UpdateRunAppendsWithoutHeader) {
  WriteFile(Path(), "old runs\r\n");
  EXPECT_EQ(OpenAndClose(false), "old runs\r\n" + kStarted + "Updated: x\r\n");
}

TEST_F(RunLogTest, UpdateRunOnMissingOrEmptyLogWritesTheHeader) {
  EXPECT_EQ(OpenAndClose(false), std::string(kLogHeader) + kStarted + "Updated: x\r\n");
  // The first call left a filled log; emptying it tests a file that exists with no content.
  WriteFile(Path(), "");
  EXPECT_EQ(OpenAndClose(false), std::string(kLogHeader) + kStarted + "Updated: x\r\n");
}

TEST_F(RunLogTest, LogThatCannotBeOpenedIsAnError) {
  RunLog log;
  EXPECT_NE(log.Open((temp_ / "missing" / "vexaback.LOG").string(), BackupMethod::Update, kNoon), kErrorSuccess);
  EXPECT_NE(log.Append("x"), kErrorSuccess);
}

TEST_F(RunLogTest, FullDeviceIsReportedOnWrite) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  RunLog log;
  const auto opened = log.Open("/dev/full", BackupMethod::Update, kNoon);
  // The device may refuse the started line within Open or only the later Append, so either is
  // accepted, but a failing Open must say the disk is full.
  if (!opened.Failed())
    EXPECT_NE(log.Append("Updated: x\r\n"), kErrorSuccess);
  else
    EXPECT_EQ(opened, platform::kErrorDiskFull);
}

}  // namespace
}  // namespace vexa::backup
