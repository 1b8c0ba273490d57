// Reading one entry's data back out of an archive with an independent inflater (zlib),
// checking it against the sizes and CRC its central header records.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/files.h"
#include "zipfile/archiveentry.h"

namespace vexa::restore {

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
