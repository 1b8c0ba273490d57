// The record kept in the extended attribute "user.vexaback.attr"; not part of the interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::platform::detail {

inline constexpr const char* kAttributeRecordName = "user.vexaback.attr";
inline constexpr const char* kDirectoryRecordName = "user.vexaback.dir";

struct StoredAttributes {
  bool hidden = false;
  bool system = false;
  bool archiveCleared = false;
  std::int64_t clearedModificationTime = 0;  // ns since the epoch, when cleared
  std::uint64_t clearedSize = 0;
  friend bool operator==(const StoredAttributes&, const StoredAttributes&) = default;
};

[[nodiscard]] std::string EncodeStoredAttributes(const StoredAttributes& stored);
/// Unknown or malformed fields are ignored.
[[nodiscard]] StoredAttributes DecodeStoredAttributes(std::string_view text);

}  // namespace vexa::platform::detail
