/*
 * Puts the options sheet, the run's progress and its questions on screen, and moves view calls
 * from other threads to the thread that display_ lives on. Calls that only show something go
 * through OnDisplay and do not wait, while questions go through Ask and block the caller until the
 * user has answered. Both use the event queue of display_, so a question appears after the lines
 * queued before it. ShowProgress sets progress_ and runProgress_ for the length of its dialog, and
 * the calls that arrive outside that time find null pointers.
 */
#include "ui/qtfrontend.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <future>
#include <optional>

#include "app/optionssheet.h"
#include "app/windowmodule.h"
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

// The view need not end in a zero byte, so its length is passed along; the bytes are read as
// UTF-8.
QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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
  // For "\nfoo\nqt.qpa.xcb: bar" the result is the third line: "foo" is kept in `first`, but the
  // platform's line is returned as soon as it is met.
  std::string first;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its newline; it then ends at the end of the text, and start = end + 1
    // ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.starts_with("qt.qpa")) return line;
    // Blank lines leave `first` empty, so the fallback is the first line that has text.
    if (first.empty()) first = line;
    start = end + 1;
  }
  return first;
}

}  // namespace

// Constructor and destructor are defined here because the unique_ptr member needs the complete
// ToolTipProvider, which the header only declares. The thread that constructs the front end
// becomes the display thread, since display_ is created with it.
QtFrontEnd::QtFrontEnd() = default;
QtFrontEnd::~QtFrontEnd() = default;

bool QtFrontEnd::ShowOptionsSheet(app::OptionsSheet& sheet) {
  // The provider is made before either dialog opens, so the countdown has tooltips as well as the
  // sheet.
  toolTips_ = std::make_unique<ToolTipProvider>(sheet.Settings().EnableToolTips);
  bool started = false;
  bool refused = false;
  // kExit skips the sheet altogether. kInteractive clears the flag, so the sheet opens without an
  // autostart. Any other result leaves the flag set when OptionsSheetDialog receives the sheet.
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
  // Destroying the provider takes its event filter off the application again.
  toolTips_.reset();
  return started;
}

// The display thread drives the run: Start, then Tick from a timer of its event loop
// until the run has finished; Abort asks the run to stop.
backup::RunResult QtFrontEnd::ShowProgress(backup::BackupRun& run) {
  ProgressDialog dialog(run.Options().BackupMethod, QString::fromStdString(run.LogPath()));
  backup::RunProgress counting(run);
  progress_ = &dialog;
  runProgress_ = &counting;
  QTimer clock;
  // The dialog is the context object of these connections: the handlers run on its thread, and the
  // connections end with it.
  QObject::connect(&dialog, &ProgressDialog::AbortRequested, &dialog, [&run] { run.RequestAbort(); });
  QObject::connect(&dialog, &ProgressDialog::QuitChosen, &dialog,
                   [&](backup::QuitChoice choice) { dialog.Finish(run.ResultFor(choice)); });
  QObject::connect(&clock, &QTimer::timeout, &dialog, [&] {
    // Once the worker has ended, what it queued is shown before its end. (Only then: a
    // question shown from here would stop this timer until it is answered.)
    if (run.WaitForWorker(std::chrono::milliseconds(0))) ShowQueued();
    // Tick returns true while the run goes on. Once it returns false the clock is stopped first,
    // so the closing steps below happen only once.
    if (run.Tick()) return;
    clock.stop();
    if (run.DisplayClosesByItself()) {
      dialog.Finish(run.ResultFor(backup::QuitChoice::Quit));
    } else {
      // From here the dialog stays open until QuitChosen reaches the handler above, which calls
      // Finish.
      dialog.AwaitQuit();
    }
  });
  // The run starts only after the pointers and connections are in place, so its first view calls
  // already find a dialog. What the worker queues before exec waits for the event loop.
  run.Start();
  clock.start(backup::BackupRun::kClockPeriod);
  const int code = dialog.exec();
  // Calls still in the queue after this find progress_ null and do nothing.
  runProgress_ = nullptr;
  progress_ = nullptr;
  return code == QDialog::Accepted ? backup::RunResult::Ok : backup::RunResult::Cancel;
}

// In the queued case this returns before `show` has run, so `show` must own its data. The callers
// therefore capture a QString by value instead of the string_view they were given.
void QtFrontEnd::OnDisplay(std::function<void()> show) {
  if (QThread::currentThread() == display_.thread()) {
    show();
  } else {
    QMetaObject::invokeMethod(&display_, std::move(show), Qt::QueuedConnection);
  }
}

void QtFrontEnd::Ask(const std::function<void()>& ask) {
  // runProgress_ is read inside this lambda and so on the display thread, the one that sets and
  // clears it. Without a run there is no clock to pause.
  const auto answer = [this, &ask] {
    if (runProgress_) runProgress_->PauseClock();
    ask();
    if (runProgress_) runProgress_->ResumeClock();
  };
  if (QThread::currentThread() == display_.thread()) {
    answer();
    return;
  }
  // The caller blocks until the promise is set, which keeps the locals captured by reference
  // alive. The display thread must go on delivering events meanwhile; if it waited for the calling
  // thread, neither would continue.
  std::promise<void> answered;
  QMetaObject::invokeMethod(
      &display_,
      [&] {
        answer();
        answered.set_value();
      },
      Qt::QueuedConnection);
  answered.get_future().wait();
}

void QtFrontEnd::ShowQueued() {
  // Delivers only the queued calls addressed to display_ and leaves other objects' events alone. A
  // question queued by Ask counts among them and is shown from inside this call.
  QCoreApplication::sendPostedEvents(&display_, QEvent::MetaCall);
}

void QtFrontEnd::ShowMessage(std::string_view caption, std::string_view text) {
  const QString title = Text(caption);
  const QString message = Text(text);
  Ask([&] { ui::ShowMessageBox(progress_, title, message, QMessageBox::Warning); });
}

void QtFrontEnd::SetCurrentJob(std::string_view text) {
  OnDisplay([this, value = Text(text)] {
    if (progress_) progress_->SetCurrentJob(value);
  });
}

void QtFrontEnd::SetCurrentPath(std::string_view text) {
  OnDisplay([this, value = Text(text)] {
    if (progress_) progress_->SetCurrentPath(value);
  });
}

void QtFrontEnd::AppendResultLine(std::string_view text) {
  OnDisplay([this, value = Text(text)] {
    if (progress_) progress_->AppendResultLine(value);
  });
}

Reply QtFrontEnd::ShowMessageBox(const backup::MessageBoxRequest& request) {
  const bool yesNo = request.buttons == backup::MessageButtons::YesNo;
  QMessageBox::StandardButton pressed = QMessageBox::Ok;
  Ask([&] {
    pressed = ui::ShowMessageBox(progress_, Text(request.caption), Text(request.text), BoxIcon(request.icon),
                                 yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  });
  // A box with only an Ok button answers Ok however it was closed. With Yes and No, everything but
  // Yes counts as No.
  if (!yesNo) return {MessageAnswer::Ok, false};
  return {pressed == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No, false};
}

Reply QtFrontEnd::ShowDiskChangeDialog(std::string_view text) {
  bool ok = false;
  const QString message = Text(text);
  Ask([&] {
    DiskErrorDialog dialog(message, QStringLiteral("Ok"), QStringLiteral("Abort"), progress_);
    ok = dialog.exec() == QDialog::Accepted;
  });
  // Closing the dialog without accepting it gives the same answer as its Abort button.
  return {ok ? MessageAnswer::Ok : MessageAnswer::Cancel, false};
}

void QtFrontEnd::ReportLogFailure(std::string_view text) {
  ShowMessage("Log Error", text);
}

// The dialog's result list and the log show every error line already.
void QtFrontEnd::ErrorLogged(std::string_view /*line*/) {}

void QtFrontEnd::ShowAbortPending() { SetCurrentPath(backup::kAbortPendingText); }

void QtFrontEnd::RunFinished(const backup::RunOutcome& outcome) {
  // This method, SetElapsedTime and WaitForQuit use the dialog directly, not through OnDisplay, so
  // they must be called on the display thread.
  if (progress_) progress_->RunFinished(Text(backup::StatusText(outcome.end)));
}

void QtFrontEnd::SetElapsedTime(std::string_view text) {
  if (!progress_) return;
  progress_->SetElapsedTime(Text(text));
  const backup::ProgressEstimate estimate = runProgress_ ? runProgress_->Estimate() : backup::ProgressEstimate{};
  progress_->SetProgress(estimate.percent, estimate.secondsLeft);
}

// Only a run driven by BackupRun::Execute asks; ShowProgress ends its dialog itself.
backup::QuitChoice QtFrontEnd::WaitForQuit() {
  if (!progress_) return backup::QuitChoice::Quit;
  std::optional<backup::QuitChoice> choice;
  QEventLoop loop;
  QObject::connect(progress_, &ProgressDialog::QuitChosen, &loop, [&](backup::QuitChoice c) {
    choice = c;
    loop.quit();
  });
  progress_->AwaitQuit();
  // AwaitQuit may report a Quit pressed earlier before it returns. The loop's quit() would then
  // have come before exec() and had no effect, so exec() is entered only while no choice has been
  // made.
  if (!choice) loop.exec();
  // A loop that ended without a choice counts as Close.
  return choice.value_or(backup::QuitChoice::Close);
}

bool DisplayAvailable(std::string& reason) {
  if (!app::DisplayNamed(reason)) return false;
  // Qt ends the process when its platform plugin cannot open the display, so try that
  // in a child first.
  platform::ProcessResult outcome;
  const auto error = platform::RunInChild(
      [] {
        int argc = 1;
        // QGuiApplication keeps using argc and argv, so both are locals declared before `probe`
        // and outlive it.
        char name[] = "vexaback";
        char* argv[] = {name, nullptr};
        QGuiApplication probe(argc, argv);
        return 0;
      },
      "", outcome);
  // This covers a child that could not be run; a child that ran but could not open the display
  // shows in its exit code below.
  if (error.Failed()) {
    reason = "the display could not be tried: " + platform::DescribeError(error);
    return false;
  }
  if (outcome.exitCode == 0) return true;
  const std::string why = Complaint(outcome.errors);
  reason = "the display cannot be opened" + (why.empty() ? std::string() : ": " + why);
  return false;
}

// argc is passed by reference because QApplication keeps that reference for its whole life.
int RunQt(const app::StartupInput& input, int& argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setWindowIcon(ProgramIcon());
  QApplication::setDesktopFileName(QStringLiteral("vexaback"));
  // Made after the application and therefore destroyed before it, along with display_ and any
  // tooltip provider.
  QtFrontEnd frontEnd;
  return app::RunStartup(input, frontEnd);
}

}  // namespace vexa::ui
