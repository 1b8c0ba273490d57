#include "ui/qtfrontend.h"

#include <QApplication>
#include <QGuiApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "app/optionssheet.h"
#include "backup/backuprun.h"
#include "platform/childprocess.h"
#include "platform/process.h"
#include "ui/autostartdialog.h"
#include "ui/dialogsupport.h"
#include "ui/diskerrordialog.h"
#include "ui/optionssheetdialog.h"
#include "ui/progressdialog.h"
#include "ui/tooltipprovider.h"

namespace vexa::ui {

using backup::MessageAnswer;
using backup::Reply;

namespace {

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Runs `show` on the display thread and returns when it is done.
template <typename F>
void OnDisplay(F&& show) {
  if (QThread::currentThread() == qApp->thread()) {
    show();
  } else {
    QMetaObject::invokeMethod(qApp, std::forward<F>(show), Qt::BlockingQueuedConnection);
  }
}

QMessageBox::Icon BoxIcon(backup::MessageIcon icon) {
  switch (icon) {
    case backup::MessageIcon::Error:
      return QMessageBox::Critical;
    case backup::MessageIcon::Warning:
      return QMessageBox::Warning;
    case backup::MessageIcon::Information:
      return QMessageBox::Information;
    case backup::MessageIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

// The line of Qt's complaint that names the platform's problem, else its first line.
std::string Complaint(const std::string& text) {
  std::string first;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.starts_with("qt.qpa")) return line;
    if (first.empty()) first = line;
    start = end + 1;
  }
  return first;
}

}  // namespace

QtFrontEnd::QtFrontEnd() = default;
QtFrontEnd::~QtFrontEnd() = default;

bool QtFrontEnd::ShowOptionsSheet(app::OptionsSheet& sheet) {
  toolTips_ = std::make_unique<ToolTipProvider>(sheet.Settings().EnableToolTips);
  bool started = false;
  bool refused = false;
  if (sheet.autostart) {
    AutostartDialog countdown(sheet.autostartDelay);
    switch (countdown.exec()) {
      case AutostartDialog::kExit:
        refused = true;
        break;
      case AutostartDialog::kInteractive:
        sheet.autostart = false;
        break;
      default:
        break;
    }
  }
  if (!refused) {
    OptionsSheetDialog dialog(sheet);
    started = dialog.exec() == OptionsSheetDialog::kStarted;
  }
  toolTips_.reset();
  return started;
}

backup::RunResult QtFrontEnd::ShowProgress(backup::BackupRun& run) {
  ProgressDialog dialog(static_cast<int>(run.Options().backupMethod), QString::fromStdString(run.LogPath()));
  progress_ = &dialog;
  backup::RunProgress counting(run.Jobs(), run.Options());
  runProgress_ = &counting;
  quitChoice_.reset();
  std::atomic<bool> abortPending{false};
  QObject::connect(&dialog, &ProgressDialog::AbortRequested, [&abortPending] { abortPending = true; });
  QObject::connect(&dialog, &ProgressDialog::QuitChosen, [this](backup::QuitChoice choice) {
    std::lock_guard lock(mutex_);
    quitChoice_ = choice;
    quitChosen_.notify_all();
  });
  backup::RunResult result = backup::RunResult::Cancel;
  // The run's clock and its wait for the end run beside the dialog's event loop.
  std::thread runner([&] {
    result = run.Execute([&] {
      if (abortPending.exchange(false)) run.RequestAbort();
    });
    QMetaObject::invokeMethod(&dialog, [&dialog, &result] { dialog.Finish(result); }, Qt::QueuedConnection);
  });
  dialog.exec();
  runner.join();
  runProgress_ = nullptr;
  progress_ = nullptr;
  return result;
}

void QtFrontEnd::ShowMessage(std::string_view caption, std::string_view text) {
  const QString title = Text(caption);
  const QString message = Text(text);
  OnDisplay([&] { ui::ShowMessageBox(progress_, title, message, QMessageBox::Warning); });
}

void QtFrontEnd::SetCurrentJob(std::string_view text) {
  const QString value = Text(text);
  OnDisplay([&] {
    if (progress_) progress_->SetCurrentJob(value);
  });
}

void QtFrontEnd::SetCurrentPath(std::string_view text) {
  if (runProgress_) runProgress_->NoteCurrentPath(text);
  const QString value = Text(text);
  OnDisplay([&] {
    if (progress_) progress_->SetCurrentPath(value);
  });
}

void QtFrontEnd::AppendResultLine(std::string_view text) {
  const QString value = Text(text);
  OnDisplay([&] {
    if (progress_) progress_->AppendResultLine(value);
  });
}

Reply QtFrontEnd::ShowMessageBox(const backup::MessageBoxRequest& request) {
  const bool yesNo = request.buttons == backup::MessageButtons::YesNo;
  QMessageBox::StandardButton pressed = QMessageBox::Ok;
  OnDisplay([&] {
    pressed = ui::ShowMessageBox(progress_, Text(request.caption), Text(request.text), BoxIcon(request.icon),
                                 yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  });
  if (!yesNo) return {MessageAnswer::Ok, false};
  return {pressed == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No, false};
}

Reply QtFrontEnd::ShowDiskChangeDialog(std::string_view text) {
  bool ok = false;
  const QString message = Text(text);
  OnDisplay([&] {
    DiskErrorDialog dialog(message, QStringLiteral("Ok"), QStringLiteral("Abort"), progress_);
    ok = dialog.exec() == QDialog::Accepted;
  });
  return {ok ? MessageAnswer::Ok : MessageAnswer::Cancel, false};
}

void QtFrontEnd::ReportLogFailure(std::string_view text) {
  ShowMessage("Log Error", text);
}

// The dialog's result list and the log show every error line already.
void QtFrontEnd::ErrorLogged(std::string_view /*line*/) {}

void QtFrontEnd::ShowAbortPending() { SetCurrentPath(backup::kAbortPendingText); }

void QtFrontEnd::RunFinished(const backup::RunOutcome& outcome) {
  const QString value = Text(backup::StatusText(outcome.end));
  OnDisplay([&] {
    if (progress_) progress_->RunFinished(value);
  });
}

void QtFrontEnd::SetElapsedTime(std::string_view text) {
  const QString value = Text(text);
  const backup::ProgressEstimate estimate = runProgress_ ? runProgress_->Estimate() : backup::ProgressEstimate{};
  OnDisplay([&] {
    if (!progress_) return;
    progress_->SetElapsedTime(value);
    progress_->SetProgress(estimate.percent, estimate.secondsLeft);
  });
}

backup::QuitChoice QtFrontEnd::WaitForQuit() {
  OnDisplay([&] {
    if (progress_) progress_->AwaitQuit();
  });
  std::unique_lock lock(mutex_);
  quitChosen_.wait(lock, [this] { return quitChoice_.has_value(); });
  return *quitChoice_;
}

bool DisplayAvailable(std::string& reason) {
  if (platform::GetEnvironmentVariable("DISPLAY").empty() &&
      platform::GetEnvironmentVariable("WAYLAND_DISPLAY").empty()) {
    reason = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    return false;
  }
  // Qt ends the process when its platform plugin cannot open the display, so try that
  // in a child first.
  platform::ProcessResult outcome;
  const auto error = platform::RunInChild(
      [] {
        int argc = 1;
        char name[] = "vexaback";
        char* argv[] = {name, nullptr};
        QGuiApplication probe(argc, argv);
        return 0;
      },
      "", outcome);
  if (error != platform::kErrorSuccess) {
    reason = "the display could not be tried: " + platform::DescribeError(error);
    return false;
  }
  if (outcome.exitCode == 0) return true;
  const std::string why = Complaint(outcome.errors);
  reason = "the display cannot be opened" + (why.empty() ? std::string() : ": " + why);
  return false;
}

int RunQt(const app::StartupInput& input, int& argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setWindowIcon(ProgramIcon());
  QApplication::setDesktopFileName(QStringLiteral("vexaback"));
  QtFrontEnd frontEnd;
  return app::RunStartup(input, frontEnd);
}

}  // namespace vexa::ui
