// Drive-map rules shared by drives.cpp and drives_posix.cpp; not part of the interface.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives.h"

namespace vexa::platform::detail {

/// The mount whose mount point is the longest prefix of `directory` (the last one of equals).
[[nodiscard]] const MountEntry* MountHolding(const std::vector<MountEntry>& mounts, std::string_view directory);
[[nodiscard]] bool IsNetworkFileSystem(std::string_view type);
[[nodiscard]] DriveType DriveTypeOfMount(const MountEntry& mount, bool removableDevice);
[[nodiscard]] DriveType DriveTypeOfDirectory(const std::vector<MountEntry>& mounts, std::string_view directory);
/// True when the default map gives this mount a letter.
[[nodiscard]] bool GetsDefaultLetter(const MountEntry& mount, bool removableDevice);
/// The file-system label of the mount at `directory`, else the directory's last component.
[[nodiscard]] std::string LabelOf(std::string_view directory, const MountEntry* mount);

/// The calling thread's mount table snapshot, else the process's table read now.
[[nodiscard]] std::shared_ptr<const std::vector<MountEntry>> CurrentMountTable();

// ---- POSIX only (drives_posix.cpp) ----

/// True when `source` is a block device (or a partition of one) whose removable flag is set.
[[nodiscard]] bool IsRemovableDevice(const std::string& source);
/// The label /dev/disk/by-label gives the device `source`, or "".
[[nodiscard]] std::string FileSystemLabel(const std::string& source);

}  // namespace vexa::platform::detail
