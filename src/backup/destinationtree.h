// Making, opening and clearing destination directories.
//
// Nothing here follows a link below the destination drive's directory: every level is
// opened relative to its parent without following links, so a link planted in the
// backup tree can never lead the run to write or delete anywhere else.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/directory.h"
#include "platform/error.h"

namespace vexa::backup {

class BackupRun;

/// Opens the destination directory `path` ("D:\BAK_C\A\B") level by level from its
/// drive's directory, creating the missing levels, and gives the last level the
/// attribute word `attributes`. A new last level gets the permission bits `mode` (owner
/// access always added, so the run can write into it); levels in between get the
/// default bits. `changed`, when given, is set when a level was made or the last level's
/// attributes were written. Errors: kErrorStoppedOnSymlink when a link stands where a
/// level should be, kErrorDirectory when a file does, else the error of the creation that
/// failed.
[[nodiscard]] platform::Win32Error OpenDestinationDirectory(std::string_view path, std::uint32_t attributes,
                                                            std::uint32_t mode, platform::Directory& directory,
                                                            bool* changed = nullptr);

/// Empties `directory` ("D:\BAK_C"; it stays), depth first. Links are removed, never
/// followed, also where a level of `directory` itself should be; a directory with
/// another file system mounted on it is not entered. Stops at the first entry that
/// cannot be removed and logs it: false.
bool DeleteTree(BackupRun& run, std::string_view directory);

}  // namespace vexa::backup
