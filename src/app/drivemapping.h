// Drive letters the user maps to folders: the settings file's [Drives] section.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/drives.h"
#include "platform/error.h"

namespace vexa::app {

/// The [Drives] lines of the settings file, letter and value ("/media/x;removable").
/// Errors: those of reading the file.
[[nodiscard]] platform::Win32Error ReadDriveMappings(const std::string& settingsPath,
                                                     std::vector<std::pair<std::string, std::string>>& lines);

/// Maps `letter` to `directory` in [Drives] (with `type` unless it is Unknown, which
/// lets the mount table decide) and makes the new map the process's. The directory
/// must be an absolute path to an existing directory (kErrorPathNotFound otherwise);
/// a letter that is already mapped is refused with kErrorAlreadyExists.
[[nodiscard]] platform::Win32Error ConnectDrive(const std::string& settingsPath, char letter,
                                                const std::string& directory, platform::DriveType type);

/// Removes the [Drives] line of `letter` and rebuilds the process's map.
/// kErrorNotFound when [Drives] has no such line.
[[nodiscard]] platform::Win32Error DisconnectDrive(const std::string& settingsPath, char letter);

}  // namespace vexa::app
