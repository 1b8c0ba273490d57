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

namespace {

constexpr auto kClockPeriod = std::chrono::milliseconds(250);

}  // namespace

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

BackupRun::BackupRun(std::deque<std::string> jobTexts, RunOptions options, RunView& view, JobBody body)
    : jobs_(std::move(jobTexts)), options_(std::move(options)), view_(view), body_(std::move(body)) {
  if (!body_) body_ = RunJobs;
}

BackupRun::~BackupRun() {
  if (worker_.joinable()) worker_.join();
}

Win32Error BackupRun::OpenLog(const std::string& logPath) {
  logPath_ = logPath;
  openError_ = log_.Open(logPath, options_.backupMethod == BackupMethod::Full, platform::GetLocalTime());
  return openError_;
}

std::string BackupRun::OpenErrorText() const {
  return "The file " + logPath_ + " cannot be opened for write\nPlease verify you have sufficient permissions !\n";
}

RunResult BackupRun::Execute(const std::function<void()>& onTick) {
  worker_ = std::thread([this] { Work(); });
  {
    std::unique_lock lock(mutex_);
    while (!finishedChanged_.wait_for(lock, kClockPeriod, [this] { return finished_; })) {
      lock.unlock();
      Tick();
      if (onTick) onTick();
      lock.lock();
    }
  }
  worker_.join();
  if (const Win32Error error = log_.Close(); error != kErrorSuccess && !logWriteFailed_) {
    logWriteFailed_ = true;
    view_.ReportLogFailure("The log file " + logPath_ + " could not be written: " + platform::DescribeError(error));
  }
  const RunResult quitResult = AbortRequested() ? RunResult::Cancel : RunResult::Ok;
  if (options_.closeProgressDialog) return quitResult;
  return view_.WaitForQuit() == QuitChoice::Quit ? quitResult : RunResult::Cancel;
}

void BackupRun::RequestAbort() {
  if (AbortRequested()) return;
  SetAbortRequested();
  view_.SetCurrentPath("Waiting for Abort Acknowledge ...");
}

void BackupRun::Work() {
  std::string rememberedDirectory;
  const bool remembered = platform::GetCurrentDirectory(rememberedDirectory) == kErrorSuccess;
  try {
    body_(*this);
  } catch (const std::exception& failure) {
    // Nothing the body throws may end the process or pass for a completed run.
    AppendLog(std::string("Fatal Error: ") + failure.what() + "\r\n");
    SetAbortRequested();
  }
  char countLine[80];
  std::snprintf(countLine, sizeof countLine, "Number of archives created/updated = %d\r\n", resultLines_);
  const std::string totalLine = "Total elapsed time = " + ElapsedText() + "\r\n";
  AppendLog("\r\n");
  AppendLog(countLine);
  AppendLog(totalLine);
  const std::string summary = countLine + totalLine;
  if (remembered) (void)platform::SetCurrentDirectory(rememberedDirectory);
  const bool aborted = AbortRequested();
  view_.RunFinished(aborted ? "Aborted !" : "Completed !", summary);
  std::lock_guard lock(mutex_);
  finished_ = true;
  finishedChanged_.notify_all();
}

void BackupRun::Tick() {
  if (startTick_.load() == 0) startTick_.store(platform::GetTickCount() | 1);
  ++frame_;
  if (frame_ == 3 || frame_ == 7) view_.SetElapsedTime(ElapsedText());
  if (frame_ > 7) frame_ = 0;
}

std::string BackupRun::ElapsedText() const {
  const std::uint32_t start = startTick_.load();
  return FormatElapsedTime(start == 0 ? 0 : platform::GetTickCount() - start);
}

void BackupRun::SetCurrentJob(std::string_view text) {
  view_.SetCurrentJob(platform::EscapeControlCharacters(text));
}

void BackupRun::SetCurrentPath(std::string_view text) {
  view_.SetCurrentPath(platform::EscapeControlCharacters(text));
}

void BackupRun::AppendResultLine(std::string_view text) {
  ++resultLines_;
  view_.AppendResultLine(platform::EscapeControlCharacters(text));
}

void BackupRun::AppendLog(std::string_view text) {
  // Names in the text may hold line breaks; only the line's own end stays one.
  const bool lineEnd = text.ends_with("\r\n");
  std::string line = platform::EscapeControlCharacters(lineEnd ? text.substr(0, text.size() - 2) : text);
  if (lineEnd) line += "\r\n";
  const Win32Error error = log_.Append(line);
  if (error == kErrorSuccess || logWriteFailed_) return;
  logWriteFailed_ = true;
  view_.ReportLogFailure("The log file " + logPath_ + " could not be written (" + platform::DescribeError(error) +
                         "); lines of this run are missing from it.");
}

MessageAnswer BackupRun::ShowMessageBox(const MessageBoxRequest& request) {
  const Reply reply = view_.ShowMessageBox(request);
  if (reply.automatic) LogAutomaticAnswer(request.caption, AnswerName(reply.answer));
  return reply.answer;
}

bool BackupRun::ShowDiskChangeDialog(std::string_view text) {
  const Reply reply = view_.ShowDiskChangeDialog(text);
  if (reply.automatic) LogAutomaticAnswer("Disk Error", AnswerName(reply.answer));
  return reply.answer == MessageAnswer::Ok;
}

void BackupRun::LogAutomaticAnswer(std::string_view caption, std::string_view answer) {
  AppendLog("Info   : nobody to answer \"" + std::string(caption) + "\", answered " + std::string(answer) + "\r\n");
}

}  // namespace vexa::backup
