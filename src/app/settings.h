// The settings record, the settings file and the counter of runs before a full one.
//
// The file is a profile (INI) file with the sections [Backup], [Options] and [Zip]; it
// may also hold [Drives], the drive map, which is read at startup and kept on saving.
// A missing file, section or key gives the default; a number that does not start with
// a digit reads as 0. Saving rewrites the file in one atomic step, so a failed save
// leaves the old file as it was.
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

  [[nodiscard]] static BackupSettings Defaults();
  friend bool operator==(const BackupSettings&, const BackupSettings&) = default;
};

/// One settings key: its section, the field it fills and its default.
struct SettingKey {
  std::string_view section;
  std::string_view key;
  std::variant<int BackupSettings::*, std::string BackupSettings::*> field;
  std::variant<int, std::string_view> defaultValue;
};

// clang-format off
/// Every key, in the order in which SaveSettings writes them; the job keys
/// ("List0", "List1", ...) are written between the [Options] and the [Zip] keys.
inline const std::array<SettingKey, 21> kSettingKeys = {{
    {"Backup",  "AutoStartDelay",        &BackupSettings::AutoStartDelay,        20},
    {"Backup",  "ClearArchiveAttr",      &BackupSettings::ClearArchiveAttr,      0},
    {"Backup",  "BackupMethod",          &BackupSettings::BackupMethod,          0},
    {"Backup",  "MaxCounter",            &BackupSettings::MaxCounter,            100},
    {"Backup",  "Counter",               &BackupSettings::Counter,               "1"},
    {"Options", "ExcludeDirs",           &BackupSettings::ExcludeDirs,           "Bak*;Recycled;Temp"},
    {"Options", "ExcludeFiles",          &BackupSettings::ExcludeFiles,          ""},
    {"Options", "IncludeFiles",          &BackupSettings::IncludeFiles,          ""},
    {"Options", "EnableToolTips",        &BackupSettings::EnableToolTips,        1},
    {"Options", "CreateDirectoryList",   &BackupSettings::CreateDirectoryList,   1},
    {"Options", "StoreHiddenSysFiles",   &BackupSettings::StoreHiddenSysFiles,   1},
    {"Options", "ExcludeDirsAuto",       &BackupSettings::ExcludeDirsAuto,       1},
    {"Options", "ExcludeDirsCase",       &BackupSettings::ExcludeDirsCase,       0},
    {"Options", "CloseProgressDialog",   &BackupSettings::CloseProgressDialog,   1},
    {"Options", "ExcludeFileBefore",     &BackupSettings::ExcludeFileBefore,     0},
    {"Options", "ExcludeFileBeforeDate", &BackupSettings::ExcludeFileBeforeDate, ""},
    {"Zip",     "Synchronize",           &BackupSettings::Synchronize,           0},
    {"Zip",     "CopyFilesOnly",         &BackupSettings::CopyFilesOnly,         0},
    {"Zip",     "UseTmpPath",            &BackupSettings::UseTmpPath,            0},
    {"Zip",     "TmpPath",               &BackupSettings::TmpPath,               ""},
    {"Zip",     "CompressionLevel",      &BackupSettings::CompressionLevel,      6},
}};
// clang-format on

/// The settings file held in memory, read and written with profile-file semantics.
class SettingsStore {
 public:
  explicit SettingsStore(std::string path) : path_(std::move(path)) {}

  /// Reads the file. A missing file is an empty store (kErrorSuccess).
  [[nodiscard]] platform::Win32Error Load();
  /// Writes the whole file atomically.
  [[nodiscard]] platform::Win32Error Save() const;

  /// The number at the start of the value (decimal, or hexadecimal after "0x", with an
  /// optional sign); `defaultValue` when the key is missing; 0 when no digit follows.
  [[nodiscard]] int ReadInt(std::string_view section, std::string_view key, int defaultValue) const;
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
/// Values too long to be read whole are named in `problems`.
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
