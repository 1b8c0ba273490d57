// Reading one entry's data back out of an archive with an independent inflater (zlib),
// checking it against the sizes and CRC its central header records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "zipfile/archiveentry.h"

namespace vexa::restore {

/// The one form an entry's name is used in: archives written elsewhere may separate with
/// "\\", and the platform layer reads both as separators, so every check sees "/".
[[nodiscard]] std::string UsedName(std::string_view internalName);

/// A name (in its used form) that stays below the directory it is restored into:
/// relative, no drive ("C:x"), no empty, "." or ".." component.
[[nodiscard]] bool IsSafeName(std::string_view name);

/// An entry's modification time as the archive keeps it, and how finely: a file counts
/// as newer only when it is newer by at least that step.
struct KeptTime {
  platform::FileTime time;
  std::int64_t step = 1;  // nanoseconds
};
[[nodiscard]] KeptTime EntryTime(const zipfile::ArchiveEntry& entry);

/// The permission bits a restored file gets: set-user-ID and set-group-ID bits are not
/// handed to whoever owns it. An entry from a Unix host keeps its bits, 0000 included.
[[nodiscard]] std::uint32_t EntryMode(const zipfile::ArchiveEntry& entry);

/// Receives the entry's bytes in order; returning false stops the reading.
using DataSink = std::function<bool(const unsigned char* data, std::size_t size)>;

/// Reads the data of `entry` from `archive` (its local header found at the entry's
/// offset), inflating deflated data, and hands it to `sink` (which may be empty).
/// Returns the empty text when the data is whole: a local header where the entry says,
/// a compressed stream that ends exactly with the entry's compressed bytes, and the
/// sizes and CRC the entry records. Otherwise the reason it is not, for the report.
[[nodiscard]] std::string ReadEntryData(platform::File& archive, const zipfile::ArchiveEntry& entry,
                                        const DataSink& sink = {});

}  // namespace vexa::restore
