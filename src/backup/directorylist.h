// The lines of a directory list file ("$backup.dir"): a header naming the source
// directory, then one line per entry in listing order. Lines end in CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/listing.h"

namespace vexa::backup {

/// "Directory list of: <path>\r\n\r\n".
[[nodiscard]] std::string FormatDirectoryListHeader(std::string_view sourcePath);

/// A subdirectory: "[name], ahrs"; a file: "<size, 10 columns> dd/mm/yyyy hh.mm ahrs name",
/// or "<size> (Unknown) name" when it has no last-write time. Each attribute letter is
/// '-' when the attribute is not set; a short name, where one exists, follows as
/// ', "SHORT"'. The size is the file's true size.
[[nodiscard]] std::string FormatDirectoryListLine(const platform::FindData& entry);

/// Appends directory list lines as FormatDirectoryListLine makes them. The date and time
/// shown depend only on the whole second, so a second equal to the last one's reuses its
/// text instead of a local-time conversion (files of a directory often share it).
class DirectoryListLines {
 public:
  void Append(std::string& out, const platform::FindData& entry);

 private:
  std::int64_t second_ = 0;
  std::string dateText_;  // " dd/mm/yyyy hh.mm" of second_; empty before the first
};

}  // namespace vexa::backup
