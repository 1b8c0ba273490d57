// One execution of the selected jobs, with its log, worker thread, clock and result.
//
// The thread that shows the run calls OpenLog and then Execute, which starts the
// worker, ticks the clock every 250 ms and returns the result when the run is over and
// its display ended. The worker runs the job body (RunJobs) and uses the services
// below; they forward to the RunView and write the log. The abort request is the only
// value both threads write.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "backup/backupjob.h"
#include "backup/runlog.h"
#include "backup/runview.h"
#include "platform/error.h"

namespace vexa::backup {

enum class RunResult { Ok, Cancel };

class BackupRun;
/// The body of the worker: executes every job of the run.
using JobBody = std::function<void(BackupRun&)>;

class BackupRun {
 public:
  /// `body` defaults to RunJobs.
  BackupRun(std::deque<std::string> jobTexts, RunOptions options, RunView& view, JobBody body = {});
  ~BackupRun();
  BackupRun(const BackupRun&) = delete;
  BackupRun& operator=(const BackupRun&) = delete;

  /// Opens the log at `logPath` (truncated for a full run) and writes its header and
  /// started line. On failure the run cannot take place; the error text for the user
  /// is OpenErrorText().
  [[nodiscard]] platform::Win32Error OpenLog(const std::string& logPath);
  [[nodiscard]] std::string OpenErrorText() const;
  [[nodiscard]] const std::string& LogPath() const { return logPath_; }

  /// Runs the jobs on the worker thread and shows the run until it has ended:
  /// `onTick` is called on this thread every 250 ms while the worker runs (a front end
  /// turns its pending abort request into RequestAbort there). Returns OK, or Cancel
  /// when abort was requested or the display was closed rather than quit.
  RunResult Execute(const std::function<void()>& onTick = {});

  /// The Abort button: the worker stops after the directory step that is running.
  void RequestAbort();

  // ---- Services for the worker ----

  /// The run's job list; the worker takes each job off its head as it starts it.
  [[nodiscard]] std::deque<std::string>& Jobs() { return jobs_; }
  [[nodiscard]] RunOptions& Options() { return options_; }
  [[nodiscard]] const RunOptions& Options() const { return options_; }

  void SetCurrentJob(std::string_view text);
  void SetCurrentPath(std::string_view text);
  /// Adds a line to the result list (the count is the summary's archive count).
  void AppendResultLine(std::string_view text);
  /// Appends bytes to the log; no line end is added.
  void AppendLog(std::string_view text);

  [[nodiscard]] bool AbortRequested() const { return abortRequested_.load(); }
  void SetAbortRequested() { abortRequested_.store(true); }

  /// A message box; an answer given automatically is logged as an "Info   : " line.
  MessageAnswer ShowMessageBox(const MessageBoxRequest& request);
  /// The disk-change dialog: true when a new medium is in, false to stop.
  bool ShowDiskChangeDialog(std::string_view text);

  // ---- Outcome ----

  [[nodiscard]] int ResultLineCount() const { return resultLines_; }
  /// True when a log write failed during the run (the front end was told).
  [[nodiscard]] bool LogWriteFailed() const { return logWriteFailed_; }

 private:
  void Work();
  void Tick();
  [[nodiscard]] std::string ElapsedText() const;
  void LogAutomaticAnswer(std::string_view caption, std::string_view answer);

  std::deque<std::string> jobs_;
  RunOptions options_;
  RunView& view_;
  JobBody body_;

  RunLog log_;
  std::string logPath_;
  platform::Win32Error openError_ = platform::kErrorSuccess;
  bool logWriteFailed_ = false;

  std::atomic<bool> abortRequested_{false};
  std::atomic<std::uint32_t> startTick_{0};  // 0: the clock has not ticked yet
  int frame_ = 0;
  int resultLines_ = 0;

  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable finishedChanged_;
  bool finished_ = false;
};

}  // namespace vexa::backup
