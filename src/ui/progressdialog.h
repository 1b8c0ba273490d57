// "VexaBackup Progress Report": what the run is doing, Abort, and Quit at the end.
//
// The dialog lives on the display thread; the front end calls its slots there. It never
// ends by itself: the front end calls Finish once the run is over.
#pragma once

#include <QDialog>
#include <QString>

#include "backup/backuprun.h"
#include "backup/runview.h"

class QLabel;
class QListWidget;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vexa::ui {

class ProgressDialog : public QDialog {
  Q_OBJECT
 public:
  /// `method`: 0 Full, 1 Update, anything else Archive bit; `logPath`: the log Show Log opens.
  ProgressDialog(int method, QString logPath, QWidget* parent = nullptr);

  void SetCurrentJob(const QString& text);
  void SetCurrentPath(const QString& text);
  void AppendResultLine(const QString& text);
  void SetElapsedTime(const QString& text);
  /// Percent done and seconds left; a negative percent shows the bar busy (still counting).
  void SetProgress(int percent, int secondsLeft);
  /// The worker is done: the status, Quit, Show Log.
  void RunFinished(const QString& status);
  /// The run waits for the user to end the display.
  void AwaitQuit();
  /// The run is over: the dialog ends with `result`.
  void Finish(backup::RunResult result);

  [[nodiscard]] QString ShowLogText() const;  // for tests: what Show Log shows

 signals:
  /// The user asked to stop (Abort, or closing the window while the run goes on).
  void AbortRequested();
  /// The user ended the finished run's display.
  void QuitChosen(backup::QuitChoice choice);

 public slots:
  void reject() override;
  void ShowLog();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  enum class State { Running, Stopping, Finished, AwaitingQuit, Done };
  QMenuBar* MakeMenuBar();
  [[nodiscard]] bool RunGoesOn() const;
  void AbortOrQuit();
  void RequestClose();
  void NextFrame();

  QString logPath_;
  State state_ = State::Running;
  bool closeRequested_ = false;
  bool quitPressed_ = false;  // Quit before the run asked for the user's choice
  int frame_ = 0;
  QListWidget* results_;
  QLabel* currentJob_;
  QLabel* currentPath_;
  QLabel* elapsed_;
  QLabel* animation_;
  QProgressBar* progress_;
  QPushButton* abortQuit_;
  QPushButton* showLog_;
  QTimer* animationTimer_;
};

}  // namespace vexa::ui
