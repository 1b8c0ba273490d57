/*
 * Moves the settings between the profile file and the record a run uses, driven by the rows of
 * kSettingKeys. Loading checks each stored value against its row, steps the counter down once and
 * then collects the job texts. Saving never writes from an old copy: it reads the file again, lays
 * the current values over it and saves the result. MakeRunOptions judges the counter after that
 * step, so it has to follow LoadSettings for the count to choose a full run at the right start.
 */
#include "app/settings.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

#include "platform/text.h"

namespace vexa::app {

using platform::kErrorSuccess;
using platform::Win32Error;

namespace {

// The stored number when the whole text is one (optional sign, then decimal digits or
// "0x" and hexadecimal digits, few enough never to wrap) and lies in the row's range.
std::optional<int> ValidNumber(std::string_view text, const SettingKey& key) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  // A bare "0x" is not taken as hexadecimal; it falls to the decimal test, where the 'x' fails it.
  const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  if (hex) digits.remove_prefix(2);
  // Seven hexadecimal digits reach 268435455 and nine decimal ones 999999999, so both fit an int
  // with either sign. Leading zeros count towards the limit: "0000000005" has ten digits and is
  // refused.
  const bool whole = !digits.empty() && digits.size() <= (hex ? 7u : 9u) &&
                     std::all_of(digits.begin(), digits.end(), hex ? platform::IsAsciiHexDigit : platform::IsAsciiDigit);
  if (!whole) return std::nullopt;
  const int value = static_cast<int>(platform::ParseProfileInteger(text));
  if (value < key.minimum || value > key.maximum) return std::nullopt;
  return value;
}

void ReadKey(const SettingsStore& store, const SettingKey& key, BackupSettings& settings,
             std::vector<std::string>* problems) {
  // Text rows are taken as stored; their minimum and maximum are not checked here, which is why
  // LoadSettings tests Counter itself.
  if (const auto* textField = std::get_if<std::string BackupSettings::*>(&key.field)) {
    settings.*(*textField) = store.ReadString(key.section, key.key, std::get<std::string_view>(key.defaultValue));
    return;
  }
  int& field = settings.*std::get<int BackupSettings::*>(key.field);
  const auto stored = store.Profile().Get(key.section, key.key);
  if (!stored) {
    // A missing key is normal and takes the default without a report; only a value that is present
    // and bad goes to invalidValue. For BackupMethod a missing key gives 0, a stored "7" gives 1.
    field = std::get<int>(key.defaultValue);
  } else if (const auto value = ValidNumber(*stored, key)) {
    field = *value;
  } else {
    field = key.invalidValue;
    if (problems) {
      problems->push_back("The value \"" + platform::EscapeControlCharacters(*stored) + "\" of " +
                          std::string(key.key) + " in [" + std::string(key.section) + "] of " +
                          platform::EscapeControlCharacters(store.Path()) + " is not a number from " +
                          std::to_string(key.minimum) + " to " + std::to_string(key.maximum) + "; " +
                          std::to_string(key.invalidValue) + " is used.");
    }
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

}  // namespace

Win32Error SettingsStore::Load(std::string* problem) {
  return platform::ProfileFile::Load(path_, profile_, problem);
}

Win32Error SettingsStore::Save() const {
  return profile_.Save(path_);
}

std::string SettingsStore::ReadString(std::string_view section, std::string_view key,
                                      std::string_view defaultValue) const {
  // The default stands in for a missing key only. A key stored with an empty value reads as empty,
  // so a user can clear ExcludeDirs without its default coming back.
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
    // A value of exactly the maximum length may be a cut one. If the stored text is longer and
    // begins with it, writing would lose the tail, so the store is left alone.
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
    // Walks the file itself rather than kSettingKeys, so overlong values in job keys and in
    // sections without rows are named too.
    for (const auto& section : store.Profile().Sections()) {
      for (const auto& entry : section.entries) {
        if (entry.value.size() > kMaxSettingLength) {
          problems->push_back("The value of " + platform::EscapeControlCharacters(entry.key) + " in [" +
                              platform::EscapeControlCharacters(section.name) + "] of " +
                              platform::EscapeControlCharacters(store.Path()) +
                              " is longer than " + std::to_string(kMaxSettingLength) +
                              " characters; only its beginning is used.");
        }
      }
    }
  }
  for (const auto& key : kSettingKeys) ReadKey(store, key, settings, problems);
  // A counter beyond any MaxCounter would hold off the full runs for good.
  const SettingKey& maxCounter = FindSettingKey("MaxCounter");
  if (!settings.Counter.empty() && !ValidNumber(settings.Counter, maxCounter)) {
    if (problems) {
      problems->push_back("The value \"" + platform::EscapeControlCharacters(settings.Counter) +
                          "\" of Counter in [Backup] of " + platform::EscapeControlCharacters(store.Path()) +
                          " is not a number from 0 to " + std::to_string(maxCounter.maximum) +
                          "; the count starts again from MaxCounter.");
    }
    // The step below turns "0" into MaxCounter: with MaxCounter 100, a stored "999" ends as "100".
    settings.Counter = "0";
  }
  // Needs MaxCounter loaded and Counter checked, so it stays after both. With no file, the default
  // "1" becomes "0" here, which makes the first run full.
  AdvanceCounter(settings);
  jobTexts.clear();
  // Numbering must have no gaps: with List0, List1 and List3 stored, reading ends at List2 and
  // List3 is not loaded.
  for (int n = 0;; ++n) {
    std::string text = store.ReadString("Backup", JobKey(n), "");
    if (text.empty()) break;
    jobTexts.push_back(std::move(text));
  }
}

Win32Error SaveSettings(const std::string& path, const BackupSettings& settings,
                        const std::vector<std::string>& jobList) {
  SettingsStore store(path);
  if (const Win32Error error = store.Load(); error.Failed()) return error;
  for (const auto& key : kSettingKeys) {
    if (key.section != "Zip") WriteKey(store, key, settings);
  }
  // Keeps counting past the list, so the clearing loop starts at the first leftover key. Saving
  // three jobs over five empties List3 and List4 and stops at List5.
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
  if (const Win32Error error = store.Load(); error.Failed()) return error;
  // Start saved the count a completed run stores: rewriting it would only cost two flushes.
  if (store.Profile().Get("Backup", "Counter") == counter) return kErrorSuccess;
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
    // Clamping at every digit keeps the next multiplication by ten well inside long long, however
    // many digits follow. Reading stops at the first other character: " 12abc" gives 12.
    value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
  }
  return static_cast<int>(negative ? -value : value);
}

void AdvanceCounter(BackupSettings& settings) {
  long long n = static_cast<long long>(DecimalValue(settings.Counter)) - 1;
  // With MaxCounter 100 the count goes "1", "0", "100", "99". With MaxCounter 0 it returns to 0
  // each time, so every run is full.
  if (n < 0) n = settings.MaxCounter;
  settings.Counter = std::to_string(n);
}

backup::RunOptions MakeRunOptions(const BackupSettings& settings, bool unattended) {
  backup::RunOptions options(settings);
  // Overrides the method in the run's copy only; the user's chosen BackupMethod in `settings`
  // stays for the next save.
  if (DecimalValue(settings.Counter) == 0) options.BackupMethod = kMethodFull;
  options.unattended = unattended;
  return options;
}

}  // namespace vexa::app
