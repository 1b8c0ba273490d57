// The extra fields that carry a file's times, and the list form every extra field shares
// (a 16-bit id, a 16-bit length, that many bytes).
//
// New entries carry two time fields: the NTFS field (id 0x000A, tag 1) with the exact
// modification time in 100 ns units, which the update decision compares when an entry has
// it, and the extended timestamp (id 0x5455) with the modification time in UTC seconds,
// which other readers use to restore times outside the DOS range and across time zones.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/times.h"

namespace vexa::zipfile {

inline constexpr std::uint16_t kNtfsExtraId = 0x000A;
inline constexpr std::uint16_t kExtendedTimestampExtraId = 0x5455;

/// The data of the first field with `id` in `extra`; nothing when there is none or the
/// list does not parse.
[[nodiscard]] std::optional<std::string_view> FindExtraField(std::string_view extra, std::uint16_t id);

/// `extra` without the fields whose id is in `ids`; unchanged when it does not parse.
[[nodiscard]] std::string WithoutExtraFields(std::string_view extra, std::initializer_list<std::uint16_t> ids);

/// The time fields for a file last written at `lastWrite`: the NTFS field, then the
/// extended timestamp when the time fits its signed 32-bit seconds.
[[nodiscard]] std::string TimeExtraFields(platform::FileTime lastWrite);

/// `lastWrite` in the NTFS field's unit: 100 ns since 1601-01-01 UTC.
[[nodiscard]] std::uint64_t ToNtfsTime(platform::FileTime lastWrite);
[[nodiscard]] platform::FileTime FromNtfsTime(std::uint64_t ntfsTime);

/// The exact modification time an extra field list records (NTFS field, tag 1), in
/// 100 ns units; nothing when it records none.
[[nodiscard]] std::optional<std::uint64_t> NtfsModificationTime(std::string_view extra);

/// The modification time of the extended timestamp field, in Unix seconds; nothing when
/// the list has none or it carries no modification time.
[[nodiscard]] std::optional<std::int64_t> ExtendedModificationTime(std::string_view extra);

}  // namespace vexa::zipfile
