#include "ui/backuppage.h"

#include <QApplication>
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
#include "ui/settingfields.h"

namespace vexa::ui {

BackupPage::BackupPage(app::OptionsSheet& sheet, QWidget* parent)
    : SheetPage(sheet, topic::kBackupPage, parent),
      fields_(new SettingFields(sheet.Settings(), this)),
      jobList_(WithId(new QListWidget(this), id::kJobList)) {
  auto* lower = new QHBoxLayout;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeJobs(), 1);
  lower->addWidget(MakeMethod());
  lower->addLayout(MakeNumbers());
  layout->addLayout(lower);
  FillJobList();
  ChainTabOrder({jobList_, FindControl(this, id::kEditJob), FindControl(this, id::kAddJob),
                 FindControl(this, id::kKillJobs), FindControl(this, id::kScanDrives),
                 FindControl(this, id::kSelectAll), FindControl(this, SettingId("BackupMethod", app::kMethodFull)),
                 FindControl(this, SettingId("BackupMethod", app::kMethodUpdate)),
                 FindControl(this, SettingId("BackupMethod", app::kMethodArchiveBit)),
                 FindControl(this, SettingId("ClearArchiveAttr")), maxCounter_, delay_, FindControl(this, id::kAbout)});
  ShowNoJobHint();

  connect(fields_, &SettingFields::Edited, this, [this](std::string_view key) {
    const bool number = key == "MaxCounter" || key == "KeepGenerations" || key == "AutoStartDelay";
    if (number) SetChanged();
    ReadMembers();
    if (!number) SetChanged();
  });
}

QWidget* BackupPage::MakeJobs() {
  jobList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  jobList_->installEventFilter(this);
  auto* editJob = WithId(new QPushButton(QStringLiteral("&Edit Job"), this), id::kEditJob);
  auto* addJob = WithId(new QPushButton(QStringLiteral("&Add Job"), this), id::kAddJob);
  auto* killJobs = WithId(new QPushButton(QStringLiteral("&Kill Job(s)"), this), id::kKillJobs);
  auto* scanDrives = WithId(new QPushButton(QStringLiteral("&Scan Drives"), this), id::kScanDrives);
  auto* selectAll = WithId(new QPushButton(QStringLiteral("Se&lect All"), this), id::kSelectAll);
  auto* jobs = new QGroupBox(QStringLiteral(" Jobs : "), this);
  auto* layout = new QGridLayout(jobs);
  layout->addWidget(jobList_, 0, 0, 6, 1);
  layout->addWidget(editJob, 0, 1);
  layout->addWidget(addJob, 1, 1);
  layout->addWidget(killJobs, 2, 1);
  layout->addWidget(scanDrives, 3, 1);
  layout->addWidget(selectAll, 4, 1);
  layout->addWidget(new QLabel(QStringLiteral("Select the Backup Jobs you want to execute and press Start."), this), 6,
                    0, 1, 2);
  // A first start may find no second drive: say what a job needs and how to get one.
  noJobHint_ = WithId(new QLabel(QStringLiteral("No jobs yet. A job backs one drive up onto another, so it needs a "
                                                "destination drive: plug in a disk, or give a folder a drive letter "
                                                "with Connect ... on the Advanced Options page. Then press Scan Drives "
                                                "or Add Job."),
                                 this),
                      id::kNoJobHint);
  noJobHint_->setWordWrap(true);
  layout->addWidget(noJobHint_, 7, 0, 1, 2);
  connect(editJob, &QPushButton::clicked, this, &BackupPage::EditJob);
  connect(jobList_, &QListWidget::itemDoubleClicked, this, &BackupPage::EditJob);
  connect(addJob, &QPushButton::clicked, this, &BackupPage::AddJob);
  connect(killJobs, &QPushButton::clicked, this, &BackupPage::KillJobs);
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
  return jobs;
}

// The method's radio buttons, with the archive attribute switch below them.
QWidget* BackupPage::MakeMethod() {
  QGroupBox* method = fields_->RadioGroup("BackupMethod");
  method->layout()->addWidget(fields_->CheckBox("ClearArchiveAttr"));
  for (QCheckBox* box : fields_->OtherCheckBoxes("Backup")) method->layout()->addWidget(box);
  return method;
}

QLayout* BackupPage::MakeNumbers() {
  QLineEdit* counter = fields_->Edit("Counter");
  maxCounter_ = fields_->Edit("MaxCounter");
  keepGenerations_ = fields_->Edit("KeepGenerations");
  delay_ = fields_->Edit("AutoStartDelay");
  delay_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), delay_));
  auto* about = WithId(new QPushButton(QStringLiteral("A&bout VexaBack ..."), this), id::kAbout);
  connect(about, &QPushButton::clicked, this, [this] { AboutDialog(this).exec(); });
  auto* numbers = new QGridLayout;
  numbers->addWidget(fields_->Label("Counter"), 0, 0);
  numbers->addWidget(counter, 0, 1);
  numbers->addWidget(fields_->Label("MaxCounter"), 1, 0);
  numbers->addWidget(maxCounter_, 1, 1);
  numbers->addWidget(fields_->Label("KeepGenerations"), 2, 0);
  numbers->addWidget(keepGenerations_, 2, 1);
  numbers->addWidget(fields_->Label("AutoStartDelay"), 3, 0);
  numbers->addWidget(delay_, 3, 1);
  numbers->addWidget(new QLabel(QStringLiteral("Seconds"), this), 3, 2);
  numbers->addWidget(about, 4, 0, 1, 3, Qt::AlignLeft);
  // Number fields keep a number's width when the window grows.
  for (QLineEdit* field : {counter, maxCounter_, keepGenerations_, delay_}) {
    field->setMaximumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12);
  }
  numbers->setRowStretch(5, 1);
  return numbers;
}

// The stored jobs with their selection; no stored jobs: made from the drives.
void BackupPage::FillJobList() {
  const auto& jobs = sheet_.JobList();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobList_->addItem(QString::fromStdString(jobs[i]));
    jobList_->item(static_cast<int>(i))->setSelected(sheet_.IsSelected(i));
  }
  if (sheet_.JobTexts().empty()) ScanDrives();
}

bool BackupPage::ReadMembers() {
  if (reading_) return true;  // the message box of a failed field is open
  reading_ = true;
  auto& settings = sheet_.Settings();
  const auto& maxCounter = app::FindSettingKey("MaxCounter");
  const auto& keep = app::FindSettingKey("KeepGenerations");
  const auto& delay = app::FindSettingKey("AutoStartDelay");
  const FieldCheck checks[] = {
      {maxCounter_, CheckUnsigned(maxCounter_->text(), maxCounter.minimum, maxCounter.maximum), &settings.MaxCounter},
      {keepGenerations_, CheckUnsigned(keepGenerations_->text(), keep.minimum, keep.maximum), &settings.KeepGenerations},
      {delay_, CheckSigned(delay_->text(), delay.minimum, delay.maximum), &settings.AutoStartDelay},
  };
  const bool ok = ApplyFieldChecks(this, checks);
  if (ok) sheet_.autostartDelay = settings.AutoStartDelay;
  reading_ = false;
  return ok;
}

QStringList BackupPage::Jobs() const {
  QStringList jobs;
  for (int i = 0; i < jobList_->count(); ++i) jobs << jobList_->item(i)->text();
  return jobs;
}

void BackupPage::SelectAllJobs() {
  jobList_->selectAll();
}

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

void BackupPage::ShowNoJobHint() {
  noJobHint_->setVisible(jobList_->count() == 0);
}

void BackupPage::EditJob() {
  if (jobList_->selectedItems().size() != 1) {
    ShowMessageBox(this, QStringLiteral("Error"), QStringLiteral("Cannot Edit multiple selection"));
    return;
  }
  const int row = jobList_->currentRow() >= 0 ? jobList_->currentRow() : jobList_->row(jobList_->selectedItems()[0]);
  JobEditDialog editor(jobList_->item(row)->text().toStdString(), this);
  if (editor.exec() == QDialog::Accepted) {
    const std::string text = backup::FormatJobText(editor.Source(), editor.Destination(), editor.AdditionalPath());
    delete jobList_->takeItem(row);
    jobList_->insertItem(row, QString::fromStdString(text));
    jobList_->clearSelection();
    jobList_->setCurrentRow(row);
    jobList_->item(row)->setSelected(true);
    SetChanged();
  }
  ReadMembers();
}

void BackupPage::AddJob() {
  const int caret = jobList_->currentRow();
  JobEditDialog editor(std::nullopt, this);
  if (editor.exec() == QDialog::Accepted) {
    const std::string text = backup::FormatJobText(editor.Source(), editor.Destination(), editor.AdditionalPath());
    jobList_->addItem(QString::fromStdString(text));
    const int keep = caret >= 0 ? caret : 0;
    jobList_->setCurrentRow(keep, QItemSelectionModel::Select);
    ShowNoJobHint();
    SetChanged();
  }
  fields_->Load();
}

void BackupPage::KillJobs() {
  std::vector<int> rows;
  for (const QListWidgetItem* item : jobList_->selectedItems()) rows.push_back(jobList_->row(item));
  std::sort(rows.begin(), rows.end());
  if (rows.size() > app::OptionsSheet::kMaxRunJobs) rows.resize(app::OptionsSheet::kMaxRunJobs);
  if (rows.empty()) {
    QApplication::beep();
    return;
  }
  // The caret stands for the selection's anchor: the entry the selection started from.
  const int anchor = std::max(jobList_->currentRow(), 0);
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) delete jobList_->takeItem(*row);
  jobList_->clearSelection();
  if (jobList_->count() > 0) {
    const int keep = std::min(anchor, jobList_->count() - 1);
    jobList_->setCurrentRow(keep);
    jobList_->item(keep)->setSelected(true);
  }
  ShowNoJobHint();
  SetChanged();
}

bool BackupPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == jobList_ && event->type() == QEvent::FocusIn && jobList_->currentItem()) {
    jobList_->currentItem()->setSelected(true);
  }
  return SheetPage::eventFilter(watched, event);
}

void BackupPage::ApplyStep() {
  std::vector<std::string> jobs;
  for (int i = 0; i < jobList_->count(); ++i) jobs.push_back(jobList_->item(i)->text().toStdString());
  sheet_.SetJobList(std::move(jobs));
  for (int i = 0; i < jobList_->count(); ++i) {
    if (jobList_->item(i)->isSelected()) sheet_.Select(static_cast<std::size_t>(i));
  }
  SheetPage::ApplyStep();
}

}  // namespace vexa::ui
