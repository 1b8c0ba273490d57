// The countdown before an unattended run: start now, exit, or use the sheet normally.
#pragma once

#include <QBasicTimer>
#include <QDialog>

class QLabel;

namespace vexa::ui {

class AutostartDialog : public QDialog {
  Q_OBJECT
 public:
  /// The dialog's results.
  enum Result { kStart = 1, kInteractive = 2, kExit = 1041 };

  explicit AutostartDialog(int delay, QWidget* parent = nullptr);
  [[nodiscard]] int Remaining() const { return remaining_; }

 public slots:
  void reject() override;  // Esc: interactive mode

 protected:
  void showEvent(QShowEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowRemaining();
  void Finish(int result);

  int remaining_;
  QBasicTimer timer_;
  QLabel* remainingText_;
};

}  // namespace vexa::ui
