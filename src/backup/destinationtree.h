// Making and clearing destination directories.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace vexa::backup {

class BackupRun;

/// Creates every missing directory of `path` ("D:\BAK_C\A\B"), then gives the path the
/// attribute word `attributes`. The last directory is created with the permission bits
/// `mode` (owner access always added, so the run can write into it); directories in
/// between get the default bits. Returns the error of the first creation that failed.
[[nodiscard]] platform::Win32Error CreateDirectoryChain(std::string_view path, std::uint32_t attributes,
                                                        std::uint32_t mode);

/// Empties `directory` (it stays), depth first. Links are removed, never followed;
/// a directory with another file system mounted on it is not entered. Stops at the
/// first entry that cannot be removed and logs it: false.
bool DeleteTree(BackupRun& run, std::string_view directory);

}  // namespace vexa::backup
