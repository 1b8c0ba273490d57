// Control ids: every widget of the sheet and its dialogs carries its id as the dynamic
// property "controlId", so that the tooltip table and the tests find it by number. The
// controls of settings take theirs from their rows of kSettingKeys (SettingId).
#pragma once

#include <string_view>

class QWidget;

namespace vexa::ui {

namespace id {
// Sheet
inline constexpr int kStart = 1;
inline constexpr int kQuit = 2;
inline constexpr int kHelp = 9;
inline constexpr int kTabs = 12320;
inline constexpr int kApply = 12321;
// Backup page
inline constexpr int kJobList = 1000;
inline constexpr int kSelectAll = 1004;
inline constexpr int kScanDrives = 1020;
inline constexpr int kEditJob = 1037;
inline constexpr int kAddJob = 1049;
inline constexpr int kKillJobs = 1050;
inline constexpr int kAbout = 1063;
// Job editor
inline constexpr int kSourceDrive = 1021;
inline constexpr int kDestinationDrive = 1022;
inline constexpr int kJobCancel = 1044;
inline constexpr int kJobOk = 1045;
inline constexpr int kLocationLabel = 1056;
inline constexpr int kAdditionalPath = 1057;
// Advanced Options page
inline constexpr int kConnect = 1052;
inline constexpr int kDisconnect = 1053;
inline constexpr int kMonth = 1073;
inline constexpr int kDaySpin = 1075;
inline constexpr int kYear = 1076;
inline constexpr int kYearSpin = 1077;
// Autostart countdown
inline constexpr int kRemaining = 1039;
inline constexpr int kCountdownStart = 1040;
inline constexpr int kCountdownExit = 1041;
inline constexpr int kInteractive = 1046;
// About box
inline constexpr int kAboutDescription = 1019;
inline constexpr int kAboutBuild = 1027;
inline constexpr int kAboutProduct = 1064;
inline constexpr int kAboutVersion = 1066;
// Progress dialog
inline constexpr int kResultList = 1029;
inline constexpr int kCurrentPath = 1030;
inline constexpr int kCurrentJob = 1031;
inline constexpr int kAnimation = 1026;
inline constexpr int kElapsed = 1038;
inline constexpr int kAbortQuit = 1082;
inline constexpr int kProgressBar = 2001;  // ours: percent done and time left
inline constexpr int kShowLog = 2002;      // ours: opens the log at the end
// Disk Error dialog
inline constexpr int kDiskErrorText = 1013;
// Ours: restoring and checking backups
inline constexpr int kRestore = 2003;           // sheet: opens the Restore dialog
inline constexpr int kVerify = 2004;            // sheet: opens the Verify dialog
inline constexpr int kTaskBackup = 2005;        // the backup directory
inline constexpr int kTaskBackupBrowse = 2006;
inline constexpr int kRestoreTarget = 2007;
inline constexpr int kRestoreTargetBrowse = 2008;
inline constexpr int kRestoreAll = 2009;
inline constexpr int kRestoreMatching = 2010;
inline constexpr int kRestorePatterns = 2011;
inline constexpr int kRestoreOverwrite = 2012;
inline constexpr int kTaskStart = 2013;
inline constexpr int kTaskClose = 2014;         // Close; Stop while the work runs
inline constexpr int kTaskResults = 2015;
inline constexpr int kTaskProgress = 2016;
inline constexpr int kTaskSummary = 2017;
inline constexpr int kProgramMenu = 2018;       // sheet: the program's menu (About)
inline constexpr int kCompressionValue = 2019;  // ZIP page: the level as a number
inline constexpr int kNoJobHint = 2020;         // Backup page: what a job needs, while there is none
// Ours: the Browse backup window, and the generation pickers of Restore and Verify
inline constexpr int kBrowse = 2100;            // sheet: opens the Browse backup window
inline constexpr int kBrowseBackup = 2101;      // the job's backup or a backup folder
inline constexpr int kBrowseOtherFolder = 2102;
inline constexpr int kBrowseGeneration = 2103;
inline constexpr int kBrowseFolders = 2104;
inline constexpr int kBrowseFiles = 2105;
inline constexpr int kBrowsePattern = 2106;
inline constexpr int kBrowseEveryGeneration = 2107;
inline constexpr int kBrowseSearch = 2108;      // Search; Stop while it runs
inline constexpr int kBrowseResults = 2109;
inline constexpr int kBrowseVersions = 2110;
inline constexpr int kBrowseRestoreVersion = 2111;
inline constexpr int kBrowseRestore = 2112;
inline constexpr int kBrowseOpen = 2113;
inline constexpr int kBrowseClose = 2114;
inline constexpr int kBrowseStatus = 2115;
inline constexpr int kBrowseTabs = 2116;
inline constexpr int kBrowseRestoreOriginal = 2117;
inline constexpr int kBrowseRestoreElsewhere = 2118;
inline constexpr int kBrowseRestoreFolder = 2119;
inline constexpr int kBrowseRestoreFolderBrowse = 2120;
inline constexpr int kBrowseRestoreOk = 2121;
inline constexpr int kTaskGeneration = 2122;    // Restore and Verify: the generation of the backup folder
}  // namespace id

/// Help topics of the sheet's pages and dialogs.
namespace topic {
inline constexpr int kAbout = 1;
inline constexpr int kBackupPage = 3;
inline constexpr int kZipPage = 4;
inline constexpr int kCountdown = 5;
inline constexpr int kEditJob = 6;
inline constexpr int kAddJob = 7;
inline constexpr int kProgress = 8;
inline constexpr int kAdvancedPage = 9;
inline constexpr int kRestore = 10;
inline constexpr int kVerify = 11;
inline constexpr int kBrowse = 12;
}  // namespace topic

/// The control id of a setting's control; with `choice`, of that choice's button.
[[nodiscard]] int SettingId(std::string_view key);
[[nodiscard]] int SettingId(std::string_view key, int choice);

/// Gives `widget` its control id and returns it.
template <typename W>
W* WithId(W* widget, int controlId);
void SetControlId(QWidget* widget, int controlId);
/// The control id of `widget`; 0 when it has none.
[[nodiscard]] int ControlId(const QWidget* widget);
/// The descendant of `root` with that id, or null.
[[nodiscard]] QWidget* FindControl(const QWidget* root, int controlId);

template <typename W>
W* WithId(W* widget, int controlId) {
  SetControlId(widget, controlId);
  return widget;
}

}  // namespace vexa::ui
