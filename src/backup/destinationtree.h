// Making, opening and deleting destination directories.
//
// Nothing here follows a link below the destination drive's directory: every level is
// opened relative to its parent without following links, so a link planted in the
// backup tree can never lead the run to write or delete anywhere else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"
#include "platform/error.h"
#include "platform/files.h"

namespace vexa::backup {

class BackupRun;

/// The levels of the destination directory opened last, still open.
struct DestinationLevels {
  std::string drive;
  platform::Directory driveDirectory;  // kept while the drive's path leads to it
  platform::FileStatus root;           // its status when opened
  platform::OpenLevels levels;
  bool madeLast = false;  // the last level is new: made by the call that opened it
};

/// "D:\BAK_C\A" -> `drive` "D:\" and {"BAK_C", "A"}.
[[nodiscard]] std::vector<std::string> SplitBelowDrive(std::string_view path, std::string& drive);

/// Opens the destination directory `path` ("D:\BAK_C\A\B") level by level from its
/// drive's directory, creating the missing levels, and gives the last level the
/// attribute word `attributes`. A new last level gets the permission bits `mode` (owner
/// access always added, so the run can write into it); levels in between get the
/// default bits. `changed`, when given, is set when a level was made or the last level's
/// attributes were written. Errors: kErrorStoppedOnSymlink when a link stands where a
/// level should be, kErrorDirectory when a file does, else the error of the creation that
/// failed. The levels above the last that `opened` holds from the call before are used
/// again while the drive's directory is the same; `opened` then holds this call's, and
/// `directory` points at the last one's handle, which `opened` keeps open until its next
/// call or until it is cleared.
[[nodiscard]] platform::Win32Error OpenDestinationDirectory(std::string_view path, std::uint32_t attributes,
                                                            std::uint32_t mode, const platform::Directory*& directory,
                                                            DestinationLevels& opened, bool* changed = nullptr);

enum class TreeDeletion {
  Deleted,
  Stopped,      // at an entry that could not be removed, logged
  HoldsSource,  // `source` is the tree or lies in it: stopped there, nothing logged
};

/// Deletes the entry `name` of `parent` with everything below it (shown as `shown`;
/// the entry itself stays when `keepTop`), depth first. Links are removed, never
/// followed; a mount point is not entered, and neither is the directory `source` (the
/// job's source root, however it was reached). Stops at the first entry that cannot be
/// removed.
TreeDeletion DeleteEntryTree(BackupRun& run, const platform::Directory& parent, const std::string& shown,
                             std::string_view name, bool keepTop, const platform::FileStatus& source);

}  // namespace vexa::backup
