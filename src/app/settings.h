// The settings record, the settings file and the counter of runs before a full one.
//
// The file is a profile (INI) file with the sections [Backup], [Options] and [Zip]; it
// may also hold [Drives], the drive map, which is read at startup and kept on saving.
// Every setting is declared once, in kSettingKeys (backup/settingkeys.h). A missing
// file, section or key gives the default; a number that is not a number or lies outside
// its range is reported and replaced by its row's invalidValue. Saving rewrites the file in one atomic step, so a
// failed save leaves the old file as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backup/backupjob.h"
#include "backup/settingkeys.h"
#include "platform/error.h"
#include "platform/profile.h"

namespace vexa::app {

using backup::BackupSettings;
using backup::FindSettingKey;
using backup::kMethodArchiveBit;
using backup::kMethodFull;
using backup::kMethodUpdate;
using backup::kSettingKeys;
using backup::SettingChoice;
using backup::SettingControl;
using backup::SettingKey;
using backup::SettingType;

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

/// The settings as a run takes them. A counter of 0 makes this run full.
[[nodiscard]] backup::RunOptions MakeRunOptions(const BackupSettings& settings, bool unattended);

}  // namespace vexa::app
