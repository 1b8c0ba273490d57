// The task record the scheduling agent keeps for every task it starts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::scheduler {

inline constexpr std::size_t kTaskRecordSize = 1368;
inline constexpr std::size_t kCreatorTagOffset = 40;
inline constexpr std::size_t kFirstTimeOffset = 44;
inline constexpr std::size_t kSecondTimeOffset = 60;
inline constexpr std::size_t kStartupInfoOffset = 188;
inline constexpr std::size_t kStartupInfoSize = 68;
inline constexpr std::size_t kCommandLineOffset = 289;
inline constexpr std::size_t kFriendlyNameOffset = 812;  // also where the command line's room ends

/// Our creator tag: the letters V and B.
inline constexpr std::uint32_t kCreatorTag = ('V' << 8) | 'B';

/// A time of day in the SYSTEMTIME layout; a field of kAnyTime matches every value.
struct SystemTime {
  static constexpr std::uint16_t kAnyTime = 0xFFFF;
  std::uint16_t year = kAnyTime;
  std::uint16_t month = kAnyTime;
  std::uint16_t dayOfWeek = kAnyTime;  // 0 Sunday
  std::uint16_t day = kAnyTime;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

/// One 1368-byte task record, little-endian.
class SystemAgentTask {
 public:
  using Bytes = std::array<std::uint8_t, kTaskRecordSize>;

  /// The record that starts `commandLine` at 08:00 and 12:00 every day. False when the
  /// command line or the name does not fit its field (with its terminating zero).
  [[nodiscard]] static bool Make(std::string_view commandLine, std::string_view friendlyName, SystemAgentTask& task);
  /// A copy of the record at `record` (kTaskRecordSize bytes).
  [[nodiscard]] static SystemAgentTask FromBytes(const std::uint8_t* record);

  [[nodiscard]] const Bytes& bytes() const { return bytes_; }
  [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }

  /// The zero-terminated texts of the record.
  [[nodiscard]] std::string CommandLine() const { return Text(kCommandLineOffset, kFriendlyNameOffset); }
  [[nodiscard]] std::string FriendlyName() const { return Text(kFriendlyNameOffset, kTaskRecordSize); }
  [[nodiscard]] SystemTime FirstTime() const { return TimeAt(kFirstTimeOffset); }
  [[nodiscard]] SystemTime SecondTime() const { return TimeAt(kSecondTimeOffset); }

  [[nodiscard]] std::uint32_t Number(std::size_t offset) const;
  void SetNumber(std::size_t offset, std::uint32_t value);

 private:
  [[nodiscard]] std::string Text(std::size_t begin, std::size_t end) const;
  [[nodiscard]] SystemTime TimeAt(std::size_t offset) const;
  void SetTime(std::size_t offset, const SystemTime& time);
  void SetNumber16(std::size_t offset, std::uint16_t value);

  Bytes bytes_{};
};

}  // namespace vexa::scheduler
