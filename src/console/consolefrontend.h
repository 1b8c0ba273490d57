// The console front end: countdown, job choice, progress lines and questions on a
// terminal; sensible automatic answers when nobody is there to ask.
#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/frontend.h"
#include "app/startup.h"
#include "backup/runprogress.h"
#include "backup/runview.h"

namespace vexa::console {

struct ConsoleOptions {
  /// Answer the full backup's deletion question with Yes when nobody can be asked.
  bool yes = false;
};

/// What the countdown ended with.
enum class CountdownResult { Start, Exit, Interactive };

class ConsoleFrontEnd final : public app::FrontEnd, public backup::RunView {
 public:
  /// `terminal`: someone can answer on standard input (by default: it is a terminal).
  explicit ConsoleFrontEnd(ConsoleOptions options, std::FILE* out = stdout, std::FILE* err = stderr,
                           std::optional<bool> terminal = std::nullopt);

  // app::FrontEnd
  bool ShowOptionsSheet(app::OptionsSheet& sheet) override;
  backup::RunView& View() override { return *this; }
  backup::RunResult ShowProgress(backup::BackupRun& run) override;
  void ShowMessage(std::string_view caption, std::string_view text) override;

  // backup::RunView
  void SetCurrentJob(std::string_view text) override;
  void SetCurrentPath(std::string_view text) override;
  void AppendResultLine(std::string_view text) override;
  backup::Reply ShowMessageBox(const backup::MessageBoxRequest& request) override;
  backup::Reply ShowDiskChangeDialog(std::string_view text) override;
  void ReportLogFailure(std::string_view text) override;
  void ErrorLogged(std::string_view line) override;
  void SetElapsedTime(std::string_view text) override;
  void ShowAbortPending() override;
  void RunFinished(const backup::RunOutcome& outcome) override;
  backup::QuitChoice WaitForQuit() override;

  /// "%2.2d Sec" once a second from `delay` down to 0; keys S, X and E (or Esc) on a
  /// terminal. A delay of 0 starts at once.
  CountdownResult Countdown(int delay);

 private:
  bool ChooseJobs(app::OptionsSheet& sheet);
  bool Start(app::OptionsSheet& sheet);
  void Line(std::string_view text);
  void Prompt(std::string_view text);
  void EndPrompt();
  void ClearStatusLine();
  void DrawStatusLine();
  std::optional<bool> AskYesNo(std::string_view prompt);

  ConsoleOptions options_;
  std::FILE* out_;
  std::FILE* err_;
  bool interactiveInput_;
  bool statusLine_;
  bool inputEnded_ = false;
  bool unattendedRun_ = false;  // error lines of the run go to standard error too
  std::mutex mutex_;  // the worker and the display thread both write
  std::string currentPath_;
  backup::RunProgress* runProgress_ = nullptr;  // while a run is shown
  std::string elapsed_ = "00:00:00";
  std::string method_;  // the run's method, "Full Backup" ...
  bool statusShown_ = false;
  bool prompting_ = false;
};

/// Runs the program with the console front end; returns the exit code.
[[nodiscard]] int RunConsole(const app::StartupInput& input, const ConsoleOptions& options);

}  // namespace vexa::console
