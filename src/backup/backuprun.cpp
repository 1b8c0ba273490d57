/*
 * Runs a backup body on a worker thread while the caller's thread drives the display by calling
 * Tick. Start launches Work, which runs the body, writes the closing lines, closes the log and
 * sets finished_ last. Tick polls that flag and, once it is set, calls Finish, which joins the
 * worker and settles how the run ended. Execute wraps this in a blocking loop. OpenLog has to
 * succeed before Start, or no worker is launched.
 */
#include "backup/backuprun.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "backup/jobrunner.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/times.h"

namespace vexa::backup {

using platform::kErrorSuccess;
using platform::Win32Error;

std::string_view AnswerName(MessageAnswer answer) {
  switch (answer) {
    case MessageAnswer::Ok:
      return "Ok";
    case MessageAnswer::Cancel:
      return "Abort";
    case MessageAnswer::Yes:
      return "Yes";
    case MessageAnswer::No:
      return "No";
  }
  return "?";
}

// A run that completed with errors also reads "Completed !".
std::string_view StatusText(RunEnd end) {
  return end == RunEnd::Aborted ? "Aborted !" : "Completed !";
}

BackupRun::BackupRun(std::deque<std::string> jobTexts, RunOptions options, RunView& view, JobBody body, TickClock clock)
    : jobs_(std::move(jobTexts)),
      options_(std::move(options)),
      view_(view),
      body_(std::move(body)),
      clock_(std::move(clock)) {
  // Tests the members, not the parameters, which have been moved from by now.
  if (!body_) body_ = [](BackupRun& run) { RunJobs(run); };
  if (!clock_) clock_ = platform::GetTickCount;
}

BackupRun::~BackupRun() {
  // Destroying a joinable std::thread ends the process. No abort is requested here, so this waits
  // until the body returns.
  if (worker_.joinable()) worker_.join();
}

Win32Error BackupRun::OpenLog(const std::string& logPath) {
  // Kept before the attempt so that OpenErrorText can name the file when opening fails.
  outcome_.logPath = logPath;
  return log_.Open(logPath, options_.Method(), platform::GetLocalTime());
}

std::string BackupRun::OpenErrorText() const {
  return "The file " + outcome_.logPath +
         " cannot be opened for write\nPlease verify you have sufficient permissions !\n";
}

void BackupRun::Start() {
  if (!log_.IsOpen()) {
    finished_ = true;  // no log, no run: Tick reports it at once
    return;
  }
  worker_ = std::thread([this] { Work(); });
}

bool BackupRun::Tick() {
  if (finishReported_) return false;
  // A zero timeout only asks whether the worker is done, so Tick does not block on a running body.
  if (WaitForWorker(std::chrono::milliseconds(0))) {
    Finish();
    return false;
  }
  // 0 stands for "not started", and setting the lowest bit keeps a clock reading of 0 from being
  // taken for it.
  if (startTick_.load() == 0) startTick_.store(clock_() | 1);
  ++frame_;
  // The counter goes back to 0 at 8, so showing the time at 3 and 7 refreshes it on every fourth
  // tick.
  if (frame_ == 3 || frame_ == 7) view_.SetElapsedTime(ElapsedText());
  if (frame_ > 7) frame_ = 0;
  return true;
}

bool BackupRun::WaitForWorker(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is checked under the lock before waiting, so a worker that finished earlier is
  // noticed at once.
  return finishedChanged_.wait_for(lock, timeout, [this] { return finished_; });
}

// Does not stop the thread or wait for it. A repeated request, or one after the finish was
// reported, does nothing, so the view is told once.
void BackupRun::RequestAbort() {
  if (finishReported_ || AbortRequested()) return;
  SetAbortRequested();
  view_.ShowAbortPending();
}

// Errors alone do not spoil the result: CompletedWithErrors with Quit still gives Ok.
RunResult BackupRun::ResultFor(QuitChoice choice) const {
  return choice == QuitChoice::Quit && outcome_.end != RunEnd::Aborted && outcome_.end != RunEnd::NoRun
             ? RunResult::Ok
             : RunResult::Cancel;
}

RunResult BackupRun::Execute(const std::function<void()>& onTick) {
  Start();
  for (;;) {
    (void)WaitForWorker(kClockPeriod);
    if (!Tick()) break;
    if (onTick) onTick();
  }
  // Valid only after the loop, because Finish sets the outcome that both calls read.
  if (DisplayClosesByItself()) return ResultFor(QuitChoice::Quit);
  return ResultFor(view_.WaitForQuit());
}

bool BackupRun::DisplayClosesByItself() const {
  return outcome_.end == RunEnd::NoRun || options_.CloseProgressDialog;
}

void BackupRun::Work() {
  try {
    body_(*this);
  } catch (const std::exception& failure) {
    // Nothing the body throws may end the process or pass for a completed run.
    AppendLog(std::string("Fatal Error: ") + failure.what() + "\r\n");
    // Makes Finish report the run as Aborted.
    SetAbortRequested();
  }
  char countLine[80];
  std::snprintf(countLine, sizeof countLine, "Number of archives created/updated = %d\r\n", outcome_.archivesWritten);
  const std::string totalLine = "Total elapsed time = " + ElapsedText() + "\r\n";
  AppendLog("\r\n");
  AppendLog(countLine);
  AppendLog(totalLine);
  outcome_.summary = countLine + totalLine;
  // The closed log can take no more lines, so this failure goes to the view.
  if (const Win32Error error = log_.Close(); error.Failed()) ReportLogWriteFailure(error, "");
  std::lock_guard lock(mutex_);
  // Set last and under the mutex: after this the other thread may go on to Finish, so the log and
  // the summary must be complete.
  finished_ = true;
  finishedChanged_.notify_all();
}

void BackupRun::Finish() {
  if (worker_.joinable()) {
    // Joining comes before outcome_ is read, since the worker fills its counters without a lock.
    worker_.join();
    // An abort outranks errors, however many were counted.
    if (AbortRequested()) {
      outcome_.end = RunEnd::Aborted;
    } else {
      const bool errors = outcome_.errorLines > 0 || outcome_.fatalErrors > 0;
      outcome_.end = errors ? RunEnd::CompletedWithErrors : RunEnd::Completed;
    }
  }
  finishReported_ = true;
  if (outcome_.end != RunEnd::NoRun) view_.RunFinished(outcome_);
}

std::string BackupRun::ElapsedText() const {
  // Both threads use the start tick: Tick sets it and Work reads it for the total. A body that
  // ends before the first tick is logged with no elapsed time.
  const std::uint32_t start = startTick_.load();
  return FormatElapsedTime(start == 0 ? 0 : clock_() - start);
}

void BackupRun::SetCurrentJob(std::string_view text) {
  view_.SetCurrentJob(platform::EscapeControlCharacters(text));
}

void BackupRun::SetCurrentPath(std::string_view text) {
  view_.SetCurrentPath(platform::EscapeControlCharacters(text));
}

void BackupRun::EnterDirectory(std::string_view path) {
  ++directoriesEntered_;
  SetCurrentPath(path);
}

void BackupRun::AppendResultLine(std::string_view text) {
  // This count becomes the "Number of archives" line, so call this once for each archive written.
  ++outcome_.archivesWritten;
  view_.AppendResultLine(platform::EscapeControlCharacters(text));
}

void BackupRun::AppendLog(std::string_view text) {
  // Names in the text may hold line breaks; only the line's own end stays one.
  const bool lineEnd = text.ends_with("\r\n");
  std::string line = platform::EscapeControlCharacters(lineEnd ? text.substr(0, text.size() - 2) : text);
  // The counts decide between Completed and CompletedWithErrors in Finish. The view hears of the
  // error before the line is written, so it is shown even when the log fails.
  if (const LogLineKind kind = ClassifyLogText(line); kind != LogLineKind::Other) {
    ++(kind == LogLineKind::FatalError ? outcome_.fatalErrors : outcome_.errorLines);
    view_.ErrorLogged(line.substr(line.find_first_not_of("\r\n")));
  }
  if (lineEnd) line += "\r\n";
  if (const Win32Error error = log_.Append(line); error.Failed()) {
    ReportLogWriteFailure(error, "; lines of this run are missing from it");
  }
}

void BackupRun::ReportLogWriteFailure(Win32Error error, std::string_view what) {
  // One report per run: later lines are still tried, but their failures stay silent.
  if (outcome_.logWriteFailed) return;
  outcome_.logWriteFailed = true;
  view_.ReportLogFailure("The log file " + outcome_.logPath + " could not be written (" +
                         platform::DescribeError(error) + ")" + std::string(what) + ".");
}

MessageAnswer BackupRun::ShowMessageBox(const MessageBoxRequest& request) {
  const Reply reply = view_.ShowMessageBox(request);
  // Answers given without a user are logged, so the log shows why the run went on or stopped.
  if (reply.automatic) LogAutomaticAnswer(request.caption, AnswerName(reply.answer));
  return reply.answer;
}

bool BackupRun::ShowDiskChangeDialog(std::string_view text) {
  const Reply reply = view_.ShowDiskChangeDialog(text);
  if (reply.automatic) LogAutomaticAnswer("Disk Error", AnswerName(reply.answer));
  // Every answer other than Ok counts as a refusal.
  return reply.answer == MessageAnswer::Ok;
}

void BackupRun::LogAutomaticAnswer(std::string_view caption, std::string_view answer) {
  AppendLog("Info   : nobody to answer \"" + std::string(caption) + "\", answered " + std::string(answer) + "\r\n");
}

}  // namespace vexa::backup
