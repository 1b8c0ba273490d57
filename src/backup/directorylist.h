// The lines of a directory list file ("$backup.dir"): a header naming the source
// directory, then one line per entry in listing order. Lines end in CR LF.
#pragma once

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

}  // namespace vexa::backup
