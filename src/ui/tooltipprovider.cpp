#include "ui/tooltipprovider.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <iterator>

#include "ui/controlid.h"

namespace vexa::ui {

namespace {

struct ToolTip {
  int controlId;
  const char* text;
};

// clang-format off
constexpr ToolTip kToolTips[] = {
    // Sheet
    {id::kStart, "Start the backup for the currently selected Jobs."},
    {id::kQuit, "Exit the program."},
    {id::kHelp, "Show help information on the current context."},
    {id::kTabs, "Select the  Backup, Zip or Advanced options."},
    {id::kApply, "Update the registry with the current settings."},
    {id::kProgramMenu, "The program's menu: About VexaBack."},
    // Backup page
    {id::kJobList, "List of the Backup Jobs (double click to edit)."},
    {id::kSelectAll, "Select all Jobs into the list."},
    {id::kMaxCounter, "Enter the maximum number of incremental backups."},
    {id::kKeepGenerations, "How many earlier full backups are kept beside the current one (0: none)."},
    {id::kMethodFull, "Create a new complete backup."},
    {id::kMethodUpdate, "Update zip archives with changed and new files."},
    {id::kCounter, "The number of remaining incremental backups."},
    {id::kScanDrives, "Create the Job list from your current disk drives."},
    {id::kClearArchiveAttr, "Clear the source file archive attribute when backed up."},
    {id::kEditJob, "Edit current selected Job."},
    {id::kAddJob, "Append a new Job to the list."},
    {id::kKillJobs, "Delete the selected Jobs."},
    {id::kAutoStartDelay, "Enter here the Delay for the autostart mode."},
    {id::kAbout, "Shows program information"},
    {id::kMethodArchiveBit, "Archive bit logic: backup only files with archive bit on."},
    // Job editor
    {id::kSourceDrive, "Specify the source disk drive."},
    {id::kDestinationDrive, "Specify the destination disk drive."},
    {id::kJobCancel, "Cancel current Job edit."},
    {id::kJobOk, "Confirm the current specified Job."},
    {id::kAdditionalPath, "Insert the addition destination path"},
    // ZIP Compressor page
    {id::kCopyFilesOnly, "Do not create zip archives; only copy files."},
    {id::kUseTmpPath, "Use a specified temporary path instead of default."},
    {id::kCompressionLevel, "Select the compression level."},
    {id::kTmpPath, "Enter here the custom temporary files path."},
    {id::kSynchronize, "Eliminate from zip archive the source files that no longer exist."},
    // Advanced Options page
    {id::kExcludeDirsAuto, "Automatically exclude some standard directories."},
    {id::kConnect, "Map a drive letter to a network connection."},
    {id::kDisconnect, "Delete a drive letter disconnecting it from the network."},
    {id::kEnableToolTips, "Enable/Disable these messages."},
    {id::kExcludeDirs, "All directories whose name begin with these strings will be skipped."},
    {id::kIncludeFiles, "For any source directory include these files"},
    {id::kExcludeFiles, "For any source directory exclude these files."},
    {id::kCreateDirectoryList, "Create the backup.dir file for every source directory"},
    {id::kStoreHiddenSysFiles, "Include into the backup any hidden or system file."},
    {id::kMonth, "Specify here the month."},
    {id::kDay, "Specify here the day."},
    {id::kYear, "Specify here the year."},
    {id::kExcludeFileBefore, "Exclude file that are older then the specified date."},
    {id::kExcludeDirsCase, "Make the exclude directory option case sensitive."},
    {id::kCloseProgressDialog, "Automatically close the progress dialog if checked."},
    // Autostart countdown
    {id::kCountdownStart, "Execute all the backup Jobs."},
    {id::kCountdownExit, "Do nothing and Exit the program."},
    {id::kInteractive, "Enter the main program dialog box."},
    // Restoring and checking backups
    {id::kRestore, "Bring files back from a backup."},
    {id::kVerify, "Check that the backups can be read back."},
    {id::kTaskBackup, "The backup folder (a BAK_ folder of a job, or a folder below it)."},
    {id::kTaskBackupBrowse, "Choose the backup folder."},
    {id::kRestoreTarget, "The folder the files are restored into; it is made when missing."},
    {id::kRestoreTargetBrowse, "Choose the folder the files are restored into."},
    {id::kRestoreAll, "Restore every file and folder of the backup folder."},
    {id::kRestoreMatching, "Restore only the files matching the patterns."},
    {id::kRestorePatterns, "Patterns with * and ?, separated by ';'. A pattern with a '/' is matched against the path below the backup folder (sub/*), any other against the file name."},
    {id::kRestoreOverwrite, "Also replace files in the target that are newer than the backup's."},
    {id::kTaskStart, "Start with the folders given above."},
    {id::kTaskClose, "Close the dialog; while the work goes on, stop it."},
};
// clang-format on

}  // namespace

QString ToolTipText(int controlId) {
  const auto* found = std::find_if(std::begin(kToolTips), std::end(kToolTips),
                                   [controlId](const ToolTip& tip) { return tip.controlId == controlId; });
  return found == std::end(kToolTips) ? QString() : QString::fromUtf8(found->text);
}

ToolTipProvider::ToolTipProvider(const int& enabled, QObject* parent) : QObject(parent), enabled_(enabled) {
  qApp->installEventFilter(this);
}

ToolTipProvider::~ToolTipProvider() {
  qApp->removeEventFilter(this);
}

QString ToolTipProvider::TextFor(const QWidget* widget) const {
  if (!enabled_) return {};
  // A request from a control's own inner part (a spin box's edit, a tab widget's bar)
  // counts as the control's.
  while (widget && ControlId(widget) == 0 && widget->objectName().startsWith(QLatin1String("qt_")) &&
         !widget->isWindow()) {
    widget = widget->parentWidget();
  }
  const int controlId = ControlId(widget);
  return controlId == 0 ? QString() : ToolTipText(controlId);
}

bool ToolTipProvider::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  const QString text = TextFor(widget);
  if (text.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, widget);
  }
  return true;
}

}  // namespace vexa::ui
