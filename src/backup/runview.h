// The front end of a backup run: what the run shows and asks while it works.
//
// One interface for every front end (console, Qt progress dialog, tests). The run
// (BackupRun) calls it; the backup engine never calls a RunView directly but goes
// through BackupRun's services, which forward here and also write the log lines that
// belong to the exchange (for example an answer given automatically).
//
// Threads: every call comes from the run's worker thread, except SetElapsedTime and
// WaitForQuit, which come from the thread that shows the run (BackupRun::Execute).
// Each call returns when the text is shown or the question answered.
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
  FullBackupDelete,   // "All backup files on path ... will be deleted !": Yes deletes
  FullBackupProceed,  // "... was not deleted, Do you want proceed anyway ?"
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

  /// The worker is done: `status` is "Completed !" or "Aborted !", `summary` the two
  /// summary lines as written to the log.
  virtual void RunFinished(std::string_view status, std::string_view summary) = 0;

  /// Display thread: the elapsed time "hh:mm:ss", once a second while the run goes on.
  virtual void SetElapsedTime(std::string_view text) = 0;
  /// Display thread, after RunFinished, when the display does not close by itself:
  /// waits for the user to end it.
  virtual QuitChoice WaitForQuit() = 0;
};

}  // namespace vexa::backup
