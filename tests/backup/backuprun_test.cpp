/*
 * Drives BackupRun through whole runs with small job bodies and a view that records what it is
 * told, then checks the log file, the recorded events, the returned result and the Outcome.
 * OpenLog has to succeed before a run can do anything. Execute then carries the run through in one
 * call, while Start leaves the body to a worker thread and the test calls Tick until it returns
 * false. Where time or thread order matters, a test passes its own clock and holds the worker at a
 * Gate. The log lies in a temporary directory.
 */
#include "backup/backuprun.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "backup/recordingview.h"
#include "support/testsupport.h"

namespace vexa::backup {
namespace {

using platform::kErrorSuccess;
using test::ReadFile;
using test::RecordingView;
using test::WriteFile;

// By default the display closes when the run ends, so Execute returns without waiting for a quit
// choice.
RunOptions Options(BackupMethod method, bool closeWhenDone = true) {
  RunOptions options;
  options.backupMethod = method;
  options.closeProgressDialog = closeWhenDone;
  return options;
}

// view_ collects events for one test. Tests that loop over cases make a view per case, so events
// of an earlier case cannot satisfy a later check.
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
  // regex_match has to cover the entire log, so one extra or missing line fails the test. Only the
  // start date and time may vary.
  EXPECT_TRUE(
      std::regex_match(log, std::regex("\r\n\r\nVexaBack for Windows NT/95 Log file\r\n\r\n-{44}"
                                       "\r\n\r\nBackup started at \\d+/\\d+/\\d{4}, \\d\\d:\\d\\d:\\d\\d - Incremental Backup\r\n\r\n"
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
    // The braces end each run before the next one opens the same log file.
    BackupRun run({}, Options(BackupMethod::Update), view_);
    ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
    run.Execute();
  }
  // Text already in the log means that only a blank gap and the start line are added. The banner
  // appears when the log starts out empty, as in the test above, or when a full backup truncates
  // it.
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
  // The parent folder is missing, so the log cannot be created.
  const std::string path = (temp_ / "no such folder" / "vexaback.LOG").string();
  BackupRun run({"Backup: C: --> D:, "}, Options(BackupMethod::Update), view_);
  EXPECT_NE(run.OpenLog(path), kErrorSuccess);
  EXPECT_EQ(run.OpenErrorText(),
            "The file " + path + " cannot be opened for write\nPlease verify you have sufficient permissions !\n");
  // Execute after a failed OpenLog refuses to run: the result is Cancel, the end is NoRun, and the
  // view hears nothing although a job was given.
  EXPECT_EQ(run.Execute(), RunResult::Cancel);
  EXPECT_EQ(run.Outcome().end, RunEnd::NoRun);
  EXPECT_TRUE(view_.Events().empty());
}

// A job body of slow directory steps that honours abort only between steps.
struct SlowSteps {
  // Both counters are atomic because the test reads started while the body is still running.
  std::atomic<int> started{0};
  std::atomic<int> completed{0};
  void operator()(BackupRun& run) {
    for (int step = 0; step < 50; ++step) {
      // Counted before the sleep, so a value above zero tells the test that a step is under way.
      ++started;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      run.AppendResultLine("Updated: dir" + std::to_string(step));
      run.AppendLog("Updated: dir" + std::to_string(step) + "\r\n");
      // Counted before the abort check, so leaving the loop there keeps completed equal to
      // started.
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
  // std::ref passes the object itself. SlowSteps holds atomics and cannot be copied, and its
  // counts must arrive in the local variable.
  BackupRun run({}, Options(BackupMethod::Update), view_, std::ref(steps));
  ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
  bool requested = false;
  // Execute calls this function while the body runs. Waiting for started to pass zero places the
  // abort within the 300 ms of the first step instead of before it.
  const RunResult result = run.Execute([&] {
    if (!requested && steps.started.load() > 0) {
      run.RequestAbort();
      requested = true;
    }
  });
  EXPECT_EQ(result, RunResult::Cancel);
  EXPECT_EQ(steps.completed.load(), steps.started.load());  // the running step was finished
  // Without the abort, 50 steps of 300 ms would take 15 seconds. The log check below is stricter:
  // the abort line must follow dir0 directly.
  EXPECT_LT(steps.completed.load(), 3);
  const std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find("Updated: dir0\r\nInfo   : user aborted !\r\n\r\nNumber of archives created/updated = " +
                     std::to_string(steps.completed.load())),
            std::string::npos)
      << log;
  EXPECT_TRUE(view_.Saw("abort pending"));
  EXPECT_TRUE(view_.Saw("finished: Aborted !"));
  EXPECT_EQ(run.Outcome().end, RunEnd::Aborted);
}

// Holds the worker inside the job body until the test lets it go.
class Gate {
 public:
  void Wait() {
    // The predicate covers two cases: a wake-up without cause goes back to waiting, and a gate
    // opened before the worker arrives lets it through at once.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the change cannot fall between the waiter's check and its sleep and
    // be missed. The gate never closes again.
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST_F(BackupRunTest, ClockShowsElapsedTimeOnceASecondAndTheSummaryAgrees) {
  // A clock in milliseconds that moves only when the test moves it. It is atomic because the run
  // is handed a function that reads it while the test advances it.
  std::atomic<std::uint32_t> now{1000};
  Gate gate;
  BackupRun run(
      {}, Options(BackupMethod::Update), view_, [&](BackupRun&) { gate.Wait(); }, [&] { return now.load(); });
  ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
  run.Start();
  // The ticks see elapsed times from 0 to 2250 ms in steps of 250, and the clock stands at 2500 ms
  // when the loop ends. The gate keeps the body running, so each Tick returns true.
  for (int tick = 0; tick < 10; ++tick) {
    EXPECT_TRUE(run.Tick());
    now += 250;
  }
  gate.Open();
  // The worker must have ended before the next Tick, which then reports the end by returning
  // false. The limit of 30 seconds keeps a stuck worker from hanging the test.
  EXPECT_TRUE(run.WaitForWorker(std::chrono::seconds(30)));
  EXPECT_FALSE(run.Tick());
  std::vector<std::string> shown;
  for (const auto& event : view_.Events()) {
    if (event.starts_with("elapsed: ")) shown.push_back(event);
  }
  // The tick at 2000 ms draws nothing, so drawing does not simply follow the change of the whole
  // second. Draws at 0 and 1250 ms, more than 1000 ms apart, give this list; at 2250 ms exactly
  // 1000 ms have passed since the second.
  EXPECT_EQ(shown, (std::vector<std::string>{"elapsed: 00:00:00", "elapsed: 00:00:01"}));
  const std::string log = ReadFile(LogPath());
  // The clock went from 1000 to 3500. The 2500 ms between are cut down to whole seconds, not
  // rounded up.
  EXPECT_TRUE(log.find("Total elapsed time = 00:00:02\r\n") != std::string::npos) << log;
  EXPECT_EQ(run.Outcome().summary, "Number of archives created/updated = 0\r\nTotal elapsed time = 00:00:02\r\n");
}

// Start returns while the worker runs; the display thread then ticks, asks to abort
// and learns of the end, and every view call comes from the thread the contract names.
TEST_F(BackupRunTest, StartReturnsAtOnceAndEachViewCallComesFromItsThread) {
  // Each override notes its name and the calling thread, then passes the call on to RecordingView,
  // so replies and events work as usual. A view call added to the contract needs an override here
  // to be checked.
  class ThreadView : public RecordingView {
   public:
    void SetCurrentJob(std::string_view text) override { Note("SetCurrentJob"), RecordingView::SetCurrentJob(text); }
    void SetCurrentPath(std::string_view text) override { Note("SetCurrentPath"), RecordingView::SetCurrentPath(text); }
    void AppendResultLine(std::string_view text) override {
      Note("AppendResultLine"), RecordingView::AppendResultLine(text);
    }
    void ErrorLogged(std::string_view text) override { Note("ErrorLogged"), RecordingView::ErrorLogged(text); }
    test::Reply ShowMessageBox(const test::MessageBoxRequest& request) override {
      return Note("ShowMessageBox"), RecordingView::ShowMessageBox(request);
    }
    test::Reply ShowDiskChangeDialog(std::string_view text) override {
      return Note("ShowDiskChangeDialog"), RecordingView::ShowDiskChangeDialog(text);
    }
    void SetElapsedTime(std::string_view text) override { Note("SetElapsedTime"), RecordingView::SetElapsedTime(text); }
    void ShowAbortPending() override { Note("ShowAbortPending"), RecordingView::ShowAbortPending(); }
    void RunFinished(const RunOutcome& outcome) override { Note("RunFinished"), RecordingView::RunFinished(outcome); }

    // Guards calls, which the worker and the display thread both append to.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::thread::id>> calls;

   private:
    void Note(const std::string& name) {
      std::lock_guard lock(mutex);
      calls.emplace_back(name, std::this_thread::get_id());
    }
  };
  ThreadView view;
  Gate gate;
  std::atomic<std::uint32_t> now{1};
  BackupRun run(
      {}, Options(BackupMethod::Update), view,
      [&](BackupRun& r) {
        r.SetCurrentJob("Backup: C: --> D:, ");
        r.SetCurrentPath("C:\\a");
        r.AppendResultLine("Created: D:\\BAK_C\\a\\$backup.zip");
        // The view's ErrorLogged is not called by the body directly. It results from logging a
        // line with an error tag.
        r.AppendLog("Error : cannot read file C:\\a\\x\r\n");
        (void)r.ShowMessageBox({"text", "Error", MessageIcon::Error, MessageButtons::Ok, MessagePurpose::Notice});
        (void)r.ShowDiskChangeDialog("Destination disk Full ...");
        // Keeps the body alive until the display thread has ticked and asked for the abort.
        gate.Wait();
      },
      [&] { return now.load(); });
  ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
  const auto display = std::this_thread::get_id();
  run.Start();
  for (int tick = 0; tick < 8; ++tick) EXPECT_TRUE(run.Tick());  // the body waits for the gate
  run.RequestAbort();
  run.RequestAbort();  // shown once
  gate.Open();
  while (run.Tick()) (void)run.WaitForWorker(BackupRun::kClockPeriod);
  EXPECT_EQ(run.Outcome().end, RunEnd::Aborted);

  const std::set<std::string> displayCalls = {"SetElapsedTime", "ShowAbortPending", "RunFinished"};
  std::map<std::string, int> seen;
  // Read without the mutex: Tick has returned false, so the worker makes no more calls.
  for (const auto& [name, thread] : view.calls) {
    ++seen[name];
    // Compares two truth values, so it fails both when a display call comes from the worker and
    // when a worker call comes from the display thread.
    EXPECT_EQ(thread == display, displayCalls.count(name) == 1) << name;
  }
  // Six kinds of call come from the body and three from the display thread. Without this count, a
  // call that was never made would go unnoticed.
  EXPECT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen["ShowAbortPending"], 1);
  EXPECT_EQ(view.calls.back().first, "RunFinished");
}

TEST_F(BackupRunTest, OutcomeCountsErrorLinesByTheirTag) {
  struct Case {
    const char* what;
    JobBody body;
    RunEnd end;
    int errorLines;
    int fatalErrors;
  };
  // A line counts by the tag at its start: "Error :" and "Error:" are error lines, "Fatal Error:"
  // is counted separately, and the word "Error" later in an "Info" line counts for nothing. The
  // second case therefore gives 2 and 1. The last shows that an abort outranks errors in the end
  // state, while its error is still counted.
  const Case cases[] = {
      {"clean", [](BackupRun& r) { r.AppendLog("Info   : Error in a name is no error line\r\n"); }, RunEnd::Completed,
       0, 0},
      {"errors",
       [](BackupRun& r) {
         r.AppendLog("Error : cannot read file C:\\x\r\n");
         r.AppendLog("Error: cannot walk directory C:\\y\r\n");
         r.AppendLog("Fatal Error: Cannot create directory : D:\\z\nWin32 error = 5\n\r\n");
       },
       RunEnd::CompletedWithErrors, 2, 1},
      {"aborted with an error",
       [](BackupRun& r) {
         r.AppendLog("Error : x\r\n");
         r.SetAbortRequested();
       },
       RunEnd::Aborted, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingView view;
    BackupRun run({}, Options(BackupMethod::Update), view, c.body);
    // All cases append to the same log file, yet the counts must cover the current run alone. The
    // third case expects one error although the second left its lines in the file.
    ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
    run.Execute();
    const RunOutcome& outcome = run.Outcome();
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.errorLines, c.errorLines);
    EXPECT_EQ(outcome.fatalErrors, c.fatalErrors);
    EXPECT_EQ(outcome.logPath, LogPath());
    // The view's text does not tell a run with errors from a clean one. Only Outcome().end does.
    EXPECT_TRUE(view.Saw(c.end == RunEnd::Aborted ? "finished: Aborted !" : "finished: Completed !"));
  }
  RecordingView view;
  BackupRun run({}, Options(BackupMethod::Update), view, [](BackupRun& r) {
    r.AppendLog("Fatal Error: Cannot create directory : D:\\z\nWin32 error = 5\n\r\n");
  });
  ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
  run.Execute();
  // Line breaks inside a logged text are escaped, so the text is one line.
  EXPECT_TRUE(view.Saw("error: Fatal Error: Cannot create directory : D:\\z\\nWin32 error = 5\\n"))
      << testing::PrintToString(view.Events());
}

TEST_F(BackupRunTest, DisplayThatStaysOpenEndsByQuitOrClose) {
  struct Case {
    bool abort;
    QuitChoice choice;
    RunResult expected;
  };
  // Ok needs both a run that was not aborted and the Quit choice.
  const Case cases[] = {
      {false, QuitChoice::Quit, RunResult::Ok},
      {false, QuitChoice::Close, RunResult::Cancel},  // the close box: Cancel whatever the run did
      {true, QuitChoice::Quit, RunResult::Cancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.choice));
    RecordingView view;
    view.quitChoice = c.choice;
    // false keeps the display open, so the run asks the view for a quit choice and reads the one
    // set above.
    BackupRun run({}, Options(BackupMethod::Update, false), view, [&](BackupRun& r) {
      if (c.abort) r.SetAbortRequested();
    });
    ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
    EXPECT_EQ(run.Execute(), c.expected);
    EXPECT_TRUE(view.Saw("wait for quit"));
  }
}

TEST_F(BackupRunTest, AutomaticAnswersAreLogged) {
  // The replies are used up in order, one per question. The flag is true when nobody was there and
  // the answer came automatically.
  view_.replies = {{MessageAnswer::No, true}, {MessageAnswer::Yes, false}, {MessageAnswer::Cancel, true}};
  MessageAnswer first{}, second{};
  // Starts as true so that the false expected below can only come from the dialog's reply.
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
  // The two lines must be adjacent, so a line logged for the user's Yes in between would fail the
  // search. The disk dialog's Cancel is logged as "Abort" and returned as false.
  EXPECT_NE(log.find("Info   : nobody to answer \"Full backup Warning\", answered No\r\n"
                     "Info   : nobody to answer \"Disk Error\", answered Abort\r\n"),
            std::string::npos)
      << log;  // the answer a user gave is not logged
}

// Limits the size of files this process writes, as a full disk would.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, because SIGXFSZ ends the process by default.
  // Once ignored, a write beyond the limit fails with an error the code under test can handle. The
  // limit holds for the whole process, so keep an object's scope short.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered. A process may raise it again up to the hard limit without
    // privileges, which the destructor relies on.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // Undone in reverse order: the limit goes first, so SIGXFSZ is still ignored as long as the
    // low limit holds.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(BackupRunTest, FailedLogWriteIsReportedOnceAndRemembered) {
  BackupRun run({}, Options(BackupMethod::Update), view_, [](BackupRun& r) {
    // The summary counts result lines, not log lines: one here against two in the log gives
    // "created/updated = 1".
    r.AppendResultLine("Updated: a");
    r.AppendLog("Updated: a\r\n");
    r.AppendLog("Updated: b\r\n");
  });
  ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
  RunResult result;
  {
    // The limit equals the log's present size, so the next byte appended already fails. The block
    // ends before the checks, which then run with the normal limit.
    FileSizeLimit full(std::filesystem::file_size(LogPath()));
    result = run.Execute();
  }
  // A log that cannot be written does not turn a finished run into a failed one. LogWriteFailed
  // carries that news separately.
  EXPECT_EQ(result, RunResult::Ok);
  EXPECT_TRUE(run.LogWriteFailed());
  int reports = 0;
  for (const auto& event : view_.Events()) reports += event.starts_with("log failure: The log file " + LogPath());
  // Both log lines and the summary fail to be written, yet the view is told once.
  EXPECT_EQ(reports, 1);
  // The summary still reaches the front end.
  EXPECT_EQ(view_.Summary(), "Number of archives created/updated = 1\r\nTotal elapsed time = 00:00:00\r\n");
}

TEST_F(BackupRunTest, FailureInsideTheJobBodyEndsTheRunAsAborted) {
  // An exception that left the worker thread would terminate the process. The run has to catch it,
  // log its text as a fatal error and still tell the view that it finished.
  BackupRun run({}, Options(BackupMethod::Update), view_,
                [](BackupRun&) { throw std::runtime_error("out of memory"); });
  ASSERT_EQ(run.OpenLog(LogPath()), kErrorSuccess);
  EXPECT_EQ(run.Execute(), RunResult::Cancel);
  EXPECT_NE(ReadFile(LogPath()).find("Fatal Error: out of memory\r\n"), std::string::npos);
  EXPECT_TRUE(view_.Saw("finished: Aborted !"));
}

}  // namespace
}  // namespace vexa::backup
