// What a backup keeps on each folder of its destination tree, beside the folder itself:
// the source folder's permission bits and time (the backup's folder must stay writable
// and changes as the backup writes into it), and which of the program's own files the
// folder holds, so that a check can tell a lost archive from a folder that never had one.
// Kept in the folder's extended attribute "user.vexaback.dir"; a file system without
// user extended attributes keeps none.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/directory.h"
#include "platform/error.h"
#include "platform/times.h"

namespace vexa::backup {

struct FolderRecord {
  std::uint32_t mode = 0;  // the source folder's 07777
  platform::FileTime lastWriteTime;
  bool holdsArchive = false;  // a "$backup.zip" after the folder's last step
  bool holdsList = false;     // a "$backup.dir"
  friend bool operator==(const FolderRecord&, const FolderRecord&) = default;
};

/// The folder's record, if it has one that reads.
[[nodiscard]] std::optional<FolderRecord> ReadFolderRecord(const platform::Directory& folder);
/// Writes the record unless the folder holds that one already; a folder just made (`isNew`)
/// holds none.
[[nodiscard]] platform::Win32Error WriteFolderRecord(const platform::Directory& folder, const FolderRecord& record,
                                                     bool isNew = false);

}  // namespace vexa::backup
