// The Qt front end: the options sheet, the countdown and the progress dialog.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/frontend.h"
#include "app/startup.h"
#include "backup/runprogress.h"
#include "backup/runview.h"

namespace vexa::ui {

class ProgressDialog;
class ToolTipProvider;

class QtFrontEnd final : public app::FrontEnd, public backup::RunView {
 public:
  QtFrontEnd();
  ~QtFrontEnd() override;

  // app::FrontEnd
  bool ShowOptionsSheet(app::OptionsSheet& sheet) override;
  backup::RunView& View() override { return *this; }
  backup::RunResult ShowProgress(backup::BackupRun& run) override;
  void ShowMessage(std::string_view caption, std::string_view text) override;

  // backup::RunView: called by the run's threads, shown on the display thread. Worker
  // calls are queued to it in order; a question waits for its answer.
  void SetCurrentJob(std::string_view text) override;
  void SetCurrentPath(std::string_view text) override;
  void AppendResultLine(std::string_view text) override;
  backup::Reply ShowMessageBox(const backup::MessageBoxRequest& request) override;
  backup::Reply ShowDiskChangeDialog(std::string_view text) override;
  void ReportLogFailure(std::string_view text) override;
  void ErrorLogged(std::string_view line) override;
  void RunFinished(const backup::RunOutcome& outcome) override;
  void SetElapsedTime(std::string_view text) override;
  void ShowAbortPending() override;
  backup::QuitChoice WaitForQuit() override;

 private:
  /// Runs `show` on the display thread: at once there, else queued behind the earlier ones.
  void OnDisplay(std::function<void()> show);
  /// Runs `ask` on the display thread and returns when it has; the run's pace leaves the
  /// time out.
  void Ask(const std::function<void()>& ask);
  /// Shows what the worker queued so far.
  void ShowQueued();

  std::unique_ptr<ToolTipProvider> toolTips_;
  ProgressDialog* progress_ = nullptr;
  backup::RunProgress* runProgress_ = nullptr;  // while a run is shown
  QObject display_;                             // lives on the display thread
};

/// True when a display is there and Qt can open it; otherwise `reason` says why not.
[[nodiscard]] bool DisplayAvailable(std::string& reason);

/// Runs the program with the Qt front end; returns the exit code.
[[nodiscard]] int RunQt(const app::StartupInput& input, int& argc, char** argv);

}  // namespace vexa::ui
