/*
 * Shows a backup run as it goes: job, path, result lines, elapsed time, a progress bar and a small
 * animation, all fed through the setters. state_ decides what the button and a close request mean.
 * An abort turns Running into Stopping, RunFinished() brings Finished, AwaitQuit() opens the wait
 * for the user's choice, and Finish() sets Done and ends the dialog. A Quit click or close request
 * that comes before the wait is kept in a flag and answered once AwaitQuit() runs. Until Done,
 * closing the window is only a request.
 */
#include "ui/progressdialog.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "ui/controlid.h"
#include "ui/dialogsupport.h"

namespace vexa::ui {

namespace {

// Both the number of dots and the length of the cycle: at 250 ms a frame the lit dot goes round in
// two seconds.
constexpr int kFrames = 8;

// Frame f of the animation: eight dots on a ring, the f-th one lit.
QPixmap AnimationFrame(int frame) {
  constexpr int kSize = 32;
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < kFrames; ++i) {
    // Sine for x and minus cosine for y put dot 0 at the top and run clockwise, as y grows
    // downwards: dot 0 lies at (16, 5), dot 2 at (27, 16). The ring's 11 plus the lit dot's radius
    // of 4 stays inside the half size of 16.
    const double angle = 2 * M_PI * i / kFrames;
    const QPointF centre(kSize / 2.0 + 11 * std::sin(angle), kSize / 2.0 - 11 * std::cos(angle));
    painter.setBrush(i == frame ? QColor(0x2f, 0x6d, 0xb5) : QColor(0xc8, 0xd4, 0xe3));
    painter.drawEllipse(centre, i == frame ? 4.0 : 3.0, i == frame ? 4.0 : 3.0);
  }
  return pixmap;
}

// Values other than 0 and 1 all get the differential caption.
QString MethodCaption(int method) {
  if (method == 0) return QStringLiteral(" - Full Backup");
  if (method == 1) return QStringLiteral(" - Incremental Backup");
  return QStringLiteral(" - Differential Backup");
}

// 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds: "01:02:05". The width of 2 is a
// minimum, so 360000 seconds show as "100:00:00" and the hours do not wrap.
QString TimeText(int seconds) {
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

ProgressDialog::ProgressDialog(int method, QString logPath, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      logPath_(std::move(logPath)),
      results_(WithId(new QListWidget(this), id::kResultList)),
      currentJob_(WithId(new QLabel(QStringLiteral("?"), this), id::kCurrentJob)),
      currentPath_(WithId(new QLabel(QStringLiteral("?"), this), id::kCurrentPath)),
      elapsed_(WithId(new QLabel(QStringLiteral("00:00:00"), this), id::kElapsed)),
      animation_(WithId(new QLabel(this), id::kAnimation)),
      progress_(WithId(new QProgressBar(this), id::kProgressBar)),
      abortQuit_(WithId(new QPushButton(QStringLiteral("&Abort"), this), id::kAbortQuit)),
      showLog_(WithId(new QPushButton(QStringLiteral("Show &Log"), this), id::kShowLog)),
      animationTimer_(new QTimer(this)) {
  setWindowTitle(QStringLiteral("VexaBackup Progress Report") + MethodCaption(method));
  setWindowIcon(ProgramIcon());
  auto* listLabel = new QLabel(QStringLiteral("Updated/Created &List:"), this);
  listLabel->setBuddy(results_);
  // A QLabel detects rich text by default; a folder name that looks like a tag would be rendered
  // instead of shown.
  currentPath_->setTextFormat(Qt::PlainText);
  currentJob_->setTextFormat(Qt::PlainText);
  currentPath_->setMinimumWidth(360);
  // With Ignored the layout disregards the text's own width, so a long path does not widen the
  // window. The minimum width set above still holds.
  currentPath_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  progress_->setRange(0, 0);  // busy until the source trees are counted
  progress_->setTextVisible(true);
  // Stays hidden until RunFinished(), which shows it only if there is a log path.
  showLog_->setVisible(false);
  animation_->setPixmap(AnimationFrame(0));
  animation_->setFixedSize(32, 32);

  auto* status = new QGridLayout;
  status->addWidget(new QLabel(QStringLiteral("Current Job:"), this), 0, 0);
  status->addWidget(currentJob_, 0, 1);
  status->addWidget(new QLabel(QStringLiteral("Current Path:"), this), 1, 0);
  status->addWidget(currentPath_, 1, 1);
  status->addWidget(new QLabel(QStringLiteral("Elapsed time:"), this), 2, 0);
  status->addWidget(elapsed_, 2, 1);
  status->setColumnStretch(1, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(animation_);
  bottom->addWidget(progress_, 1);
  bottom->addWidget(showLog_);
  bottom->addWidget(abortQuit_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(listLabel);
  layout->addWidget(results_, 1);
  layout->addLayout(status);
  layout->addLayout(bottom);
  resize(600, 400);

  connect(abortQuit_, &QPushButton::clicked, this, &ProgressDialog::AbortOrQuit);
  connect(showLog_, &QPushButton::clicked, this, &ProgressDialog::ShowLog);
  connect(animationTimer_, &QTimer::timeout, this, &ProgressDialog::NextFrame);
  animationTimer_->start(250);
  AddHelpKey(this, [] { return topic::kProgress; });
}

void ProgressDialog::NextFrame() {
  frame_ = (frame_ + 1) % kFrames;
  animation_->setPixmap(AnimationFrame(frame_));
}

void ProgressDialog::SetCurrentJob(const QString& text) {
  currentJob_->setText(text);
}

void ProgressDialog::SetCurrentPath(const QString& text) {
  currentPath_->setText(text);
}

void ProgressDialog::AppendResultLine(const QString& text) {
  results_->addItem(text);
  // The newest line becomes the current row, so the list follows the run and a row the user picked
  // loses the selection at the next line.
  results_->setCurrentRow(results_->count() - 1);
  results_->scrollToBottom();
}

void ProgressDialog::SetElapsedTime(const QString& text) {
  elapsed_->setText(text);
}

// A negative percent means no figure is known yet: the range 0 to 0 makes the bar show its busy
// state. A negative secondsLeft only leaves out the time. So (42, 90) shows "42% - 00:01:30 left"
// and (42, -1) shows "42%".
void ProgressDialog::SetProgress(int percent, int secondsLeft) {
  if (percent < 0) {
    progress_->setRange(0, 0);
    return;
  }
  progress_->setRange(0, 100);
  progress_->setValue(percent);
  progress_->setFormat(secondsLeft >= 0 ? QStringLiteral("%p% - %1 left").arg(TimeText(secondsLeft))
                                        : QStringLiteral("%p%"));
}

void ProgressDialog::RunFinished(const QString& status) {
  animationTimer_->stop();
  currentPath_->setText(status);
  // Only the two states of a run in progress move on; a dialog already waiting for the choice or
  // done keeps its state.
  if (state_ == State::Running || state_ == State::Stopping) state_ = State::Finished;
  abortQuit_->setText(QStringLiteral("&Quit"));
  abortQuit_->setEnabled(true);
  // A maximum of 0 is still the busy state, which would keep moving after the run has ended.
  if (progress_->maximum() == 0) progress_->setRange(0, 100);
  // The bar is filled only for a status that begins with "Completed"; after other endings it is
  // not set to 100. Rewording the status texts must keep this prefix.
  if (status.startsWith(QLatin1String("Completed"))) {
    progress_->setValue(100);
    progress_->setFormat(QStringLiteral("%p%"));
  }
  showLog_->setVisible(!logPath_.isEmpty());
}

void ProgressDialog::AwaitQuit() {
  state_ = State::AwaitingQuit;
  // The user may have answered before anyone waited: a close during the run, or a Quit click after
  // RunFinished(). The choice is then sent at once, and Close wins if both flags are set.
  if (closeRequested_ || quitPressed_) {
    // The state changes before the signal goes out, so a slot that calls back into the dialog
    // cannot send a second choice.
    state_ = State::Finished;
    emit QuitChosen(closeRequested_ ? backup::QuitChoice::Close : backup::QuitChoice::Quit);
  }
}

void ProgressDialog::Finish(backup::RunResult result) {
  // Set before done(), so that closeEvent() lets a close through from here on.
  state_ = State::Done;
  done(result == backup::RunResult::Ok ? QDialog::Accepted : QDialog::Rejected);
}

void ProgressDialog::AbortOrQuit() {
  switch (state_) {
    // Leaving Running and disabling the button make the request go out once. The button stays at
    // "Wait" until RunFinished() relabels and enables it.
    case State::Running:
      state_ = State::Stopping;
      abortQuit_->setText(QStringLiteral("Wait"));
      abortQuit_->setEnabled(false);
      emit AbortRequested();
      break;
    case State::AwaitingQuit:
      state_ = State::Finished;
      emit QuitChosen(backup::QuitChoice::Quit);
      break;
    // The run is over but the wait has not begun, so the click is kept for AwaitQuit().
    case State::Finished:
      quitPressed_ = true;
      break;
    default:
      break;
  }
}

void ProgressDialog::RequestClose() {
  // Closing while the worker runs asks it to stop; the window closes when it has.
  if (state_ == State::Running) AbortOrQuit();
  // Set in each state, so a close during Running or Stopping is later answered with
  // QuitChoice::Close.
  closeRequested_ = true;
  if (state_ == State::AwaitingQuit) {
    state_ = State::Finished;
    emit QuitChosen(backup::QuitChoice::Close);
  }
}

// QDialog's own reject(), which Escape calls, would hide the window while the run goes on.
void ProgressDialog::reject() {
  RequestClose();
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
  if (state_ == State::Done) {
    QDialog::closeEvent(event);
    return;
  }
  // Ignoring the event keeps the window open; Finish() ends the dialog later.
  event->ignore();
  RequestClose();
}

// Reads the whole log anew on each call. If the file cannot be opened, the reason is returned as
// the text, so the viewer has something to show either way.
QString ProgressDialog::ShowLogText() const {
  QFile log(logPath_);
  if (!log.open(QIODevice::ReadOnly)) return QStringLiteral("The log %1 cannot be read: %2").arg(logPath_, log.errorString());
  QString text = QString::fromUtf8(log.readAll());
  // Leaves a single line feed at the end of lines written with CR LF.
  text.remove(QLatin1Char('\r'));
  return text;
}

void ProgressDialog::ShowLog() {
  // show() returns at once, so the viewer must live on the heap. WA_DeleteOnClose frees it when
  // closed; otherwise each click would leave one behind until the progress dialog goes.
  auto* viewer = new QDialog(this);
  viewer->setAttribute(Qt::WA_DeleteOnClose);
  viewer->setWindowTitle(QStringLiteral("Log - ") + logPath_);
  auto* text = new QPlainTextEdit(ShowLogText(), viewer);
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Opens the view at the newest lines, at the end of the log.
  text->moveCursor(QTextCursor::End);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, viewer);
  // The standard Close button has the reject role, so its click arrives as rejected.
  connect(buttons, &QDialogButtonBox::rejected, viewer, &QDialog::close);
  auto* layout = new QVBoxLayout(viewer);
  layout->addWidget(text);
  layout->addWidget(buttons);
  viewer->resize(700, 480);
  viewer->show();
}

}  // namespace vexa::ui
