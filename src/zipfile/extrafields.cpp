/*
 * Builds and reads the extra field lists that carry a file's times. One walker parses the list for
 * both look-up and removal, and the two time readers go through the look-up, so a malformed list
 * yields no time at all and is left as it is by removal. Times come in as Unix nanoseconds and are
 * converted to 100 ns ticks for the NTFS field and whole seconds for the extended one, both
 * written lowest byte first.
 */
#include "zipfile/extrafields.h"

#include <algorithm>
#include <limits>

namespace vexa::zipfile {
namespace {

constexpr std::uint16_t kNtfsTimeTag = 0x0001;
constexpr std::uint64_t kNtfsUnixEpoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns units since 1601
constexpr std::uint8_t kExtendedHasModificationTime = 0x01;

// Through unsigned char, as a plain char of 0x80 or more may be negative and would spoil the
// values put together from it.
unsigned Byte(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

std::uint32_t Le16(std::string_view bytes, std::size_t at) { return Byte(bytes, at) | (Byte(bytes, at + 1) << 8); }

std::uint64_t Le(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | Byte(bytes, at + static_cast<std::size_t>(i));
  return value;
}

void PutLe(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Calls visit(id, data, whole field) for each field; false when the list does not parse.
template <typename Visit>
bool ForEachField(std::string_view extra, Visit visit) {
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const std::size_t length = Le16(extra, at + 2);
    // The loop condition makes at + 4 at most the size, so the subtraction can't wrap.
    if (length > extra.size() - at - 4) return false;
    visit(static_cast<std::uint16_t>(Le16(extra, at)), extra.substr(at + 4, length), extra.substr(at, 4 + length));
    at += 4 + length;
  }
  // One to three bytes left over are too few for a header, so the list counts as malformed.
  return at == extra.size();
}

}  // namespace

std::optional<std::string_view> FindExtraField(std::string_view extra, std::uint16_t id) {
  std::optional<std::string_view> found;
  const bool parsed = ForEachField(extra, [&](std::uint16_t fieldId, std::string_view data, std::string_view) {
    if (fieldId == id && !found) found = data;
  });
  // A match found before a malformed field is dropped too.
  return parsed ? found : std::nullopt;
}

std::string WithoutExtraFields(std::string_view extra, std::initializer_list<std::uint16_t> ids) {
  std::string kept;
  const bool parsed = ForEachField(extra, [&](std::uint16_t id, std::string_view, std::string_view whole) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) kept.append(whole);
  });
  return parsed ? kept : std::string(extra);
}

std::uint64_t ToNtfsTime(platform::FileTime lastWrite) {
  // Floor division, so that times before 1970 stay in order.
  std::int64_t ticks = lastWrite.unixNanoseconds / 100;
  // Division cuts toward zero: -150 ns gives -1 with remainder -50, and the step down makes it -2.
  if (lastWrite.unixNanoseconds % 100 < 0) --ticks;
  return static_cast<std::uint64_t>(ticks + static_cast<std::int64_t>(kNtfsUnixEpoch));
}

platform::FileTime FromNtfsTime(std::uint64_t ntfsTime) {
  return {(static_cast<std::int64_t>(ntfsTime) - static_cast<std::int64_t>(kNtfsUnixEpoch)) * 100};
}

std::string TimeExtraFields(platform::FileTime lastWrite) {
  std::string fields;
  // NTFS: 4 reserved bytes, then tag 1 with modification, access and creation times;
  // the file's modification time stands for all three.
  PutLe(fields, kNtfsExtraId, 2);
  // 4 reserved bytes, 4 for tag and length, and three 8-byte times.
  PutLe(fields, 32, 2);
  PutLe(fields, 0, 4);
  PutLe(fields, kNtfsTimeTag, 2);
  PutLe(fields, 24, 2);
  const std::uint64_t ntfs = ToNtfsTime(lastWrite);
  for (int i = 0; i < 3; ++i) PutLe(fields, ntfs, 8);

  std::int64_t seconds = lastWrite.unixNanoseconds / 1000000000;
  if (lastWrite.unixNanoseconds % 1000000000 < 0) --seconds;
  if (seconds >= std::numeric_limits<std::int32_t>::min() && seconds <= std::numeric_limits<std::int32_t>::max()) {
    PutLe(fields, kExtendedTimestampExtraId, 2);
    // One flag byte and four bytes of seconds.
    PutLe(fields, 5, 2);
    PutLe(fields, kExtendedHasModificationTime, 1);
    PutLe(fields, static_cast<std::uint32_t>(static_cast<std::int32_t>(seconds)), 4);
  }
  return fields;
}

std::optional<std::uint64_t> NtfsModificationTime(std::string_view extra) {
  const auto data = FindExtraField(extra, kNtfsExtraId);
  if (!data) return std::nullopt;
  std::size_t at = 4;  // reserved
  while (at + 4 <= data->size()) {
    const std::uint32_t tag = Le16(*data, at);
    const std::size_t length = Le16(*data, at + 2);
    if (length > data->size() - at - 4) return std::nullopt;
    // A tag 1 too short for one time is skipped and the search goes on.
    if (tag == kNtfsTimeTag && length >= 8) return Le(*data, at + 4, 8);
    at += 4 + length;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ExtendedModificationTime(std::string_view extra) {
  const auto data = FindExtraField(extra, kExtendedTimestampExtraId);
  if (!data || data->size() < 5 || (Byte(*data, 0) & kExtendedHasModificationTime) == 0) return std::nullopt;
  // The signed cast brings back times before 1970: FF FF FF FF reads as -1, not 4294967295.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(Le(*data, 1, 4)));
}

}  // namespace vexa::zipfile
