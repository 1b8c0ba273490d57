// The settings record, the settings file and the counter of runs before a full one.
//
// The file is a profile (INI) file with the sections [Backup], [Options] and [Zip]; it
// may also hold [Drives], the drive map, which is read at startup and kept on saving.
// Every setting is declared once, in kSettingKeys. A missing file, section or key gives
// the default; a number that is not a number or lies outside its range is reported and
// replaced by its row's invalidValue. Saving rewrites the file in one atomic step, so a
// failed save leaves the old file as it was.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backup/backupjob.h"
#include "platform/error.h"
#include "platform/profile.h"

namespace vexa::app {

/// Every option value, named after its settings key. Defaults() gives the defaults.
struct BackupSettings {
  // [Backup]
  int AutoStartDelay = 0;
  int ClearArchiveAttr = 0;
  int BackupMethod = 0;
  int MaxCounter = 0;
  std::string Counter;
  int KeepGenerations = 0;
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
  int ExcludeFileBefore = 0;
  std::string ExcludeFileBeforeDate;
  // [Zip]
  int Synchronize = 0;
  int CopyFilesOnly = 0;
  int UseTmpPath = 0;
  std::string TmpPath;
  int CompressionLevel = 0;
  int CompressionThreads = 0;

  [[nodiscard]] static BackupSettings Defaults();
  friend bool operator==(const BackupSettings&, const BackupSettings&) = default;
};

/// How a setting is stored and checked.
enum class SettingType {
  Integer,  // a number within [minimum, maximum]
  Flag,     // 0 or 1
  Choice,   // one of minimum..maximum, shown as a group of radio buttons
  Text,     // a string; `maximum` is the longest text the sheet takes (0: no limit of its own)
};

/// The control that edits a setting on the options sheet.
enum class SettingControl {
  NumberEdit,    // an edit for a number
  ReadOnlyEdit,  // shown, never edited
  CheckBox,
  RadioGroup,    // the first control id of the group; one button per value
  Slider,
  TextEdit,
  DateFields,    // month list, day and year edits
  None,          // not on the sheet: set in the settings file only
};

/// One setting, declared once: loading, validation, saving, the run's options and the
/// options sheet all use this row.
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
  int controlId;
  SettingControl control;
  std::string_view label;  // the control's text on the sheet ("&" marks the access key)
};

/// BackupMethod values.
inline constexpr int kMethodFull = 0;
inline constexpr int kMethodUpdate = 1;
inline constexpr int kMethodArchiveBit = 2;

// clang-format off
/// Every key, in the order in which SaveSettings writes them; the job keys
/// ("List0", "List1", ...) are written between the [Options] and the [Zip] keys.
inline const std::array<SettingKey, 23> kSettingKeys = {{
  // section   key                     type                  field                                   default  min  max   invalid  id    control                         label
  {"Backup",  "AutoStartDelay",        SettingType::Integer, &BackupSettings::AutoStartDelay,        20,      0,   99,   20,      1051, SettingControl::NumberEdit,   "&Delay to Autostart:"},
  {"Backup",  "ClearArchiveAttr",      SettingType::Flag,    &BackupSettings::ClearArchiveAttr,      0,       0,   1,    0,       1025, SettingControl::CheckBox,     "&Clear the source file archive attribute"},
  {"Backup",  "BackupMethod",          SettingType::Choice,  &BackupSettings::BackupMethod,          kMethodFull, 0, 2,  kMethodUpdate, 1010, SettingControl::RadioGroup, " Backup method "},
  {"Backup",  "MaxCounter",            SettingType::Integer, &BackupSettings::MaxCounter,            100,     0,   365,  100,     1009, SettingControl::NumberEdit,   "&Number of Backups before Full:"},
  {"Backup",  "Counter",               SettingType::Text,    &BackupSettings::Counter,               "1",     0,   3,    0,       1018, SettingControl::ReadOnlyEdit, "Incremental Backups Counter:"},
  {"Backup",  "KeepGenerations",       SettingType::Integer, &BackupSettings::KeepGenerations,       0,       0,   99,   0,       1090, SettingControl::NumberEdit,   "&Earlier full backups kept:"},
  {"Options", "ExcludeDirs",           SettingType::Text,    &BackupSettings::ExcludeDirs,           "Bak*;Recycled;Temp", 0, 240, 0, 1058, SettingControl::TextEdit, "&Exclude directories:"},
  {"Options", "ExcludeFiles",          SettingType::Text,    &BackupSettings::ExcludeFiles,          "",      0,   240,  0,       1060, SettingControl::TextEdit,     "E&xclude files:"},
  {"Options", "IncludeFiles",          SettingType::Text,    &BackupSettings::IncludeFiles,          "",      0,   240,  0,       1059, SettingControl::TextEdit,     "I&nclude files:"},
  {"Options", "EnableToolTips",        SettingType::Flag,    &BackupSettings::EnableToolTips,        1,       0,   1,    1,       1055, SettingControl::CheckBox,     "Enable Tool Tips &Help"},
  {"Options", "CreateDirectoryList",   SettingType::Flag,    &BackupSettings::CreateDirectoryList,   1,       0,   1,    1,       1062, SettingControl::CheckBox,     "Create a directory &list file for each source directory"},
  {"Options", "StoreHiddenSysFiles",   SettingType::Flag,    &BackupSettings::StoreHiddenSysFiles,   1,       0,   1,    1,       1069, SettingControl::CheckBox,     "&Include System/Hidden files"},
  {"Options", "ExcludeDirsAuto",       SettingType::Flag,    &BackupSettings::ExcludeDirsAuto,       1,       0,   1,    1,       148,  SettingControl::CheckBox,     "&Automatically exclude the directories: Bak*;Tmp;Temp;Recycled;Recycle"},
  {"Options", "ExcludeDirsCase",       SettingType::Flag,    &BackupSettings::ExcludeDirsCase,       0,       0,   1,    0,       1080, SettingControl::CheckBox,     "&Make exclude directory case sensitive"},
  {"Options", "CloseProgressDialog",   SettingType::Flag,    &BackupSettings::CloseProgressDialog,   1,       0,   1,    1,       1081, SettingControl::CheckBox,     "Close the &progress dialog when finished"},
  {"Options", "ExcludeFileBefore",     SettingType::Flag,    &BackupSettings::ExcludeFileBefore,     0,       0,   1,    0,       1078, SettingControl::CheckBox,     "Exclude files before: day"},
  {"Options", "ExcludeFileBeforeDate", SettingType::Text,    &BackupSettings::ExcludeFileBeforeDate, "",      0,   8,    0,       1074, SettingControl::DateFields,   ""},
  {"Zip",     "Synchronize",           SettingType::Flag,    &BackupSettings::Synchronize,           0,       0,   1,    0,       1072, SettingControl::CheckBox,     "Kill from archive the files that no longer exist (Synchronize)"},
  {"Zip",     "CopyFilesOnly",         SettingType::Flag,    &BackupSettings::CopyFilesOnly,         0,       0,   1,    0,       1014, SettingControl::CheckBox,     "&Copy only (don't create ZIP archives)"},
  {"Zip",     "UseTmpPath",            SettingType::Flag,    &BackupSettings::UseTmpPath,            0,       0,   1,    0,       1015, SettingControl::CheckBox,     "Use &Special Path for tmp files :"},
  {"Zip",     "TmpPath",               SettingType::Text,    &BackupSettings::TmpPath,               "",      0,   260,  0,       1017, SettingControl::TextEdit,     ""},
  {"Zip",     "CompressionLevel",      SettingType::Integer, &BackupSettings::CompressionLevel,      6,       0,   9,    6,       1016, SettingControl::Slider,       "Compression &Level:"},
  {"Zip",     "CompressionThreads",    SettingType::Integer, &BackupSettings::CompressionThreads,    0,       0,   64,   0,       0,    SettingControl::None,         ""},
}};
// clang-format on

/// The row of `key`; every key of BackupSettings has one.
[[nodiscard]] const SettingKey& FindSettingKey(std::string_view key);

/// The settings file held in memory, read and written with profile-file semantics.
class SettingsStore {
 public:
  explicit SettingsStore(std::string path) : path_(std::move(path)) {}

  /// Reads the file. A missing file is an empty store (kErrorSuccess); one that does not
  /// parse is kErrorInvalidData, the reason in `problem`.
  [[nodiscard]] platform::Win32Error Load(std::string* problem = nullptr);
  /// Writes the whole file atomically.
  [[nodiscard]] platform::Win32Error Save() const;

  /// At most 4095 characters of the value; `defaultValue` when the key is missing.
  [[nodiscard]] std::string ReadString(std::string_view section, std::string_view key,
                                       std::string_view defaultValue) const;
  void WriteInt(std::string_view section, std::string_view key, int value);
  /// Writes the text unchanged. A stored value that was too long to be read whole
  /// stays as it is when `value` is its readable beginning.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  [[nodiscard]] const std::string& Path() const { return path_; }
  [[nodiscard]] const platform::ProfileFile& Profile() const { return profile_; }

 private:
  std::string path_;
  platform::ProfileFile profile_;
};

inline constexpr std::size_t kMaxSettingLength = 4095;

/// "List%d".
[[nodiscard]] std::string JobKey(int number);

/// Fills the record and the job list from the store, advancing the counter on the way.
/// Values too long to be read whole and numbers that are unreadable or out of range
/// (which then take their row's invalidValue) are named in `problems`.
void LoadSettings(const SettingsStore& store, BackupSettings& settings, std::vector<std::string>& jobTexts,
                  std::vector<std::string>* problems = nullptr);

/// Writes every setting and every line of the job list (selected or not), then clears
/// the job keys left over from a longer list, and saves the file. The file is read
/// afresh first so that what else it holds is kept; when it cannot be read, nothing is
/// written and the error is returned.
[[nodiscard]] platform::Win32Error SaveSettings(const std::string& path, const BackupSettings& settings,
                                                const std::vector<std::string>& jobList);

/// Writes the counter alone, after a run that ended with OK.
[[nodiscard]] platform::Win32Error WriteCounter(const std::string& path, const std::string& counter);

/// The counter step at every start: one less, back to MaxCounter below zero.
void AdvanceCounter(BackupSettings& settings);

/// The leading decimal number of a text (optional blanks and sign); 0 when none.
[[nodiscard]] int DecimalValue(std::string_view text);

/// The values a run takes from the settings. A counter of 0 makes this run full.
[[nodiscard]] backup::RunOptions MakeRunOptions(const BackupSettings& settings, bool unattended);

}  // namespace vexa::app
