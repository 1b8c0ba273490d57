// One execution of the selected jobs, with its log, worker thread, clock and outcome.
//
// Threads. The display thread is the one that shows the run (a GUI thread, or the
// console's main thread). It calls OpenLog, then Start, which starts the worker and
// returns at once; then Tick every kClockPeriod (from a timer of its event loop) until
// Tick returns false; RequestAbort whenever the user asks; and Outcome at the end.
// Tick shows the elapsed time and, once the worker has ended, joins it and reports
// RunView::RunFinished, all on the display thread. Execute is the blocking form of all
// this for a display without an event loop of its own (the console).
//
// The worker runs the job body (RunJobs) and alone uses the services for the worker
// below; they forward to the RunView (see runview.h for which view call comes from
// which thread) and write the log. After Start, only the worker writes the log. The
// abort request is the only value both threads write; the clock's start tick is written
// by the display thread and read by the worker at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "backup/backupjob.h"
#include "backup/runlocks.h"
#include "backup/runlog.h"
#include "backup/runview.h"
#include "platform/error.h"

namespace vexa::backup {

/// How the display of a run ended: OK, or Cancel after an abort or a close.
enum class RunResult { Ok, Cancel };

class BackupRun;
/// The body of the worker: executes every job of the run.
using JobBody = std::function<void(BackupRun&)>;
/// The run's millisecond clock (by default the system's tick count).
using TickClock = std::function<std::uint32_t()>;

class BackupRun {
 public:
  /// The period at which the display thread calls Tick.
  static constexpr std::chrono::milliseconds kClockPeriod{250};

  /// `body` defaults to RunJobs, `clock` to the system's tick count.
  BackupRun(std::deque<std::string> jobTexts, RunOptions options, RunView& view, JobBody body = {},
            TickClock clock = {});
  /// Waits for the worker when it still runs.
  ~BackupRun();
  BackupRun(const BackupRun&) = delete;
  BackupRun& operator=(const BackupRun&) = delete;

  // ---- Display thread ----

  /// Opens the log at `logPath` (truncated for a full run) and writes its header and
  /// started line. On failure the run cannot take place; the error text for the user
  /// is OpenErrorText().
  [[nodiscard]] platform::Win32Error OpenLog(const std::string& logPath);
  [[nodiscard]] std::string OpenErrorText() const;
  [[nodiscard]] const std::string& LogPath() const { return outcome_.logPath; }

  /// Starts the worker; returns at once.
  void Start();
  /// One clock step, every kClockPeriod after Start: shows the elapsed time once a
  /// second. Once the worker has ended, finishes the run instead (RunView::RunFinished)
  /// and returns false, as every later call does.
  bool Tick();
  /// Waits at most `timeout` for the worker to end; true when it has.
  bool WaitForWorker(std::chrono::milliseconds timeout);
  /// The Abort button: the worker stops after the directory step that is running.
  void RequestAbort();
  /// The modal result of a finished run whose display the user ended with `choice`
  /// (or that closed by itself: Quit).
  [[nodiscard]] RunResult ResultFor(QuitChoice choice) const;
  /// After Tick returned false: what the run did.
  [[nodiscard]] const RunOutcome& Outcome() const { return outcome_; }

  /// Start, Tick until the run has finished (calling `onTick` after each tick, where a
  /// front end can turn its pending abort request into RequestAbort), then WaitForQuit
  /// unless the display closes by itself. Returns the modal result.
  RunResult Execute(const std::function<void()>& onTick = {});

  // ---- Services for the worker ----

  /// The run's job list; the worker takes each job off its head as it starts it.
  [[nodiscard]] std::deque<std::string>& Jobs() { return jobs_; }
  [[nodiscard]] RunOptions& Options() { return options_; }
  [[nodiscard]] const RunOptions& Options() const { return options_; }
  /// The run's locks on its destination drives: taken before Start, given up by the
  /// worker while it asks for another medium.
  [[nodiscard]] DestinationLocks& Locks() { return locks_; }

  void SetCurrentJob(std::string_view text);
  void SetCurrentPath(std::string_view text);
  /// Adds a line to the result list (the count is the summary's archive count).
  void AppendResultLine(std::string_view text);
  /// Appends bytes to the log; no line end is added. A text that starts (after line
  /// ends) with "Error" or "Fatal Error" counts as an error line of the run.
  void AppendLog(std::string_view text);

  [[nodiscard]] bool AbortRequested() const { return abortRequested_.load(); }
  void SetAbortRequested() { abortRequested_.store(true); }

  /// A message box; an answer given automatically is logged as an "Info   : " line.
  MessageAnswer ShowMessageBox(const MessageBoxRequest& request);
  /// The disk-change dialog: true when a new medium is in, false to stop.
  bool ShowDiskChangeDialog(std::string_view text);

  // ---- Either thread, when the worker is not running ----

  [[nodiscard]] int ResultLineCount() const { return outcome_.archivesWritten; }
  /// True when a log write failed during the run (the front end was told).
  [[nodiscard]] bool LogWriteFailed() const { return outcome_.logWriteFailed; }

 private:
  void Work();
  void Finish();
  [[nodiscard]] std::string ElapsedText() const;
  void LogAutomaticAnswer(std::string_view caption, std::string_view answer);
  void ReportLogWriteFailure(platform::Win32Error error, std::string_view what);

  std::deque<std::string> jobs_;
  RunOptions options_;
  DestinationLocks locks_;
  RunView& view_;
  JobBody body_;
  TickClock clock_;

  RunLog log_;
  RunOutcome outcome_;  // written by the worker while it runs, then by Finish

  std::atomic<bool> abortRequested_{false};
  std::atomic<std::uint32_t> startTick_{0};  // 0: the clock has not ticked yet
  int frame_ = 0;                            // display thread only
  bool finishReported_ = false;              // display thread only

  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable finishedChanged_;
  bool finished_ = false;
};

}  // namespace vexa::backup
