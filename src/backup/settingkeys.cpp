/*
 * Fills new settings from the rows of kSettingKeys and finds a row by its key.
 */
#include "backup/settingkeys.h"

#include <algorithm>

namespace vexa::backup {

BackupSettings::BackupSettings() {
  for (const auto& key : kSettingKeys) {
    // A row's default must hold the type its field points to, or std::get throws.
    if (const auto* textField = std::get_if<std::string BackupSettings::*>(&key.field)) {
      this->*(*textField) = std::string(std::get<std::string_view>(key.defaultValue));
    } else {
      this->*std::get<int BackupSettings::*>(key.field) = std::get<int>(key.defaultValue);
    }
  }
}

// The match is exact, including case.
const SettingKey& FindSettingKey(std::string_view key) {
  return *std::find_if(kSettingKeys.begin(), kSettingKeys.end(), [key](const SettingKey& k) { return k.key == key; });
}

}  // namespace vexa::backup
