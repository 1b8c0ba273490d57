/*
 * Answers the tooltip requests of the whole application from tables of texts, in place of the
 * widgets' own tooltips. An event filter on the application catches each request, finds the
 * control it belongs to and looks up that control's id, first among the settings and then in the
 * table below. The filter is in place exactly as long as the provider lives, so the application
 * object must exist before it and still be there when it is destroyed.
 */
#include "ui/tooltipprovider.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <iterator>

#include "app/settings.h"
#include "ui/controlid.h"

namespace vexa::ui {

namespace {

// One row of the table, tying a control id to its text. The text is a zero-terminated UTF-8
// literal.
struct ToolTip {
  int controlId;
  const char* text;
};

// The controls that edit no setting; a setting's tooltip is in its row of kSettingKeys.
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
    {id::kScanDrives, "Create the Job list from your current disk drives."},
    {id::kEditJob, "Edit current selected Job."},
    {id::kAddJob, "Append a new Job to the list."},
    {id::kKillJobs, "Delete the selected Jobs."},
    {id::kAbout, "Shows program information"},
    // Job editor
    {id::kSourceDrive, "Specify the source disk drive."},
    {id::kDestinationDrive, "Specify the destination disk drive."},
    {id::kJobCancel, "Cancel current Job edit."},
    {id::kJobOk, "Confirm the current specified Job."},
    {id::kAdditionalPath, "Insert the addition destination path"},
    // Advanced Options page
    {id::kConnect, "Map a drive letter to a network connection."},
    {id::kDisconnect, "Delete a drive letter disconnecting it from the network."},
    {id::kMonth, "Specify here the month."},
    {id::kYear, "Specify here the year."},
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
    {id::kTaskGeneration, "The generation of the backup folder: the current backup or an earlier one kept beside it."},
    // Browsing a backup
    {id::kBrowse, "Look into a backup: its folders, files, versions; find and restore files."},
    {id::kBrowseBackup, "The backup shown: a job's backup, or a folder chosen with Other folder."},
    {id::kBrowseOtherFolder, "Show another backup folder."},
    {id::kBrowseGeneration, "The generation shown: the current backup or an earlier one kept beside it."},
    {id::kBrowsePattern, "A name, or a pattern with * and ?; a pattern with a '/' is matched against the path."},
    {id::kBrowseEveryGeneration, "Search every generation of the backup, not only the one shown."},
    {id::kBrowseSearch, "Search the whole backup for the name; while it runs, stop it."},
    {id::kBrowseRestoreVersion, "Restore the version selected above."},
    {id::kBrowseRestore, "Restore the selected files, or the selected folder when no file is selected."},
    {id::kBrowseOpen, "Extract the selected file to a temporary folder and open it with its application."},
};
// clang-format on

}  // namespace

// Gives an empty string for an id without a text. The id must not be 0: settings rows without a
// control of their own carry 0, and the first of them would match.
QString ToolTipText(int controlId) {
  for (const auto& key : app::kSettingKeys) {
    if (key.controlId == controlId) return QString::fromUtf8(key.toolTip.data(), key.toolTip.size());
    // Radio buttons have ids of their own, so each choice of a setting is searched as well as the
    // row itself.
    for (const auto& choice : key.choices) {
      if (choice.controlId == controlId) return QString::fromUtf8(choice.toolTip.data(), choice.toolTip.size());
    }
  }
  // Reached only when no setting or choice has the id, so an id listed in both places would show
  // the setting's text. The search is linear, which is enough for a request made when the mouse
  // rests on a control.
  const auto* found = std::find_if(std::begin(kToolTips), std::end(kToolTips),
                                   [controlId](const ToolTip& tip) { return tip.controlId == controlId; });
  return found == std::end(kToolTips) ? QString() : QString::fromUtf8(found->text);
}

ToolTipProvider::ToolTipProvider(const int& enabled, QObject* parent) : QObject(parent), enabled_(enabled) {
  // A filter on the application object sees events before the widgets they are sent to, so dialogs
  // opened later are covered without registering anything.
  qApp->installEventFilter(this);
}

ToolTipProvider::~ToolTipProvider() {
  qApp->removeEventFilter(this);
}

QString ToolTipProvider::TextFor(const QWidget* widget) const {
  // Tested at every request, not once at construction. Zero switches the tooltips off, and the
  // empty text makes eventFilter hide what is shown.
  if (!enabled_) return {};
  // A request from a control's own inner part (a spin box's edit, a tab widget's bar)
  // counts as the control's.
  while (widget && ControlId(widget) == 0 && widget->objectName().startsWith(QLatin1String("qt_")) &&
         !widget->isWindow()) {
    // Qt names such inner parts with the prefix "qt_". The edit inside a spin box, for instance,
    // has no id, so the climb goes on to the spin box and stops there. It also stops at a widget
    // with another name and at a window, so an unrelated parent's text is not picked up by this
    // loop.
    widget = widget->parentWidget();
  }
  const int controlId = ControlId(widget);
  // A widget without an id is not looked up, which keeps 0 away from ToolTipText.
  return controlId == 0 ? QString() : ToolTipText(controlId);
}

bool ToolTipProvider::eventFilter(QObject* watched, QEvent* event) {
  // False passes the event on untouched. Only widgets go further, which makes the cast below
  // valid.
  if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  const QString text = TextFor(widget);
  if (text.isEmpty()) {
    // Takes away a tip that may still be showing for the control the mouse was on before.
    QToolTip::hideText();
    // Qt offers an ignored tooltip event to the parent widget next, and that comes through this
    // filter again. A plain label inside a control that has an id can so end up showing that
    // control's text.
    event->ignore();
  } else {
    // The event type was checked above, and Qt delivers ToolTip events as QHelpEvent, so the cast
    // holds. The position is global, as showText expects.
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, widget);
  }
  // The event ends here in both cases, so the widget's own handling does not run and a text set
  // with setToolTip is not shown.
  return true;
}

}  // namespace vexa::ui
