/*
 * Counts down once a second and ends with the start answer at zero, unless a button, Esc or a
 * close request answers first. Showing the dialog starts the timer, each tick lowers and redraws
 * the remaining seconds, and every answer passes through Finish, which stops the timer before
 * closing.
 */
#include "ui/autostartdialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "ui/controlid.h"
#include "ui/dialogsupport.h"

namespace vexa::ui {

// A negative delay counts as zero, which showEvent treats as an immediate start.
AutostartDialog::AutostartDialog(int delay, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      remaining_(std::max(delay, 0)),
      remainingText_(WithId(new QLabel(this), id::kRemaining)) {
  setWindowTitle(QStringLiteral("VexaBackup"));
  setWindowIcon(ProgramIcon());
  setModal(true);
  auto* start = WithId(new QPushButton(QStringLiteral("&Start"), this), id::kCountdownStart);
  auto* exit = WithId(new QPushButton(QStringLiteral("E&xit"), this), id::kCountdownExit);
  auto* interactive = WithId(new QPushButton(QStringLiteral("&Enter Interactive Mode"), this), id::kInteractive);
  start->setDefault(true);
  connect(start, &QPushButton::clicked, this, [this] { Finish(kStart); });
  connect(exit, &QPushButton::clicked, this, [this] { Finish(kExit); });
  connect(interactive, &QPushButton::clicked, this, [this] { Finish(kInteractive); });

  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Time to Autostart:"), this), 0, 0);
  layout->addWidget(remainingText_, 0, 1);
  layout->addWidget(start, 1, 0);
  layout->addWidget(exit, 1, 1);
  layout->addWidget(interactive, 2, 0, 1, 2);
  AddHelpKey(this, [] { return topic::kCountdown; });
  ShowRemaining();
}

void AutostartDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Another show event neither restarts a running countdown nor begins one after a nonzero result
  // is set.
  if (timer_.isActive() || result() != 0) return;
  if (remaining_ == 0) {
    // Nothing to count down: start as soon as the dialog is up.
    QTimer::singleShot(0, this, [this] { Finish(kStart); });
    return;
  }
  timer_.start(1000, this);
}

void AutostartDialog::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_.timerId()) {
    QDialog::timerEvent(event);
    return;
  }
  // With a delay of 3 the text goes 03, 02, 01, 00, and the dialog finishes on the third tick.
  remaining_ = std::max(remaining_ - 1, 0);
  ShowRemaining();
  if (remaining_ == 0) Finish(kStart);
}

void AutostartDialog::ShowRemaining() {
  // Padded to two digits, so 5 shows as "05 Sec"; longer numbers are not cut.
  remainingText_->setText(QStringLiteral("%1 Sec").arg(remaining_, 2, 10, QLatin1Char('0')));
}

void AutostartDialog::Finish(int result) {
  // Stopped first, so that no later tick can replace the given answer with kStart.
  timer_.stop();
  done(result);
}

// Esc arrives here; the base class would answer Rejected instead of leading to interactive mode.
void AutostartDialog::reject() {
  Finish(kInteractive);
}

void AutostartDialog::closeEvent(QCloseEvent* event) {
  // The dialog has no close box; a window manager that closes it anyway gets Esc's answer.
  event->ignore();
  // The event is ignored because done, called through reject, hides the dialog itself; a hidden
  // dialog gets no second answer.
  if (isVisible()) reject();
}

}  // namespace vexa::ui
