#include "backup/backuprun.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "backup/recordingview.h"
#include "support/testsupport.h"

namespace vexa::backup {
namespace {

using platform::kErrorSuccess;
using test::ReadFile;
using test::RecordingView;
using test::WriteFile;

RunOptions Options(BackupMethod method, bool closeWhenDone = true) {
  RunOptions options;
  options.backupMethod = method;
  options.closeProgressDialog = closeWhenDone;
  return options;
}

class BackupRunTest : public test::TempDirTest {
 protected:
  std::string LogPath() const { return (temp_ / "vexaback.LOG").string(); }
  RecordingView view_;
};

TEST_F(BackupRunTest, RunWithoutJobsCompletesWithZeroArchives) {
  BackupRun run({}, Options(BackupMethod::Update), view_);
  ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
  EXPECT_EQ(run.Execute(), RunResult::Ok);
  const std::string log = ReadFile(LogPath());
  EXPECT_TRUE(
      std::regex_match(log, std::regex("\r\n\r\nVexaBack for Windows NT/95 Log file\r\n\r\n-{44}"
                                       "\r\n\r\nBackup started at \\d+/\\d+/\\d{4}, \\d\\d:\\d\\d:\\d\\d\r\n\r\n"
                                       "\r\nNumber of archives created/updated = 0\r\n"
                                       "Total elapsed time = 00:00:00\r\n")))
      << log;
  EXPECT_TRUE(view_.Saw("finished: Completed !"));
  EXPECT_EQ(view_.Summary(), "Number of archives created/updated = 0\r\nTotal elapsed time = 00:00:00\r\n");
  EXPECT_FALSE(view_.Saw("wait for quit"));
  EXPECT_FALSE(run.LogWriteFailed());
}

TEST_F(BackupRunTest, FullRunTruncatesTheLogAndUpdateRunsAppend) {
  WriteFile(LogPath(), "previous run\r\n");
  {
    BackupRun run({}, Options(BackupMethod::Update), view_);
    ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
    run.Execute();
  }
  EXPECT_TRUE(ReadFile(LogPath()).starts_with("previous run\r\n\r\n\r\nBackup started at "));
  {
    BackupRun run({}, Options(BackupMethod::ArchiveBit), view_);
    ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
    run.Execute();
  }
  EXPECT_TRUE(ReadFile(LogPath()).starts_with("previous run\r\n"));
  {
    BackupRun run({}, Options(BackupMethod::Full), view_);
    ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
    run.Execute();
  }
  const std::string log = ReadFile(LogPath());
  EXPECT_TRUE(log.starts_with("\r\n\r\nVexaBack for Windows NT/95 Log file")) << log;
  EXPECT_EQ(log.find("previous run"), std::string::npos);
}

TEST_F(BackupRunTest, LogThatCannotBeOpenedStopsTheRunWithItsMessage) {
  const std::string path = (temp_ / "no such folder" / "vexaback.LOG").string();
  BackupRun run({"Backup: C: --> D:, "}, Options(BackupMethod::Update), view_);
  EXPECT_NE(run.OpenLog(path), kErrorSuccess);
  EXPECT_EQ(run.OpenErrorText(),
            "The file " + path + " cannot be opened for write\nPlease verify you have sufficient permissions !\n");
}

// A job body of slow directory steps that honours abort only between steps.
struct SlowSteps {
  std::atomic<int> started{0};
  std::atomic<int> completed{0};
  void operator()(BackupRun& run) {
    for (int step = 0; step < 50; ++step) {
      ++started;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      run.AppendResultLine("Updated: dir" + std::to_string(step));
      run.AppendLog("Updated: dir" + std::to_string(step) + "\r\n");
      ++completed;
      if (run.AbortRequested()) {
        run.AppendLog("Info   : user aborted !\r\n");
        return;
      }
    }
  }
};

TEST_F(BackupRunTest, AbortDuringSlowStepFinishesTheStepThenStops) {
  SlowSteps steps;
  BackupRun run({}, Options(BackupMethod::Update), view_, std::ref(steps));
  ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
  bool requested = false;
  const RunResult result = run.Execute([&] {
    if (!requested && steps.started.load() > 0) {
      run.RequestAbort();
      requested = true;
    }
  });
  EXPECT_EQ(result, RunResult::Cancel);
  EXPECT_EQ(steps.completed.load(), steps.started.load());  // the running step was finished
  EXPECT_LT(steps.completed.load(), 3);
  const std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find("Updated: dir0\r\nInfo   : user aborted !\r\n\r\nNumber of archives created/updated = " +
                     std::to_string(steps.completed.load())),
            std::string::npos)
      << log;
  EXPECT_TRUE(view_.Saw("path: Waiting for Abort Acknowledge ..."));
  EXPECT_TRUE(view_.Saw("finished: Aborted !"));
}

TEST_F(BackupRunTest, ClockShowsElapsedTimeOnceASecondAndTheSummaryAgrees) {
  BackupRun run({}, Options(BackupMethod::Update), view_,
                [](BackupRun&) { std::this_thread::sleep_for(std::chrono::milliseconds(2300)); });
  ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
  run.Execute();
  int shown = 0;
  for (const auto& event : view_.Events()) shown += event.starts_with("elapsed: ");
  EXPECT_GE(shown, 2);
  EXPECT_LE(shown, 3);
  EXPECT_TRUE(view_.Saw("elapsed: 00:00:01"));
  const std::string log = ReadFile(LogPath());
  EXPECT_TRUE(log.find("Total elapsed time = 00:00:02\r\n") != std::string::npos) << log;
}

TEST_F(BackupRunTest, DisplayThatStaysOpenEndsByQuitOrClose) {
  struct Case {
    bool abort;
    QuitChoice choice;
    RunResult expected;
  };
  const Case cases[] = {
      {false, QuitChoice::Quit, RunResult::Ok},
      {false, QuitChoice::Close, RunResult::Cancel},  // the close box: Cancel whatever the run did
      {true, QuitChoice::Quit, RunResult::Cancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.choice));
    RecordingView view;
    view.quitChoice = c.choice;
    BackupRun run({}, Options(BackupMethod::Update, false), view, [&](BackupRun& r) {
      if (c.abort) r.SetAbortRequested();
    });
    ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
    EXPECT_EQ(run.Execute(), c.expected);
    EXPECT_TRUE(view.Saw("wait for quit"));
  }
}

TEST_F(BackupRunTest, AutomaticAnswersAreLogged) {
  view_.replies = {{MessageAnswer::No, true}, {MessageAnswer::Yes, false}, {MessageAnswer::Cancel, true}};
  MessageAnswer first{}, second{};
  bool newMedium = true;
  BackupRun run({}, Options(BackupMethod::Update), view_, [&](BackupRun& r) {
    first = r.ShowMessageBox({"All backup files ...", "Full backup Warning", MessageIcon::Warning,
                              MessageButtons::YesNo, MessagePurpose::FullBackupDelete});
    second = r.ShowMessageBox({"proceed anyway ?", "Full backup Message", MessageIcon::Warning, MessageButtons::YesNo,
                               MessagePurpose::FullBackupProceed});
    newMedium = r.ShowDiskChangeDialog("Destination disk Full ...");
  });
  ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
  run.Execute();
  EXPECT_EQ(first, MessageAnswer::No);
  EXPECT_EQ(second, MessageAnswer::Yes);
  EXPECT_FALSE(newMedium);
  const std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find("Info   : nobody to answer \"Full backup Warning\", answered No\r\n"
                     "Info   : nobody to answer \"Disk Error\", answered Abort\r\n"),
            std::string::npos)
      << log;  // the answer a user gave is not logged
}

// Limits the size of files this process writes, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(BackupRunTest, FailedLogWriteIsReportedOnceAndRemembered) {
  BackupRun run({}, Options(BackupMethod::Update), view_, [](BackupRun& r) {
    r.AppendResultLine("Updated: a");
    r.AppendLog("Updated: a\r\n");
    r.AppendLog("Updated: b\r\n");
  });
  ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
  RunResult result;
  {
    FileSizeLimit full(std::filesystem::file_size(LogPath()));
    result = run.Execute();
  }
  EXPECT_EQ(result, RunResult::Ok);
  EXPECT_TRUE(run.LogWriteFailed());
  int reports = 0;
  for (const auto& event : view_.Events()) reports += event.starts_with("log failure: The log file " + LogPath());
  EXPECT_EQ(reports, 1);
  // The summary still reaches the front end.
  EXPECT_EQ(view_.Summary(), "Number of archives created/updated = 1\r\nTotal elapsed time = 00:00:00\r\n");
}

TEST_F(BackupRunTest, FailureInsideTheJobBodyEndsTheRunAsAborted) {
  BackupRun run({}, Options(BackupMethod::Update), view_,
                [](BackupRun&) { throw std::runtime_error("out of memory"); });
  ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
  EXPECT_EQ(run.Execute(), RunResult::Cancel);
  EXPECT_NE(ReadFile(LogPath()).find("Fatal Error: out of memory\r\n"), std::string::npos);
  EXPECT_TRUE(view_.Saw("finished: Aborted !"));
}

}  // namespace
}  // namespace vexa::backup
