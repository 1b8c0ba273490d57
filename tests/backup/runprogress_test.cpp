// The background count of a run's source trees and the estimate made from it.
#include "backup/runprogress.h"

#include <chrono>
#include <thread>

#include "backup/backuprun.h"
#include "backuptestsupport.h"
#include "recordingview.h"

namespace vexa::backup::test {
namespace {

using namespace std::chrono_literals;

class RunProgressTest : public BackupTest {
 protected:
  // Polls at 10 ms steps for about five seconds, since the count finishes on its own time. A
  // failed assertion here leaves only this helper, not the calling test.
  static void WaitUntilCounted(const RunProgress& progress) {
    for (int i = 0; i < 500 && !progress.Counted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(progress.Counted());
  }
  BackupRun MakeRun(std::deque<std::string> jobs) {
    return BackupRun(std::move(jobs), Options(BackupMethod::Update), view_);
  }

  vexa::test::RecordingView view_;
};

TEST_F(RunProgressTest, CountsTheTreesAsTheRunWalksThem) {
  WriteFile(source() / "a.txt", "12345");
  WriteFile(source() / "sub" / "b.txt", "123");
  WriteFile(source() / "sub" / "deeper" / "c.txt", "1");
  WriteFile(source() / "Temp" / "skipped.txt", "excluded directories are not walked");
  WriteFile(source() / "tmp" / "skipped.txt", "nor those the built-in list excludes, in any case");
  WriteFile(temp_ / "elsewhere" / "outside.txt", "never reached through the link");
  // Were the link followed, each job would count one directory more, 8 in all instead of 6.
  fs::create_directory_symlink(temp_ / "elsewhere", source() / "link");
  // Both jobs read the same source, with the drive letter in different case, and it is counted for
  // each job.
  BackupRun run = MakeRun({"Backup: C: --> D:, ", "Backup: c: --> D:, x"});

  RunProgress progress(run);
  WaitUntilCounted(progress);
  EXPECT_EQ(progress.Directories(), 6u);  // root, sub and sub\deeper, once per job
}

TEST_F(RunProgressTest, EstimatesFromTheDirectoriesEntered) {
  for (const char* name : {"a", "b", "c"}) fs::create_directory(source() / name);
  auto now = std::chrono::steady_clock::time_point{};
  BackupRun run = MakeRun({"Backup: C: --> D:, "});
  // The clock reads the test's own variable, so adding to now passes time without waiting.
  RunProgress progress(run, [&now] { return now; });
  WaitUntilCounted(progress);
  ASSERT_EQ(progress.Directories(), 4u);
  EXPECT_EQ(progress.Estimate().percent, 0);
  EXPECT_EQ(progress.Estimate().secondsLeft, -1);  // no pace yet
  run.EnterDirectory("C:\\");
  run.SetCurrentPath("Deleting current backup on D:\\BAK_C ...");  // a status, not a directory
  run.SetCurrentPath("C:\\x");                                     // shown, but not entered
  run.EnterDirectory("C:\\a");
  run.EnterDirectory("C:\\b");
  now += 20s;
  // The directory entered last is still in work: three entered means two of four done, hence 50
  // percent. Two took 20 s, so the two left need another 20 s.
  EXPECT_EQ(progress.Estimate().percent, 50);
  EXPECT_EQ(progress.Estimate().secondsLeft, 20);
  EXPECT_EQ(progress.StatusText(), " 50% 00:00:20 left");
}

TEST_F(RunProgressTest, TimeWaitingForTheUserLeavesThePaceAlone) {
  BackupRun run = MakeRun({"Backup: C: --> D:, "});
  // The folder has to exist before progress is built, or the count could miss it.
  fs::create_directory(source() / "a");
  auto now = std::chrono::steady_clock::time_point{};
  RunProgress progress(run, [&now] { return now; });
  WaitUntilCounted(progress);
  run.EnterDirectory("C:\\");
  run.EnterDirectory("C:\\a");  // one of two done
  now += 10s;
  ASSERT_EQ(progress.Estimate().secondsLeft, 10);
  progress.PauseClock();  // the Disk Error dialog waits
  now += 5min;
  // Were the wait counted, one directory would seem to have taken 310 s and the estimate would
  // jump from 10 to 310.
  EXPECT_EQ(progress.Estimate().secondsLeft, 10);
  progress.ResumeClock();
  EXPECT_EQ(progress.Estimate().secondsLeft, 10);
  now += 10s;
  // The clock runs again from where it paused: 10 s before and 10 s after make 20 s for the one
  // directory done, so the one left is given 20 s.
  EXPECT_EQ(progress.Estimate().secondsLeft, 20);
}

}  // namespace
}  // namespace vexa::backup::test
