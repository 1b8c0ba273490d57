/*
 * Gathers what to restore and where to, then hands the work to the base dialog's Run and turns the
 * result into a verdict with a text. Start checks the fields from top to bottom and gives up at
 * the first one it cannot use, so nothing runs on incomplete input. The job given to Run touches
 * no control: it works on its own copy of the options and reports through the channel.
 */
#include "ui/restoredialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "restore/restorer.h"
#include "ui/controlid.h"

namespace vexa::ui {

namespace {

std::vector<std::string> SplitPatterns(const QString& text) {
  std::vector<std::string> patterns;
  for (const QString& part : text.split(QLatin1Char(';'))) {
    const QString pattern = part.trimmed();
    if (!pattern.isEmpty()) patterns.push_back(QFile::encodeName(pattern).toStdString());
  }
  return patterns;
}

BackupTaskDialog::Outcome RestoreOutcome(const restore::RestoreResult& result, const std::string& target) {
  // The summary is always the last argument put into a text, so a "%1" inside the target's path is
  // not taken for a placeholder.
  const QString counts = QString::fromStdString(restore::RestoreSummary(result, target));
  // The order of the tests decides which verdict wins: a run with 2 failures that was also stopped
  // is Failed, not a Warning.
  if (result.failed > 0)
    return {BackupTaskDialog::Verdict::Failed,
            QStringLiteral("Not everything was restored: %1 could not be restored (listed above).\n%2")
                .arg(result.failed)
                .arg(counts)};
  if (result.stopped)
    return {BackupTaskDialog::Verdict::Warning,
            QStringLiteral("Stopped: the rest of the backup was not restored.\n%1").arg(counts)};
  // Kept files count as matches: 0 restored and 5 kept is a success, and only 0 of both gives this
  // warning.
  if (result.restored == 0 && result.kept == 0)
    return {BackupTaskDialog::Verdict::Warning,
            QStringLiteral("No file was restored: the backup folder holds none that matches.\n%1").arg(counts)};
  return {BackupTaskDialog::Verdict::Succeeded, QStringLiteral("The restore is complete.\n%1").arg(counts)};
}

}  // namespace

// The two folder fields take grid rows 0 and 2; row 1 between them is left for the generation
// picker added at the end.
RestoreDialog::RestoreDialog(const std::vector<app::JobTree>& jobs, QWidget* parent)
    : BackupTaskDialog(QStringLiteral("Restore"), QStringLiteral("&Restore"), QStringLiteral("Not restored or kept:"),
                       QStringLiteral("folders"), topic::kRestore, parent),
      backup_(AddFolderField(0, QStringLiteral("&Backup folder:"), id::kTaskBackup, id::kTaskBackupBrowse)),
      target_(AddFolderField(2, QStringLiteral("Restore &into:"), id::kRestoreTarget, id::kRestoreTargetBrowse)),
      all_(WithId(new QRadioButton(QStringLiteral("&All files"), this), id::kRestoreAll)),
      matching_(WithId(new QRadioButton(QStringLiteral("&Only files matching:"), this), id::kRestoreMatching)),
      patterns_(WithId(new QLineEdit(this), id::kRestorePatterns)),
      overwrite_(WithId(new QCheckBox(QStringLiteral("O&verwrite newer files"), this), id::kRestoreOverwrite)) {
  if (!jobs.empty()) backup_->setText(QString::fromStdString(jobs.front().destination));
  patterns_->setPlaceholderText(QStringLiteral("*.odt; projects/*/notes.txt"));
  all_->setChecked(true);
  // Set by hand to fit the initial choice of all files; later the edit follows the toggled signal
  // of matching_.
  patterns_->setEnabled(false);
  // The group makes the two buttons exclude each other; their places come from the grid below.
  auto* choice = new QButtonGroup(this);
  choice->addButton(all_);
  choice->addButton(matching_);
  connect(matching_, &QRadioButton::toggled, patterns_, &QLineEdit::setEnabled);

  QGridLayout* fields = Fields();
  fields->addWidget(new QLabel(QStringLiteral("Files:"), this), 3, 0);
  fields->addWidget(all_, 3, 1, 1, 2);
  fields->addWidget(matching_, 4, 1, 1, 2);
  fields->addWidget(patterns_, 5, 1, 1, 2);
  fields->addWidget(overwrite_, 6, 1, 1, 2);
  AddGenerationPicker(1, backup_);
}

void RestoreDialog::Start() {
  const auto backup = ExistingFolder(backup_, QStringLiteral("backup folder"));
  if (!backup) return;
  restore::RestoreOptions options;
  options.backup = PickedGeneration(*backup);
  // A target of blanks only is refused too. Whether the folder exists is not checked here, unlike
  // the backup folder.
  if (target_->text().trimmed().isEmpty())
    return Refuse(target_, QStringLiteral("Choose the folder to restore into."));
  options.target = PosixPathIn(target_);
  // Text left in the patterns edit is ignored while all files are chosen.
  if (matching_->isChecked()) {
    options.patterns = SplitPatterns(patterns_->text());
    // An empty list is also what all files sends, so an entry like " ; " must be refused here or
    // it would ask for the whole backup.
    if (options.patterns.empty())
      return Refuse(patterns_, QStringLiteral("Enter the patterns of the files to restore, or choose All files."));
  }
  options.overwrite = overwrite_->isChecked();
  // The lambda is mutable because progress and stop can be filled in only once the channel exists.
  // Both refer to the channel, which stays valid for the whole RestoreTree call.
  Run([options](const Channel& channel) mutable {
    options.progress = [&channel](std::size_t done, std::size_t total) { channel.Progress(done, total); };
    options.stop = &channel.StopRequested();
    const restore::RestoreResult result =
        restore::RestoreTree(options, [&channel](std::string_view line) { channel.Line(line); });
    return RestoreOutcome(result, options.target);
  });
}

}  // namespace vexa::ui
