// The background count of a run's source trees and the estimate made from it.
#include "backup/runprogress.h"

#include <chrono>
#include <thread>

#include "backuptestsupport.h"

namespace vexa::backup::test {
namespace {

class RunProgressTest : public BackupTest {
 protected:
  static void WaitUntilCounted(const RunProgress& progress) {
    for (int i = 0; i < 500 && !progress.Counted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(progress.Counted());
  }
};

TEST_F(RunProgressTest, CountsTheTreesAsTheRunWalksThem) {
  WriteFile(source() / "a.txt", "12345");
  WriteFile(source() / "sub" / "b.txt", "123");
  WriteFile(source() / "sub" / "deeper" / "c.txt", "1");
  WriteFile(source() / "Temp" / "skipped.txt", "excluded directories are not walked");
  WriteFile(temp_ / "elsewhere" / "outside.txt", "never reached through the link");
  fs::create_directory_symlink(temp_ / "elsewhere", source() / "link");
  RunOptions options = Options(BackupMethod::Update);

  RunProgress progress({"Backup: C: --> D:, ", "Backup: C: --> D:, x"}, options);
  WaitUntilCounted(progress);
  EXPECT_EQ(progress.Directories(), 6u);  // root, sub and sub\deeper, once per job
}

TEST_F(RunProgressTest, EstimatesFromTheDirectoriesStarted) {
  for (const char* name : {"a", "b", "c"}) fs::create_directory(source() / name);
  RunProgress progress({"Backup: C: --> D:, "}, Options(BackupMethod::Update));
  WaitUntilCounted(progress);
  ASSERT_EQ(progress.Directories(), 4u);
  EXPECT_EQ(progress.Estimate().percent, 0);
  EXPECT_EQ(progress.Estimate().secondsLeft, -1);  // no pace yet
  progress.NoteCurrentPath("C:\\");
  progress.NoteCurrentPath("Deleting current backup on D:\\BAK_C ...");  // a status, not a directory
  progress.NoteCurrentPath("C:\\a");
  progress.NoteCurrentPath("C:\\b");
  EXPECT_EQ(progress.Estimate().percent, 50);
  EXPECT_GE(progress.Estimate().secondsLeft, 0);
  EXPECT_NE(progress.StatusText().find("50% "), std::string::npos) << progress.StatusText();
}

}  // namespace
}  // namespace vexa::backup::test
