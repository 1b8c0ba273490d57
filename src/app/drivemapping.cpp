/*
 * Keeps the drive letters configured in the settings file and the process's drive map in step.
 * Connecting or disconnecting a letter loads the file afresh, edits its section, saves it, and
 * only then builds a new map from that same profile. A failed load or save returns its error early
 * and leaves the installed map as it was.
 */
#include "app/drivemapping.h"

#include <cstdint>

#include "platform/attributes.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace vexa::app {

using platform::kErrorSuccess;
using platform::Win32Error;

namespace {

constexpr const char* kSection = "Drives";

std::string LetterKey(char letter) {
  return std::string(1, platform::ToUpperAscii(letter));
}

// Lines may name the letter as "D" or "D:".
const platform::ProfileFile::Entry* FindLine(const platform::ProfileFile& profile, char letter) {
  const auto* section = profile.FindSection(kSection);
  if (!section) return nullptr;
  const std::string key = LetterKey(letter);
  for (const auto& entry : section->entries) {
    if (entry.verbatim) continue;
    std::string name = entry.key;
    // "d:" is cut to "d" and then matches the key "D"; longer names never match.
    if (name.size() == 2 && name[1] == ':') name.pop_back();
    if (name.size() == 1 && platform::ToUpperAscii(name[0]) == key[0]) return &entry;
  }
  return nullptr;
}

void InstallMapFrom(const platform::ProfileFile& profile) {
  platform::InstallDriveMap(platform::DriveMap::Build(platform::ConfiguredDriveLines(profile),
                                                      platform::kProcessMountTable, platform::HomeDirectory()));
}

}  // namespace

Win32Error ReadDriveMappings(const std::string& settingsPath, std::vector<std::pair<std::string, std::string>>& lines) {
  platform::ProfileFile profile;
  // On failure `lines` keeps what the caller had in it.
  if (const Win32Error error = platform::ProfileFile::Load(settingsPath, profile); error.Failed()) return error;
  lines = platform::ConfiguredDriveLines(profile);
  return kErrorSuccess;
}

Win32Error ConnectDrive(const std::string& settingsPath, char letter, const std::string& directory,
                        platform::DriveType type) {
  std::uint32_t attributes = 0;
  // The empty test must precede `directory[0]`, and `attributes` counts only once the call has
  // succeeded. A relative path or a plain file also ends as path not found.
  if (directory.empty() || directory[0] != '/' || platform::GetFileAttributes(directory, attributes).Failed() ||
      (attributes & platform::kAttributeDirectory) == 0) {
    return platform::kErrorPathNotFound;
  }
  // Asks the installed map, not the file; with no map installed, no letter counts as taken.
  if (const auto map = platform::CurrentDriveMap(); map && map->Find(letter)) return platform::kErrorAlreadyExists;
  platform::ProfileFile profile;
  if (const Win32Error error = platform::ProfileFile::Load(settingsPath, profile); error.Failed()) return error;
  std::string value = directory;
  // An Unknown type writes the bare directory, without a semicolon.
  if (type != platform::DriveType::Unknown) value += ";" + std::string(platform::DriveTypeName(type));
  profile.Set(kSection, LetterKey(letter), value);
  if (const Win32Error error = profile.Save(settingsPath); error.Failed()) return error;
  InstallMapFrom(profile);
  return kErrorSuccess;
}

Win32Error DisconnectDrive(const std::string& settingsPath, char letter) {
  platform::ProfileFile profile;
  if (const Win32Error error = platform::ProfileFile::Load(settingsPath, profile); error.Failed()) return error;
  const auto* line = FindLine(profile, letter);
  if (!line) return platform::kErrorNotFound;
  // Removes the key as the file spells it, so a "d:" line goes too. The copy is needed because
  // `line` points into the profile being changed.
  profile.RemoveKey(kSection, std::string(line->key));
  if (const Win32Error error = profile.Save(settingsPath); error.Failed()) return error;
  InstallMapFrom(profile);
  return kErrorSuccess;
}

}  // namespace vexa::app
