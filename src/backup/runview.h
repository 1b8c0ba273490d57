// The front end of a backup run: what the run shows and asks while it works.
//
// One interface for every front end (console, Qt progress dialog, tests). The run
// (BackupRun) calls it; the backup engine never calls a RunView directly but goes
// through BackupRun's services, which forward here and also write the log lines that
// belong to the exchange (for example an answer given automatically).
//
// Threads (see also backuprun.h):
// - the run's worker thread calls SetCurrentJob, SetCurrentPath, AppendResultLine,
//   ErrorLogged, ShowMessageBox, ShowDiskChangeDialog and ReportLogFailure;
// - the display thread (the one that calls BackupRun::Start and Tick: a GUI thread, or
//   the console's main thread) calls SetElapsedTime, ShowAbortPending, RunFinished and
//   WaitForQuit.
// Worker calls may come at any time between Start and RunFinished, concurrently with
// display calls. A view whose widgets belong to the display thread hands worker calls
// over to it; ShowMessageBox and ShowDiskChangeDialog block the worker until answered,
// so the display thread must go on serving its event loop meanwhile. Every call returns
// when the text is shown or the question answered. RunFinished comes after the worker's
// last call.
#pragma once

#include <string>
#include <string_view>

namespace vexa::backup {

enum class MessageIcon { None, Error, Warning, Information };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Cancel, Yes, No };

/// What a message box asks, so that a front end without a user can answer it
/// sensibly: nobody present must neither hang the run nor turn a failure into success.
enum class MessagePurpose {
  Notice,             // a message to acknowledge (errors, information): OK
  FullBackupDelete,   // "A new full backup will be written on path ...": Yes starts a new tree
  FullBackupProceed,  // "... was not deleted, Do you want proceed anyway ?"
  TakeOver,           // another machine's stale lock record: Yes takes the tree over
};

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  MessageIcon icon = MessageIcon::None;
  MessageButtons buttons = MessageButtons::Ok;
  MessagePurpose purpose = MessagePurpose::Notice;
};

/// The button name of an answer as the log and the console show it ("Ok", "Abort", "Yes", "No").
[[nodiscard]] std::string_view AnswerName(MessageAnswer answer);

/// An answer, and whether the front end gave it by itself because nobody could be asked.
struct Reply {
  MessageAnswer answer = MessageAnswer::Ok;
  bool automatic = false;
};

/// What the display shows once the user asked to abort, until the run has finished.
inline constexpr std::string_view kAbortPendingText = "Waiting for Abort Acknowledge ...";

/// How a run ended.
enum class RunEnd {
  Completed,            // every job ran; no error line was logged
  CompletedWithErrors,  // every job ran, but "Error" or "Fatal Error" lines were logged
  Aborted,              // stopped by the user, a disk change that ended in a stop, or a failure
  NoRun,                // the run did not take place (its log could not be opened)
};

/// What a run did, for the front ends and the exit code.
struct RunOutcome {
  RunEnd end = RunEnd::NoRun;
  int archivesWritten = 0;  // lines of the result list: archives created or updated, directories copied
  int errorLines = 0;       // "Error" lines in the log
  int fatalErrors = 0;      // "Fatal Error" lines in the log
  bool logWriteFailed = false;
  std::string logPath;
  std::string summary;  // the two summary lines as written to the log
};

/// The status text of a finished run: "Completed !" or "Aborted !".
[[nodiscard]] std::string_view StatusText(RunEnd end);

/// How the user ended a finished run's display.
enum class QuitChoice {
  Quit,   // the Quit button: OK, or Cancel after an abort
  Close,  // the close box or Escape: always Cancel
};

class RunView {
 public:
  virtual ~RunView() = default;

  /// The text of the job being executed ("Current Job:").
  virtual void SetCurrentJob(std::string_view text) = 0;
  /// The directory being scanned, or a status text such as "Deleting current backup on ...".
  virtual void SetCurrentPath(std::string_view text) = 0;
  /// One line per archive created or updated, or per directory copied.
  virtual void AppendResultLine(std::string_view text) = 0;

  /// A message box owned by the run; blocks the worker until answered.
  virtual Reply ShowMessageBox(const MessageBoxRequest& request) = 0;
  /// The disk-change dialog ("Disk Error", buttons "Ok" and "Abort"): answers Ok when
  /// a new medium is in, Cancel to stop the run.
  virtual Reply ShowDiskChangeDialog(std::string_view text) = 0;

  /// A log write failed: the log lacks lines from here on. Called once per run.
  virtual void ReportLogFailure(std::string_view text) = 0;
  /// An "Error" or "Fatal Error" line was written to the log (without its line end).
  virtual void ErrorLogged(std::string_view line) = 0;

  /// Display thread: the elapsed time "hh:mm:ss", once a second while the run goes on.
  virtual void SetElapsedTime(std::string_view text) = 0;
  /// Display thread: the user asked to abort; show kAbortPendingText as the current path
  /// (and, in a dialog, turn Abort into a disabled "Wait") until the run has finished.
  virtual void ShowAbortPending() = 0;
  /// Display thread: the worker has ended. Show StatusText(outcome.end) and the summary.
  virtual void RunFinished(const RunOutcome& outcome) = 0;
  /// Display thread, after RunFinished, when the display does not close by itself:
  /// waits for the user to end it (BackupRun::Execute only).
  virtual QuitChoice WaitForQuit() = 0;
};

}  // namespace vexa::backup
