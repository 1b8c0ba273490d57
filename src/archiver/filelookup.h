// File look-up, DOS date-times and directory listing for the archive engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/listing.h"

namespace vexa::archiver {

/// The DOS date-time of the file's last write (local time), 0 when there is no entry of
/// exactly that name. `attributes`, `size`, `lastWrite` (the exact time) and `mode`
/// (st_mode) are filled when found.
/// @note Times before 1980 count as 1 January 1980, so old files are never left out.
/// @note The name is taken literally: "?" and "*" are ordinary characters in Linux
///       names, and a wildcard look-up could report a different file.
[[nodiscard]] std::uint32_t LookUpFile(std::string_view name, std::uint32_t* attributes = nullptr,
                                       std::uint64_t* size = nullptr, platform::FileTime* lastWrite = nullptr,
                                       std::uint32_t* mode = nullptr);

/// True when the archive bit selects the file in archive-bit runs. A link cannot keep
/// the bit (it has no extended attributes): such runs take a link by its time instead.
[[nodiscard]] bool SelectedByArchiveBit(std::uint32_t attributes);

/// The entries of one directory, "." and ".." never included. Hidden and system
/// entries are skipped unless asked for. Closes its search when destroyed.
class DirectoryListing {
 public:
  /// False when the directory cannot be listed (or is empty). The current directory
  /// (".") is taken from `listed` when given: the caller's listing of it.
  [[nodiscard]] bool Open(std::string_view directory, bool includeHiddenSystem,
                          const std::vector<platform::FindData>* listed = nullptr);
  /// The next entry (name, attributes, size, times); false at the end.
  [[nodiscard]] bool Read(platform::FindData& entry);

 private:
  platform::FileFinder finder_;
  const std::vector<platform::FindData>* listed_ = nullptr;
  std::size_t nextListed_ = 0;
  platform::FindData pending_;
  bool open_ = false;
  bool hasPending_ = false;
  bool includeHiddenSystem_ = false;
};

}  // namespace vexa::archiver
