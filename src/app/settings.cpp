#include "app/settings.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace vexa::app {

using platform::kErrorSuccess;
using platform::Win32Error;

namespace {

const SettingKey& FindKey(std::string_view key) {
  return *std::find_if(kSettingKeys.begin(), kSettingKeys.end(), [key](const SettingKey& k) { return k.key == key; });
}

void ReadKey(const SettingsStore& store, const SettingKey& key, BackupSettings& settings) {
  if (const auto* intField = std::get_if<int BackupSettings::*>(&key.field)) {
    settings.*(*intField) = store.ReadInt(key.section, key.key, std::get<int>(key.defaultValue));
  } else {
    settings.*std::get<std::string BackupSettings::*>(key.field) =
        store.ReadString(key.section, key.key, std::get<std::string_view>(key.defaultValue));
  }
}

void WriteKey(SettingsStore& store, const SettingKey& key, const BackupSettings& settings) {
  if (const auto* intField = std::get_if<int BackupSettings::*>(&key.field)) {
    store.WriteInt(key.section, key.key, settings.*(*intField));
  } else {
    store.WriteString(key.section, key.key, settings.*std::get<std::string BackupSettings::*>(key.field));
  }
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The profile functions' integers: wrap around like a 32-bit unsigned number.
int ProfileInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::uint32_t base = 10;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < text.size() &&
      HexDigit(text[i + 2]) >= 0) {
    base = 16;
    i += 2;
  }
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0 || static_cast<std::uint32_t>(digit) >= base) break;
    value = value * base + static_cast<std::uint32_t>(digit);
  }
  return static_cast<int>(negative ? 0u - value : value);
}

// Read before the counter step, in this order; the job list and [Zip] follow it.
constexpr std::string_view kReadOrder[] = {
    "AutoStartDelay",      "ClearArchiveAttr", "BackupMethod",        "ExcludeDirs",
    "ExcludeFiles",        "IncludeFiles",     "CreateDirectoryList", "EnableToolTips",
    "StoreHiddenSysFiles", "ExcludeDirsAuto",  "ExcludeDirsCase",     "CloseProgressDialog",
    "MaxCounter",          "Counter",          "ExcludeFileBefore",   "ExcludeFileBeforeDate",
};

}  // namespace

BackupSettings BackupSettings::Defaults() {
  BackupSettings settings;
  const SettingsStore empty("");
  for (const auto& key : kSettingKeys) ReadKey(empty, key, settings);
  return settings;
}

Win32Error SettingsStore::Load() {
  return platform::ProfileFile::Load(path_, profile_);
}

Win32Error SettingsStore::Save() const {
  return profile_.Save(path_);
}

int SettingsStore::ReadInt(std::string_view section, std::string_view key, int defaultValue) const {
  const auto value = profile_.Get(section, key);
  return value ? ProfileInt(*value) : defaultValue;
}

std::string SettingsStore::ReadString(std::string_view section, std::string_view key,
                                      std::string_view defaultValue) const {
  const auto value = profile_.Get(section, key);
  return std::string(value ? std::string_view(*value).substr(0, kMaxSettingLength) : defaultValue);
}

void SettingsStore::WriteInt(std::string_view section, std::string_view key, int value) {
  profile_.Set(section, key, std::to_string(value));
}

void SettingsStore::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // A value cut to its first kMaxSettingLength characters on reading is not cut on
  // writing it back unchanged.
  if (value.size() == kMaxSettingLength) {
    const auto stored = profile_.Get(section, key);
    if (stored && stored->size() > kMaxSettingLength && stored->starts_with(value)) return;
  }
  profile_.Set(section, key, value);
}

std::string JobKey(int number) {
  return "List" + std::to_string(number);
}

void LoadSettings(const SettingsStore& store, BackupSettings& settings, std::vector<std::string>& jobTexts,
                  std::vector<std::string>* problems) {
  if (problems) {
    for (const auto& section : store.Profile().Sections()) {
      for (const auto& entry : section.entries) {
        if (entry.value.size() > kMaxSettingLength) {
          problems->push_back("The value of " + entry.key + " in [" + section.name + "] of " + store.Path() +
                              " is longer than " + std::to_string(kMaxSettingLength) +
                              " characters; only its beginning is used.");
        }
      }
    }
  }
  for (const auto name : kReadOrder) ReadKey(store, FindKey(name), settings);
  AdvanceCounter(settings);
  jobTexts.clear();
  for (int n = 0;; ++n) {
    std::string text = store.ReadString("Backup", JobKey(n), "");
    if (text.empty()) break;
    jobTexts.push_back(std::move(text));
  }
  for (const auto& key : kSettingKeys) {
    if (key.section == "Zip") ReadKey(store, key, settings);
  }
}

Win32Error SaveSettings(const std::string& path, const BackupSettings& settings,
                        const std::vector<std::string>& jobList) {
  SettingsStore store(path);
  if (const Win32Error error = store.Load(); error != kErrorSuccess) return error;
  for (const auto& key : kSettingKeys) {
    if (key.section != "Zip") WriteKey(store, key, settings);
  }
  int n = 0;
  for (const auto& text : jobList) store.WriteString("Backup", JobKey(n++), text);
  // Jobs left from a longer list: the reader stops at the first empty key.
  for (; !store.ReadString("Backup", JobKey(n), "").empty(); ++n) store.WriteString("Backup", JobKey(n), "");
  for (const auto& key : kSettingKeys) {
    if (key.section == "Zip") WriteKey(store, key, settings);
  }
  return store.Save();
}

Win32Error WriteCounter(const std::string& path, const std::string& counter) {
  SettingsStore store(path);
  if (const Win32Error error = store.Load(); error != kErrorSuccess) return error;
  store.WriteString("Backup", "Counter", counter);
  return store.Save();
}

int DecimalValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
  }
  return static_cast<int>(negative ? -value : value);
}

void AdvanceCounter(BackupSettings& settings) {
  long long n = static_cast<long long>(DecimalValue(settings.Counter)) - 1;
  if (n < 0) n = settings.MaxCounter;
  settings.Counter = std::to_string(n);
}

backup::RunOptions MakeRunOptions(const BackupSettings& settings, bool unattended) {
  backup::RunOptions options;
  options.backupMethod = static_cast<backup::BackupMethod>(settings.BackupMethod);
  if (DecimalValue(settings.Counter) == 0) options.backupMethod = backup::BackupMethod::Full;
  options.clearArchiveAttr = settings.ClearArchiveAttr != 0;
  options.excludeDirs = settings.ExcludeDirs;
  options.excludeFiles = settings.ExcludeFiles;
  options.includeFiles = settings.IncludeFiles;
  options.storeHiddenSysFiles = settings.StoreHiddenSysFiles != 0;
  options.excludeFileBefore = settings.ExcludeFileBefore != 0;
  options.excludeFileBeforeDate = settings.ExcludeFileBeforeDate;
  options.createDirectoryList = settings.CreateDirectoryList != 0;
  options.excludeDirsAuto = settings.ExcludeDirsAuto != 0;
  options.excludeDirsCase = settings.ExcludeDirsCase != 0;
  options.closeProgressDialog = settings.CloseProgressDialog != 0;
  options.synchronize = settings.Synchronize != 0;
  options.copyFilesOnly = settings.CopyFilesOnly != 0;
  options.useTmpPath = settings.UseTmpPath != 0;
  options.tmpPath = settings.TmpPath;
  options.compressionLevel = settings.CompressionLevel;
  options.unattended = unattended;
  return options;
}

}  // namespace vexa::app
