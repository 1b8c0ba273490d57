/*
 * Runs one long piece of work on a worker thread while a dialog shows its lines, progress and
 * outcome. Run locks the fields and starts the thread; the work reports through a Channel, which
 * queues its calls to the dialog's own thread, and Finish is queued last to join the worker and
 * unlock the dialog. The atomic stop_ carries the wish to stop the other way, and the work has to
 * look at it. The dialog counts as running for as long as the thread is joinable, so until Finish
 * has joined it, even if the work has already returned.
 */
#include "ui/backuptaskdialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "app/startup.h"
#include "platform/files.h"
#include "restore/backupindex.h"
#include "ui/browsemodels.h"
#include "ui/controlid.h"
#include "ui/dialogsupport.h"

namespace vexa::ui {

namespace {

QStyle::StandardPixmap VerdictPixmap(BackupTaskDialog::Verdict verdict) {
  switch (verdict) {
    case BackupTaskDialog::Verdict::Succeeded:
      return QStyle::SP_DialogApplyButton;
    case BackupTaskDialog::Verdict::Warning:
      return QStyle::SP_MessageBoxWarning;
    case BackupTaskDialog::Verdict::Failed:
      // Failed shares the return after the switch, so every path returns a value; without a
      // default label a compiler can warn about a verdict that is not handled.
      break;
  }
  return QStyle::SP_MessageBoxCritical;
}

}  // namespace

void BackupTaskDialog::Channel::Line(std::string_view text) const {
  // Copied before queuing, since the caller's text may be gone by the time the dialog's thread
  // shows it.
  const QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // The lambda captures the dialog's address and not this Channel, which is a temporary of the
  // worker and may no longer exist when the call is delivered.
  QMetaObject::invokeMethod(
      &dialog_, [dialog = &dialog_, line] { dialog->AppendLine(line); }, Qt::QueuedConnection);
}

void BackupTaskDialog::Channel::Progress(std::size_t done, std::size_t total) const {
  QMetaObject::invokeMethod(
      &dialog_, [dialog = &dialog_, done, total] { dialog->ShowProgress(done, total); }, Qt::QueuedConnection);
}

BackupTaskDialog::BackupTaskDialog(const QString& title, const QString& startText, const QString& listCaption,
                                   const QString& unit, int helpTopic, QWidget* parent)
    : QDialog(parent),
      unit_(unit),
      fieldsBox_(new QWidget(this)),
      fields_(new QGridLayout(fieldsBox_)),
      results_(WithId(new QListWidget(this), id::kTaskResults)),
      progress_(WithId(new QProgressBar(this), id::kTaskProgress)),
      verdictIcon_(new QLabel(this)),
      summary_(WithId(new QLabel(this), id::kTaskSummary)),
      start_(WithId(new QPushButton(startText, this), id::kTaskStart)),
      close_(WithId(new QPushButton(QStringLiteral("&Close"), this), id::kTaskClose)) {
  setWindowTitle(title);
  setWindowIcon(ProgramIcon());
  fields_->setContentsMargins(0, 0, 0, 0);
  fields_->setColumnStretch(1, 1);
  auto* listLabel = new QLabel(listCaption, this);
  listLabel->setBuddy(results_);
  // Plain text, so that a summary holding characters such as < is shown as it is and not read as
  // markup.
  summary_->setTextFormat(Qt::PlainText);
  summary_->setWordWrap(true);
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The same size as the pixmap Finish sets, so the row does not shift when the icon appears or is
  // cleared.
  verdictIcon_->setFixedSize(32, 32);
  // An idle bar needs a range that is not empty: 0 to 0 is how QProgressBar shows a busy state.
  progress_->setRange(0, 1);
  progress_->setValue(0);
  progress_->setFormat(QString());
  start_->setDefault(true);

  auto* summaryRow = new QHBoxLayout;
  summaryRow->addWidget(verdictIcon_, 0, Qt::AlignTop);
  summaryRow->addWidget(summary_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(progress_, 1);
  buttons->addWidget(start_);
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fieldsBox_);
  layout->addWidget(listLabel);
  layout->addWidget(results_, 1);
  layout->addLayout(summaryRow);
  layout->addLayout(buttons);
  resize(640, 440);

  connect(start_, &QPushButton::clicked, this, &BackupTaskDialog::Start);  // disabled while the work runs
  connect(close_, &QPushButton::clicked, this, &BackupTaskDialog::CloseOrStop);
  AddHelpKey(this, [helpTopic] { return helpTopic; });
}

BackupTaskDialog::~BackupTaskDialog() {
  // Stop is requested before the join, which otherwise would wait for the work to run to its end.
  // The join is needed because destroying a joinable std::thread terminates the program.
  stop_ = true;
  if (worker_.joinable()) worker_.join();
}

QLineEdit* BackupTaskDialog::AddFolderField(int row, const QString& label, int editId, int browseId) {
  auto* edit = WithId(new QLineEdit(fieldsBox_), editId);
  auto* browse = WithId(new QPushButton(QStringLiteral("Browse ..."), fieldsBox_), browseId);
  auto* caption = new QLabel(label, fieldsBox_);
  caption->setBuddy(edit);
  fields_->addWidget(caption, row, 0);
  fields_->addWidget(edit, row, 1);
  fields_->addWidget(browse, row, 2);
  connect(browse, &QPushButton::clicked, this, [this, edit, label] {
    // The label doubles as the chooser's title, without its mnemonic and colon: "&Folder:" becomes
    // "Folder".
    QString caption = label;
    caption.remove(QLatin1Char('&'));
    caption.remove(QLatin1Char(':'));
    const QString chosen = QFileDialog::getExistingDirectory(this, caption, edit->text());
    // The chooser returns an empty string when cancelled; the field then keeps its text.
    if (!chosen.isEmpty()) edit->setText(chosen);
  });
  return edit;
}

void BackupTaskDialog::AddGenerationPicker(int row, QLineEdit* field) {
  generation_ = WithId(new QComboBox(fieldsBox_), id::kTaskGeneration);
  auto* caption = new QLabel(QStringLiteral("&Generation:"), fieldsBox_);
  caption->setBuddy(generation_);
  fields_->addWidget(caption, row, 0);
  fields_->addWidget(generation_, row, 1, 1, 2);
  // Listed once the typing pauses: each listing reads the folder's parent.
  auto* pause = new QTimer(this);
  pause->setSingleShot(true);
  pause->setInterval(300);
  connect(pause, &QTimer::timeout, this, [this, field] { ListGenerations(field); });
  // Starting a running timer starts it over, so five keys typed 100 ms apart cause one listing,
  // 300 ms after the last.
  connect(field, &QLineEdit::textChanged, pause, qOverload<>(&QTimer::start));
  // textChanged reports later changes only, so the text already in the field is listed here.
  ListGenerations(field);
}

// Fills the picker and notes in generationsOf_ which folder the entries belong to. Each item shows
// the label and carries the generation's path as its data, which PickedGeneration reads back.
void BackupTaskDialog::ListGenerations(const QLineEdit* field) {
  generation_->clear();
  generationsOf_ = field->text().trimmed().isEmpty() ? std::string() : PosixPathIn(field);
  if (!generationsOf_.empty()) {
    for (const restore::Generation& generation : restore::GenerationsOf(generationsOf_))
      generation_->addItem(GenerationLabel(generation), QFile::decodeName(QByteArray::fromStdString(generation.path)));
  }
  // With one entry or none there is nothing to choose.
  generation_->setEnabled(generation_->count() > 1);
}

std::string BackupTaskDialog::PickedGeneration(const std::string& folder) const {
  // The list trails the field by the typing pause, so a pick counts only if it was listed for this
  // very folder. Without that test, Start pressed right after an edit could use a generation of
  // the folder named before. The index is -1 while the list is empty.
  if (generation_ == nullptr || folder != generationsOf_ || generation_->currentIndex() < 0) return folder;
  return QFile::encodeName(generation_->currentData().toString()).toStdString();
}

void BackupTaskDialog::Refuse(QWidget* field, const QString& text) {
  ShowMessageBox(this, windowTitle(), text, QMessageBox::Critical);
  field->setFocus();
  if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
}

std::string BackupTaskDialog::PosixPathIn(const QLineEdit* field) {
  return app::PosixPathOf(QFile::encodeName(field->text().trimmed()).toStdString());
}

// The checks run from empty to missing to link to not a folder, and the first that fails shows its
// message and ends the call.
std::optional<std::string> BackupTaskDialog::ExistingFolder(QLineEdit* field, const QString& what) {
  if (field->text().trimmed().isEmpty()) {
    Refuse(field, QStringLiteral("Choose the %1.").arg(what));
    return std::nullopt;
  }
  const std::string posix = PosixPathIn(field);
  platform::FileStatus status;
  if (platform::QueryFileStatus(posix, status).Failed()) {
    Refuse(field, QStringLiteral("The %1 %2 does not exist.").arg(what, QString::fromStdString(posix)));
    return std::nullopt;
  }
  // Tested before isDirectory, so that a link gets the message that tells the user what to choose
  // instead.
  if (status.isSymbolicLink) {
    Refuse(field, QStringLiteral("The %1 %2 is a link; choose the folder it points to.")
                      .arg(what, QString::fromStdString(posix)));
    return std::nullopt;
  }
  if (!status.isDirectory) {
    Refuse(field, QStringLiteral("The %1 %2 is not a folder.").arg(what, QString::fromStdString(posix)));
    return std::nullopt;
  }
  return posix;
}

// No work may be running: assigning to a std::thread that is still joinable terminates the
// program. The disabled Start button and the join in Finish see to that.
void BackupTaskDialog::Run(Work work) {
  results_->clear();
  summary_->setText(QStringLiteral("Working ..."));
  verdictIcon_->clear();
  progress_->setRange(0, 0);  // busy until the work says how much there is
  progress_->setFormat(QString());
  fieldsBox_->setEnabled(false);
  start_->setEnabled(false);
  close_->setText(QStringLiteral("&Stop"));
  // Cleared before the thread starts; a stop left from the last run would otherwise end the new
  // one at once.
  stop_ = false;
  worker_ = std::thread([this, work = std::move(work)] {
    Outcome outcome;
    // An exception that leaves a thread's function terminates the program, so a std::exception is
    // turned into a Failed outcome here.
    try {
      outcome = work(Channel(*this));
    } catch (const std::exception& error) {
      outcome = {Verdict::Failed,
                 QStringLiteral("The work ended with an error: %1").arg(QString::fromUtf8(error.what()))};
    }
    // Posted after the work has returned, so it arrives behind the lines and progress the work's
    // thread has queued.
    QMetaObject::invokeMethod(
        this, [this, outcome] { Finish(outcome); }, Qt::QueuedConnection);
  });
}

void BackupTaskDialog::AppendLine(const QString& text) {
  results_->addItem(text);
  results_->scrollToBottom();
}

void BackupTaskDialog::ShowProgress(std::size_t done, std::size_t total) {
  // At least 1, because a total of 0 would put the bar back into its busy state. A report is
  // dropped if it is lower than the shown one for the same total: after 7 of 12, a late 5 of 12
  // changes nothing.
  const int maximum = static_cast<int>(std::max<std::size_t>(total, 1));
  // Reports from parallel workers may arrive out of order.
  if (progress_->maximum() == maximum && static_cast<int>(done) < progress_->value()) return;
  progress_->setRange(0, maximum);
  progress_->setValue(static_cast<int>(done));
  progress_->setFormat(QStringLiteral("%v of %m ") + unit_);
}

void BackupTaskDialog::Finish(const Outcome& outcome) {
  // The wait is short, as queuing this call is the last thing the worker does. From here on
  // IsRunning is false.
  worker_.join();
  lastVerdict_ = outcome.verdict;
  // Work that never reported progress leaves the bar busy; a real range ends that.
  if (progress_->maximum() == 0) progress_->setRange(0, 1);
  // Only success fills the bar; after a warning or failure it stays where the last report left it.
  if (outcome.verdict == Verdict::Succeeded) progress_->setValue(progress_->maximum());
  summary_->setText(outcome.summary);
  verdictIcon_->setPixmap(style()->standardIcon(VerdictPixmap(outcome.verdict), nullptr, this).pixmap(32, 32));
  fieldsBox_->setEnabled(true);
  start_->setEnabled(true);
  close_->setEnabled(true);
  close_->setText(QStringLiteral("&Close"));
  emit Finished();
  // Comes after the signal, so listeners are called before the dialog closes.
  if (closeRequested_) done(QDialog::Rejected);
}

void BackupTaskDialog::CloseOrStop() {
  if (!IsRunning()) {
    // Not reject(), which is overridden to call this method and would recurse without end.
    done(QDialog::Rejected);
    return;
  }
  // This only asks. The button stays disabled until the work returns and Finish enables it again.
  stop_ = true;
  close_->setText(QStringLiteral("Stopping ..."));
  close_->setEnabled(false);
}

// Closing while the work runs stops it; the window closes once it has.
void BackupTaskDialog::reject() {
  // Tells Finish to close the dialog. The Stop button goes straight to CloseOrStop without setting
  // this, so the results stay on view after a stop.
  if (IsRunning()) closeRequested_ = true;
  CloseOrStop();
}

void BackupTaskDialog::closeEvent(QCloseEvent* event) {
  if (!IsRunning()) {
    QDialog::closeEvent(event);
    return;
  }
  // The window has to outlive the work, so the event is refused and the close is left to Finish.
  event->ignore();
  reject();
}

}  // namespace vexa::ui
