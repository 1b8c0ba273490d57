/*
 * Turns the folder in the field, or the job list when the field is blank, into a set of backup
 * trees and checks them as one task with a single verdict. Start validates the input and hands the
 * finished list to Run inside a closure. VerifyTrees then walks it, sending report lines and
 * progress through the channel and adding each tree's counts to running totals. Those totals,
 * together with the stop flag, decide the outcome.
 */
#include "ui/verifydialog.h"

#include <QLineEdit>

#include "restore/verifier.h"
#include "ui/controlid.h"

namespace vexa::ui {

namespace {

// Checks the trees one after the other; every damage, note and tree summary becomes a line.
BackupTaskDialog::Outcome VerifyTrees(const std::vector<app::JobTree>& trees,
                                      const BackupTaskDialog::Channel& channel) {
  std::size_t archives = 0;
  std::size_t entries = 0;
  std::size_t copies = 0;
  std::size_t damaged = 0;
  bool stopped = false;
  for (const app::JobTree& tree : trees) {
    // A stop between two trees leaves the rest unchecked, and the flag set here keeps the verdict
    // from being a success.
    if (channel.StopRequested()) {
      stopped = true;
      break;
    }
    restore::VerifyOptions options;
    options.tree = tree.destination;
    options.sourceTree = tree.source;
    // The count goes on from the trees before, so that the bar never runs back.
    options.progress = [&channel, before = archives](std::size_t done, std::size_t total) {
      // The total covers only the trees reached so far: after a first tree of 10 archives, a
      // report of 3 out of 4 from the second shows as 13 out of 14.
      channel.Progress(before + done, before + total);
    };
    // The flag's address is passed, not its present value, so that a stop raised while VerifyTree
    // is running can be noticed there.
    options.stop = &channel.StopRequested();
    const restore::VerifyResult result = restore::VerifyTree(options);
    for (const std::string& line : restore::VerifyReport(options.tree, result)) channel.Line(line);
    archives += result.archives;
    entries += result.entries;
    copies += result.copies;
    damaged += result.damaged.size();
    stopped = stopped || result.stopped;
  }
  const QString counts = QStringLiteral("%1 archives (%2 entries) and %3 copies checked in %4 backup trees.")
                             .arg(archives)
                             .arg(entries)
                             .arg(copies)
                             .arg(trees.size());
  // Damage is tested before the stop, so a run stopped after finding damage still fails and does
  // not end as a mere warning.
  if (damaged > 0)
    return {BackupTaskDialog::Verdict::Failed,
            QStringLiteral("Damage found: %1 damaged (listed above).\n%2").arg(damaged).arg(counts)};
  if (stopped)
    return {BackupTaskDialog::Verdict::Warning,
            QStringLiteral("Stopped before every archive was checked.\n%1").arg(counts)};
  if (archives == 0 && copies == 0)
    return {BackupTaskDialog::Verdict::Warning,
            QStringLiteral("Nothing was checked: no archive or copy was found.\n%1").arg(counts)};
  return {BackupTaskDialog::Verdict::Succeeded, QStringLiteral("All is well.\n%1").arg(counts)};
}

}  // namespace

VerifyDialog::VerifyDialog(std::vector<app::JobTree> jobs, QWidget* parent)
    : BackupTaskDialog(QStringLiteral("Verify"), QStringLiteral("&Verify"), QStringLiteral("&Findings:"),
                       QStringLiteral("archives"), topic::kVerify, parent),
      jobs_(std::move(jobs)),
      backup_(AddFolderField(0, QStringLiteral("&Backup folder:"), id::kTaskBackup, id::kTaskBackupBrowse)) {
  backup_->setPlaceholderText(QStringLiteral("empty: every job's backup"));
  AddGenerationPicker(1, backup_);
}

void VerifyDialog::Start() {
  std::vector<std::string> directories;
  if (!backup_->text().trimmed().isEmpty()) {
    const auto folder = ExistingFolder(backup_, QStringLiteral("backup folder"));
    // Going on with an empty list would check every job's tree in place of the folder the user
    // typed.
    if (!folder) return;
    directories.push_back(*folder);
  }
  std::vector<app::JobTree> trees = app::TreesToCheck(directories, jobs_);
  if (!directories.empty()) {
    const std::string picked = PickedGeneration(directories.front());
    // An earlier generation's copies are not held against today's source.
    if (picked != directories.front()) trees.front() = {std::string(), picked};
  }
  if (trees.empty())
    return Refuse(backup_, QStringLiteral("There is no backup to check: choose a backup folder or set up a job."));
  // The closure owns the list, so the task depends neither on Start's locals nor on jobs_.
  Run([trees = std::move(trees)](const Channel& channel) { return VerifyTrees(trees, channel); });
}

}  // namespace vexa::ui
