// Times: file times, local time, DOS date-time, the millisecond tick.
//
// A FileTime is a point in time in nanoseconds since the Unix epoch (UTC); it stands
// for the Win32 FILETIME. Local time is the C library's local time (TZ).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace vexa::platform {

struct FileTime {
  std::int64_t unixNanoseconds = 0;
  friend bool operator==(FileTime, FileTime) = default;
  friend auto operator<=>(FileTime, FileTime) = default;
};

/// SYSTEMTIME.
struct SystemTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;  // 1..12
  std::uint16_t dayOfWeek = 0;  // 0 Sunday
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

/// GetLocalTime.
[[nodiscard]] SystemTime GetLocalTime();

/// The whole second a time falls in (rounded down): all that the local-time
/// conversions below take of it, apart from SystemTime's milliseconds.
[[nodiscard]] std::int64_t WholeSecond(FileTime time);

/// FileTimeToLocalFileTime + FileTimeToSystemTime in one step.
[[nodiscard]] SystemTime FileTimeToLocalSystemTime(FileTime time);

/// "M/D/YYYY, HH:MM:SS" in local time: how the program names when a run started.
[[nodiscard]] std::string LocalMomentText(FileTime time);

/// The 32-bit DOS date-time: (year - 1980) * 512 + month * 32 + day in the high 16
/// bits, hour * 2048 + minute * 32 + second / 2 in the low 16 bits. Years before 1980
/// give 1980-01-01 00:00:00, years after 2107 give 2107-12-31 23:59:58; a leap second
/// counts as 59.
[[nodiscard]] std::uint32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second);

/// A day of the calendar, as the date filter names it.
struct CalendarDate {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  friend bool operator==(CalendarDate, CalendarDate) = default;
};

/// Days in a month of the Gregorian calendar (February 29 in years divisible by 4 but
/// not by 100, and in those divisible by 400); 0 for a month outside 1..12.
[[nodiscard]] int DaysInMonth(int year, int month);

/// The earliest and latest years of the date filter, the years a DOS date can hold.
inline constexpr int kFirstFilterYear = 1980;
inline constexpr int kLastFilterYear = 2107;

/// The one rule for the date filter: a real day of the Gregorian calendar that a DOS
/// date can hold, 1 January 1980 to 31 December 2107.
[[nodiscard]] bool IsValidFilterDate(CalendarDate date);

/// The date filter's text form, eight digits mmddyyyy, read by IsValidFilterDate's rule;
/// nullopt for any other text.
[[nodiscard]] std::optional<CalendarDate> ParseFilterDate(std::string_view mmddyyyy);

/// FileTimeToLocalFileTime + FileTimeToDosDateTime: the 32-bit DOS date-time
/// (date in the high 16 bits) of the local time of `time`.
/// @note Never fails: a time before 1980-01-01 00:00:00 local gives that moment
///       (0x00210000), one after the last DOS time gives 2107-12-31 23:59:58.
[[nodiscard]] std::uint32_t FileTimeToDosDateTime(FileTime time);

/// FileTimeToDosDateTime that keeps its last result: a time in the same whole second
/// gets it without another local-time conversion (files written together share it).
class DosDateTimeConverter {
 public:
  [[nodiscard]] std::uint32_t operator()(FileTime time);

 private:
  bool known_ = false;
  std::int64_t second_ = 0;
  std::uint32_t dosDateTime_ = 0;
};

/// Local DOS date-time back to a FileTime (seconds resolution, even seconds).
[[nodiscard]] FileTime DosDateTimeToFileTime(std::uint32_t dosDateTime);

/// GetTickCount: milliseconds of a monotonic clock, wrapping at 2^32.
[[nodiscard]] std::uint32_t GetTickCount();

/// Sets the last-write (and last-access) time of a file without following a link.
/// Errors: from utimensat (2, 3, 5, ...).
[[nodiscard]] Win32Error SetFileTime(std::string_view path, FileTime lastWrite);

}  // namespace vexa::platform
