// The settings, each declared once, in kSettingKeys: its place in the settings file, its
// type, default and range, and the control that edits it on the options sheet. Loading,
// validation, saving, a run's options, the sheet's pages and their tooltips all read
// the rows; a setting added here is loaded, checked, saved and shown on its section's
// page without further code.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vexa::backup {

/// Every setting's value, named after its settings key. A new record holds the defaults.
struct BackupSettings {
  BackupSettings();

  // [Backup]
  int AutoStartDelay = 0;
  int ClearArchiveAttr = 0;
  int BackupMethod = 0;
  int MaxCounter = 0;
  std::string Counter;
  int KeepGenerations = 0;  // earlier complete full backups kept beside the current tree
  int TakeOverBackup = 0;   // a backup tree of another machine, or its stale lock record, is taken over
  // [Options]
  std::string ExcludeDirs;
  std::string ExcludeFiles;
  std::string IncludeFiles;
  int CreateDirectoryList = 0;
  int EnableToolTips = 0;
  int StoreHiddenSysFiles = 0;
  int ExcludeDirsAuto = 0;
  int ExcludeDirsCase = 0;
  int CloseProgressDialog = 0;
  int NotifyOnCompletion = 0;  // an unattended run that completed without errors tells the desktop too
  int OverdueDays = 0;         // days without a completed run before a job is reported; 0: never
  int MountRunOncePerDay = 0;  // a run started by its destination's medium runs at most once a day
  int ExcludeFileBefore = 0;
  std::string ExcludeFileBeforeDate;  // "MMDDYYYY"
  // [Zip]
  int Synchronize = 0;
  int CopyFilesOnly = 0;
  int UseTmpPath = 0;
  std::string TmpPath;
  int CompressionLevel = 0;
  int CompressionThreads = 0;  // threads packing files at once; 0: one per core

  [[nodiscard]] static BackupSettings Defaults() { return {}; }
  friend bool operator==(const BackupSettings&, const BackupSettings&) = default;
};

/// How a setting is stored and checked.
enum class SettingType {
  Integer,  // a number within [minimum, maximum]
  Flag,     // 0 or 1
  Choice,   // one of minimum..maximum, shown as a group of radio buttons
  Text,     // a string; `maximum` is the longest text the sheet takes (0: no limit of its own)
};

/// The control that edits a setting on the options sheet: on the page of its section
/// ([Backup]: Backup, [Zip]: ZIP Compressor, [Options]: Advanced Options).
enum class SettingControl {
  NumberEdit,    // an edit for a number
  ReadOnlyEdit,  // shown, never edited
  CheckBox,
  RadioGroup,  // a group titled with the label; one button per choice
  Slider,
  TextEdit,
  DateFields,  // day edit (the row's control id), month list and year edit
  None,        // not on the sheet: set in the settings file only
};

/// One button of a RadioGroup.
struct SettingChoice {
  int value;
  int controlId;
  std::string_view label;
  std::string_view toolTip;
};

/// One setting, declared once.
struct SettingKey {
  std::string_view section;
  std::string_view key;
  SettingType type;
  std::variant<int BackupSettings::*, std::string BackupSettings::*> field;
  std::variant<int, std::string_view> defaultValue;
  int minimum;
  int maximum;
  /// The value used when the stored one is not a number or out of range. It differs from
  /// the default only where the default would do harm: an unreadable BackupMethod must
  /// never become a full run, which deletes the previous backup.
  int invalidValue;
  int controlId;  // 0: no control of its own
  SettingControl control;
  std::string_view label;    // the control's text on the sheet ("&" marks the access key)
  std::string_view toolTip;  // shown over the control while tooltips are on
  std::span<const SettingChoice> choices = {};
};

/// BackupMethod values.
inline constexpr int kMethodFull = 0;
inline constexpr int kMethodUpdate = 1;
inline constexpr int kMethodArchiveBit = 2;

// clang-format off
inline constexpr SettingChoice kMethodChoices[] = {
  {kMethodFull,       1010, "&Full",                              "Create a new complete backup."},
  {kMethodUpdate,     1011, "&Update (Incremental)",              "Update zip archives with changed and new files."},
  {kMethodArchiveBit, 1070, "Arc&hive bit logic (Differential)",  "Archive bit logic: backup only files with archive bit on."},
};

/// Every key, in the order in which the settings file is written; the job keys
/// ("List0", "List1", ...) are written between the [Options] and the [Zip] keys.
inline constexpr std::array<SettingKey, 27> kSettingKeys = {{
  // section   key                     type                  field                                   default  min  max   invalid  id    control                         label, tooltip
  {"Backup",  "AutoStartDelay",        SettingType::Integer, &BackupSettings::AutoStartDelay,        20,      0,   99,   20,      1051, SettingControl::NumberEdit,   "&Delay to Autostart:",
                                       "Enter here the Delay for the autostart mode."},
  {"Backup",  "ClearArchiveAttr",      SettingType::Flag,    &BackupSettings::ClearArchiveAttr,      0,       0,   1,    0,       1025, SettingControl::CheckBox,     "&Clear the source file archive attribute",
                                       "Clear the source file archive attribute when backed up."},
  {"Backup",  "BackupMethod",          SettingType::Choice,  &BackupSettings::BackupMethod,          kMethodFull, 0, 2,  kMethodUpdate, 0, SettingControl::RadioGroup,   " Backup method ",
                                       "", kMethodChoices},
  {"Backup",  "MaxCounter",            SettingType::Integer, &BackupSettings::MaxCounter,            100,     0,   365,  100,     1009, SettingControl::NumberEdit,   "&Number of Backups before Full:",
                                       "Enter the maximum number of incremental backups."},
  {"Backup",  "Counter",               SettingType::Text,    &BackupSettings::Counter,               "1",     0,   3,    0,       1018, SettingControl::ReadOnlyEdit, "Incremental Backups Counter:",
                                       "The number of remaining incremental backups."},
  {"Backup",  "KeepGenerations",       SettingType::Integer, &BackupSettings::KeepGenerations,       0,       0,   99,   0,       1090, SettingControl::NumberEdit,   "&Earlier full backups kept:",
                                       "How many earlier full backups are kept beside the current one (0: none)."},
  {"Backup",  "TakeOverBackup",        SettingType::Flag,    &BackupSettings::TakeOverBackup,        0,       0,   1,    0,       0,    SettingControl::None,         "",
                                       ""},
  {"Options", "ExcludeDirs",           SettingType::Text,    &BackupSettings::ExcludeDirs,           "Bak*;Recycled;Temp", 0, 240, 0, 1058, SettingControl::TextEdit, "&Exclude directories:",
                                       "All directories whose name begin with these strings will be skipped."},
  {"Options", "ExcludeFiles",          SettingType::Text,    &BackupSettings::ExcludeFiles,          "",      0,   240,  0,       1060, SettingControl::TextEdit,     "E&xclude files:",
                                       "For any source directory exclude these files."},
  {"Options", "IncludeFiles",          SettingType::Text,    &BackupSettings::IncludeFiles,          "",      0,   240,  0,       1059, SettingControl::TextEdit,     "I&nclude files:",
                                       "For any source directory include these files"},
  {"Options", "EnableToolTips",        SettingType::Flag,    &BackupSettings::EnableToolTips,        1,       0,   1,    1,       1055, SettingControl::CheckBox,     "Enable Tool Tips &Help",
                                       "Enable/Disable these messages."},
  {"Options", "CreateDirectoryList",   SettingType::Flag,    &BackupSettings::CreateDirectoryList,   1,       0,   1,    1,       1062, SettingControl::CheckBox,     "Create a directory &list file for each source directory",
                                       "Create the backup.dir file for every source directory"},
  {"Options", "StoreHiddenSysFiles",   SettingType::Flag,    &BackupSettings::StoreHiddenSysFiles,   1,       0,   1,    1,       1069, SettingControl::CheckBox,     "&Include System/Hidden files",
                                       "Include into the backup any hidden or system file."},
  {"Options", "ExcludeDirsAuto",       SettingType::Flag,    &BackupSettings::ExcludeDirsAuto,       1,       0,   1,    1,       148,  SettingControl::CheckBox,     "&Automatically exclude the directories: Bak*;Tmp;Temp;Recycled;Recycle",
                                       "Automatically exclude some standard directories."},
  {"Options", "ExcludeDirsCase",       SettingType::Flag,    &BackupSettings::ExcludeDirsCase,       0,       0,   1,    0,       1080, SettingControl::CheckBox,     "&Make exclude directory case sensitive",
                                       "Make the exclude directory option case sensitive."},
  {"Options", "CloseProgressDialog",   SettingType::Flag,    &BackupSettings::CloseProgressDialog,   1,       0,   1,    1,       1081, SettingControl::CheckBox,     "Close the &progress dialog when finished",
                                       "Automatically close the progress dialog if checked."},
  {"Options", "ExcludeFileBefore",     SettingType::Flag,    &BackupSettings::ExcludeFileBefore,     0,       0,   1,    0,       1078, SettingControl::CheckBox,     "Exclude files before: day",
                                       "Exclude file that are older then the specified date."},
  {"Options", "ExcludeFileBeforeDate", SettingType::Text,    &BackupSettings::ExcludeFileBeforeDate, "",      0,   8,    0,       1074, SettingControl::DateFields,   "",
                                       "Specify here the day."},
  {"Options", "NotifyOnCompletion",    SettingType::Flag,    &BackupSettings::NotifyOnCompletion,    0,       0,   1,    0,       1091, SettingControl::CheckBox,     "&Notify the desktop when an unattended backup completed",
                                       "Show a desktop notification also when a scheduled backup completed without errors (failures are always shown)."},
  {"Options", "OverdueDays",           SettingType::Integer, &BackupSettings::OverdueDays,           7,       0,   365,  7,       1092, SettingControl::NumberEdit,   "&Warn when a job has not completed for days:",
                                       "Warn at login and after a scheduled backup when a job has not completed for more than this many days (0: never)."},
  {"Options", "MountRunOncePerDay",    SettingType::Flag,    &BackupSettings::MountRunOncePerDay,    1,       0,   1,    1,       1093, SettingControl::CheckBox,     "Back up at most &once a day when the destination drive is plugged in",
                                       "A backup started by plugging in its destination drive runs at most once a day."},
  {"Zip",     "Synchronize",           SettingType::Flag,    &BackupSettings::Synchronize,           0,       0,   1,    0,       1072, SettingControl::CheckBox,     "Kill from archive the files that no longer exist (Synchronize)",
                                       "Eliminate from zip archive the source files that no longer exist."},
  {"Zip",     "CopyFilesOnly",         SettingType::Flag,    &BackupSettings::CopyFilesOnly,         0,       0,   1,    0,       1014, SettingControl::CheckBox,     "&Copy only (don't create ZIP archives)",
                                       "Do not create zip archives; only copy files."},
  {"Zip",     "UseTmpPath",            SettingType::Flag,    &BackupSettings::UseTmpPath,            0,       0,   1,    0,       1015, SettingControl::CheckBox,     "Use &Special Path for tmp files :",
                                       "Use a specified temporary path instead of default."},
  {"Zip",     "TmpPath",               SettingType::Text,    &BackupSettings::TmpPath,               "",      0,   260,  0,       1017, SettingControl::TextEdit,     "",
                                       "Enter here the custom temporary files path."},
  {"Zip",     "CompressionLevel",      SettingType::Integer, &BackupSettings::CompressionLevel,      6,       0,   9,    6,       1016, SettingControl::Slider,       "Compression &Level:",
                                       "Select the compression level."},
  {"Zip",     "CompressionThreads",    SettingType::Integer, &BackupSettings::CompressionThreads,    0,       0,   64,   0,       0,    SettingControl::None,         "",
                                       ""},
}};
// clang-format on

/// The row of `key`; every key of BackupSettings has one.
[[nodiscard]] const SettingKey& FindSettingKey(std::string_view key);

}  // namespace vexa::backup
