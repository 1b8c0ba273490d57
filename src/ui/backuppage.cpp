/*
 * Shows the job list, the backup method and the number fields as one page of the options sheet,
 * and carries edits back to that sheet. The two halves travel differently: numbers, method and
 * archive flag go towards the sheet's settings as the user changes them, while the job list lives
 * in the list widget until ApplyStep hands it over with its selection. A row number in the widget
 * doubles as the job's index in the sheet, so both must keep the same order. In the other
 * direction, the constructor fills the controls from the sheet and makes jobs from the drives when
 * none are stored.
 */
#include "ui/backuppage.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

#include "app/drivescan.h"
#include "app/optionssheet.h"
#include "app/settings.h"
#include "backup/backupjob.h"
#include "ui/aboutdialog.h"
#include "ui/controlid.h"
#include "ui/dialogsupport.h"
#include "ui/fieldcheck.h"
#include "ui/jobeditdialog.h"

namespace vexa::ui {

// Builds the controls, then loads them, and connects signals last. The widgets are owned by their
// Qt parents, so nothing here is deleted by hand.
BackupPage::BackupPage(app::OptionsSheet& sheet, QWidget* parent)
    : SheetPage(sheet, topic::kBackupPage, parent),
      jobList_(WithId(new QListWidget(this), id::kJobList)),
      counter_(WithId(new QLineEdit(this), id::kCounter)),
      maxCounter_(WithId(new QLineEdit(this), id::kMaxCounter)),
      keepGenerations_(WithId(new QLineEdit(this), id::kKeepGenerations)),
      delay_(WithId(new QLineEdit(this), id::kAutoStartDelay)),
      method_(new QButtonGroup(this)),
      clearArchiveAttr_(WithId(new QCheckBox(QStringLiteral("&Clear the source file archive attribute"), this),
                               id::kClearArchiveAttr)) {
  jobList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  jobList_->installEventFilter(this);
  // The counter is for display: it is filled by LoadControls and left out of ReadMembers.
  counter_->setEnabled(false);
  counter_->setMaxLength(3);
  // The pattern admits digits only, but also an empty text and numbers of any length; the range is
  // checked in ReadMembers.
  delay_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), delay_));

  auto* editJob = WithId(new QPushButton(QStringLiteral("&Edit Job"), this), id::kEditJob);
  auto* addJob = WithId(new QPushButton(QStringLiteral("&Add Job"), this), id::kAddJob);
  auto* killJobs = WithId(new QPushButton(QStringLiteral("&Kill Job(s)"), this), id::kKillJobs);
  auto* scanDrives = WithId(new QPushButton(QStringLiteral("&Scan Drives"), this), id::kScanDrives);
  auto* selectAll = WithId(new QPushButton(QStringLiteral("Se&lect All"), this), id::kSelectAll);
  auto* about = WithId(new QPushButton(QStringLiteral("A&bout VexaBack ..."), this), id::kAbout);
  auto* full = WithId(new QRadioButton(QStringLiteral("&Full"), this), id::kMethodFull);
  auto* update = WithId(new QRadioButton(QStringLiteral("&Update (Incremental)"), this), id::kMethodUpdate);
  auto* archiveBit =
      WithId(new QRadioButton(QStringLiteral("Arc&hive bit logic (Differential)"), this), id::kMethodArchiveBit);
  // The ids 0, 1 and 2 are the values stored in settings.BackupMethod. LoadControls looks a button
  // up by them and MethodOrFlagChanged stores them, so renumbering would change the meaning of
  // saved settings.
  method_->addButton(full, 0);
  method_->addButton(update, 1);
  method_->addButton(archiveBit, 2);

  auto* jobsGroup = new QGroupBox(QStringLiteral(" Jobs : "), this);
  auto* jobsLayout = new QGridLayout(jobsGroup);
  jobsLayout->addWidget(jobList_, 0, 0, 6, 1);
  jobsLayout->addWidget(editJob, 0, 1);
  jobsLayout->addWidget(addJob, 1, 1);
  jobsLayout->addWidget(killJobs, 2, 1);
  jobsLayout->addWidget(scanDrives, 3, 1);
  jobsLayout->addWidget(selectAll, 4, 1);
  jobsLayout->addWidget(new QLabel(QStringLiteral("Select the Backup Jobs you want to execute and press Start."), this),
                        6, 0, 1, 2);
  // A first start may find no second drive: say what a job needs and how to get one.
  noJobHint_ = WithId(new QLabel(QStringLiteral("No jobs yet. A job backs one drive up onto another, so it needs a "
                                                "destination drive: plug in a disk, or give a folder a drive letter "
                                                "with Connect ... on the Advanced Options page. Then press Scan Drives "
                                                "or Add Job."),
                                 this),
                      id::kNoJobHint);
  noJobHint_->setWordWrap(true);
  jobsLayout->addWidget(noJobHint_, 7, 0, 1, 2);

  auto* methodGroup = new QGroupBox(QStringLiteral(" Backup method "), this);
  auto* methodLayout = new QVBoxLayout(methodGroup);
  methodLayout->addWidget(full);
  methodLayout->addWidget(update);
  methodLayout->addWidget(archiveBit);
  methodLayout->addWidget(clearArchiveAttr_);

  auto* numbers = new QGridLayout;
  // The buddy lets the label's mnemonic focus its field: Alt+N goes to maxCounter_.
  auto label = [this](const QString& text, QWidget* buddy) {
    auto* l = new QLabel(text, this);
    l->setBuddy(buddy);
    return l;
  };
  numbers->addWidget(label(QStringLiteral("Incremental Backups Counter:"), counter_), 0, 0);
  numbers->addWidget(counter_, 0, 1);
  numbers->addWidget(label(QStringLiteral("&Number of Backups before Full:"), maxCounter_), 1, 0);
  numbers->addWidget(maxCounter_, 1, 1);
  const app::SettingKey& keep = app::FindSettingKey("KeepGenerations");
  // The label is passed with its size, so it need not end in a zero.
  numbers->addWidget(label(QString::fromUtf8(keep.label.data(), static_cast<int>(keep.label.size())), keepGenerations_),
                     2, 0);
  numbers->addWidget(keepGenerations_, 2, 1);
  numbers->addWidget(label(QStringLiteral("&Delay to Autostart:"), delay_), 3, 0);
  numbers->addWidget(delay_, 3, 1);
  numbers->addWidget(new QLabel(QStringLiteral("Seconds"), this), 3, 2);
  numbers->addWidget(about, 4, 0, 1, 3, Qt::AlignLeft);
  // Number fields keep a number's width when the window grows.
  for (QLineEdit* field : {counter_, maxCounter_, keepGenerations_, delay_}) {
    field->setMaximumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12);
  }
  // Row 5 holds no widget; it takes the spare height and keeps the fields together at the top.
  numbers->setRowStretch(5, 1);

  auto* lower = new QHBoxLayout;
  lower->addWidget(methodGroup);
  lower->addLayout(numbers);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(jobsGroup, 1);
  layout->addLayout(lower);

  LoadControls();
  const auto& jobs = sheet_.JobList();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobList_->addItem(QString::fromStdString(jobs[i]));
    jobList_->item(static_cast<int>(i))->setSelected(sheet_.IsSelected(i));
  }
  // Called directly, so the question asked by the button's handler does not appear here. It also
  // marks the page as changed, since the jobs made this way are not yet in the sheet.
  if (sheet_.JobTexts().empty()) ScanDrives();  // no stored jobs: make them from the drives
  ChainTabOrder({jobList_, editJob, addJob, killJobs, scanDrives, selectAll, full, update, archiveBit,
                 clearArchiveAttr_, maxCounter_, delay_, about});
  ShowNoJobHint();

  connect(editJob, &QPushButton::clicked, this, &BackupPage::EditJob);
  connect(jobList_, &QListWidget::itemDoubleClicked, this, &BackupPage::EditJob);
  connect(addJob, &QPushButton::clicked, this, &BackupPage::AddJob);
  connect(killJobs, &QPushButton::clicked, this, &BackupPage::KillJobs);
  // An empty list is scanned without a question. Otherwise any answer but Yes leaves the list as
  // it is.
  connect(scanDrives, &QPushButton::clicked, this, [this] {
    // The list is the user's work: it is replaced only when the user says so.
    if (jobList_->count() > 0 &&
        ShowMessageBox(this, QStringLiteral("Scan Drives"),
                       QStringLiteral("Scan Drives replaces the %1 job(s) of the list by one job for each pair of "
                                      "drives found.\n\nReplace the job list ?")
                           .arg(jobList_->count()),
                       QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
      return;
    }
    ScanDrives();
  });
  connect(selectAll, &QPushButton::clicked, this, &BackupPage::SelectAllJobs);
  connect(about, &QPushButton::clicked, this, [this] { AboutDialog(this).exec(); });
  connect(method_, &QButtonGroup::idClicked, this, &BackupPage::MethodOrFlagChanged);
  connect(clearArchiveAttr_, &QCheckBox::clicked, this, &BackupPage::MethodOrFlagChanged);
  for (QLineEdit* field : {maxCounter_, keepGenerations_, delay_}) {
    // textEdited fires for the user's typing but not for setText, so LoadControls can refill the
    // fields without marking the page as changed.
    connect(field, &QLineEdit::textEdited, this, [this] {
      SetChanged();
      ReadMembers();
    });
  }
}

void BackupPage::LoadControls() {
  const auto& settings = sheet_.Settings();
  // Cut to the three characters the field accepts: "1234" shows as "123".
  counter_->setText(QString::fromStdString(settings.Counter).left(3));
  maxCounter_->setText(QString::number(settings.MaxCounter));
  keepGenerations_->setText(QString::number(settings.KeepGenerations));
  delay_->setText(QString::number(settings.AutoStartDelay));
  // An unknown method has no button, and the check marks stay as they were. On a new page none is
  // then checked, checkedId() gives -1, and the next MethodOrFlagChanged stores 0 (Full).
  if (auto* button = method_->button(settings.BackupMethod)) button->setChecked(true);
  clearArchiveAttr_->setChecked(settings.ClearArchiveAttr != 0);
}

// Checks the number fields against their limits and ties each to its setting. A nested call
// returns true without checking anything, so true does not prove the fields valid while an outer
// call is running.
bool BackupPage::ReadMembers() {
  if (reading_) return true;  // the message box of a failed field is open
  reading_ = true;
  auto& settings = sheet_.Settings();
  const FieldCheck checks[] = {
      {maxCounter_, CheckUnsigned(maxCounter_->text(), 0, kMaxCounterLimit), &settings.MaxCounter},
      {keepGenerations_,
       CheckUnsigned(keepGenerations_->text(), 0, app::FindSettingKey("KeepGenerations").maximum),
       &settings.KeepGenerations},
      {delay_, CheckSigned(delay_->text(), 0, kMaxDelay), &settings.AutoStartDelay},
  };
  const bool ok = ApplyFieldChecks(this, checks);
  // Copied only when the checks succeed; after a failure the sheet keeps the delay it had.
  if (ok) sheet_.autostartDelay = settings.AutoStartDelay;
  reading_ = false;
  return ok;
}

// The result of ReadMembers is not used: method and flag are stored even when a number field is
// refused.
void BackupPage::MethodOrFlagChanged() {
  ReadMembers();
  auto& settings = sheet_.Settings();
  settings.BackupMethod = std::max(method_->checkedId(), 0);
  settings.ClearArchiveAttr = clearArchiveAttr_->isChecked() ? 1 : 0;
  SetChanged();
}

QStringList BackupPage::Jobs() const {
  QStringList jobs;
  for (int i = 0; i < jobList_->count(); ++i) jobs << jobList_->item(i)->text();
  return jobs;
}

void BackupPage::SelectAllJobs() {
  jobList_->selectAll();
}

// Replaces the list without asking; a caller that must protect the user's jobs asks first. The
// app:: prefix below is needed, because the plain name would find this method itself.
void BackupPage::ScanDrives() {
  jobList_->clear();
  for (const auto& job : app::ScanDrives()) jobList_->addItem(QString::fromStdString(job));
  if (jobList_->count() > 0) {
    jobList_->setCurrentRow(0);
    jobList_->item(0)->setSelected(true);
  }
  ShowNoJobHint();
  SetChanged();
}

// Must follow each change that can make the list empty or end its being empty. EditJob replaces
// one row by another and so does not need it.
void BackupPage::ShowNoJobHint() {
  noJobHint_->setVisible(jobList_->count() == 0);
}

void BackupPage::EditJob() {
  if (jobList_->selectedItems().size() != 1) {
    ShowMessageBox(this, QStringLiteral("Error"), QStringLiteral("Cannot Edit multiple selection"));
    return;
  }
  // currentRow() is -1 when the list has no current item; the single selected item then gives the
  // row.
  const int row = jobList_->currentRow() >= 0 ? jobList_->currentRow() : jobList_->row(jobList_->selectedItems()[0]);
  JobEditDialog editor(jobList_->item(row)->text().toStdString(), this);
  if (editor.exec() == QDialog::Accepted) {
    const std::string text = backup::FormatJobText(editor.Source(), editor.Destination(), editor.AdditionalPath());
    // takeItem gives up ownership, hence the delete. Inserting at the same row keeps the job's
    // place in the order.
    delete jobList_->takeItem(row);
    jobList_->insertItem(row, QString::fromStdString(text));
    jobList_->clearSelection();
    jobList_->setCurrentRow(row);
    jobList_->item(row)->setSelected(true);
    SetChanged();
  }
  // Runs after a cancelled edit too.
  ReadMembers();
}

void BackupPage::AddJob() {
  const int caret = jobList_->currentRow();
  JobEditDialog editor(std::nullopt, this);
  if (editor.exec() == QDialog::Accepted) {
    const std::string text = backup::FormatJobText(editor.Source(), editor.Destination(), editor.AdditionalPath());
    jobList_->addItem(QString::fromStdString(text));
    // The new job goes to the end, but the caret stays: with three jobs and the caret on row 1,
    // the job becomes row 3 and row 1 remains current. In an empty list the caret is -1, so row 0,
    // the new job, becomes current.
    const int keep = caret >= 0 ? caret : 0;
    jobList_->setCurrentRow(keep, QItemSelectionModel::Select);
    ShowNoJobHint();
    SetChanged();
  }
  // Refills the fields from the settings, also after Cancel, so typed text that differs from the
  // settings is replaced.
  LoadControls();
}

void BackupPage::KillJobs() {
  std::vector<int> rows;
  for (const QListWidgetItem* item : jobList_->selectedItems()) rows.push_back(jobList_->row(item));
  // Sorted for the two steps that follow: the cut to kMaxRunJobs keeps the lowest rows, leaving
  // the other selected jobs in the list, and the removal relies on ascending order.
  std::sort(rows.begin(), rows.end());
  if (rows.size() > app::OptionsSheet::kMaxRunJobs) rows.resize(app::OptionsSheet::kMaxRunJobs);
  if (rows.empty()) {
    QApplication::beep();
    return;
  }
  // The caret stands for the selection's anchor: the entry the selection started from.
  const int anchor = std::max(jobList_->currentRow(), 0);
  // Removed from the bottom up, because taking a row shifts those below it. For rows 1 and 3,
  // taking 1 first would turn 3 into the former row 4. The anchor is read beforehand, as removal
  // can move the current row.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) delete jobList_->takeItem(*row);
  jobList_->clearSelection();
  if (jobList_->count() > 0) {
    // Clamped to the last row left: with five jobs, rows 3 and 4 removed and the anchor at 4, row
    // 2 is selected.
    const int keep = std::min(anchor, jobList_->count() - 1);
    jobList_->setCurrentRow(keep);
    jobList_->item(keep)->setSelected(true);
  }
  ShowNoJobHint();
  SetChanged();
}

// Selects the current job when the list gains focus. The event is still passed to the base class,
// so the list handles its focus as usual.
bool BackupPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == jobList_ && event->type() == QEvent::FocusIn && jobList_->currentItem()) {
    jobList_->currentItem()->setSelected(true);
  }
  return SheetPage::eventFilter(watched, event);
}

void BackupPage::ApplyStep() {
  std::vector<std::string> jobs;
  for (int i = 0; i < jobList_->count(); ++i) jobs.push_back(jobList_->item(i)->text().toStdString());
  // The list goes first because Select takes indexes into it.
  sheet_.SetJobList(std::move(jobs));
  for (int i = 0; i < jobList_->count(); ++i) {
    if (jobList_->item(i)->isSelected()) sheet_.Select(static_cast<std::size_t>(i));
  }
  SheetPage::ApplyStep();
}

}  // namespace vexa::ui
