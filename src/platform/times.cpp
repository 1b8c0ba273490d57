/*
 * Converts between nanosecond Unix times, local calendar fields and packed DOS date-time words.
 * Conversions from a FileTime first round down to a whole second, then let localtime_r apply the
 * process's time zone, so results depend on that zone. Packing clamps to what the DOS format can
 * hold, and filter dates are checked by calendar rules alone.
 */
#include "platform/times.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace vexa::platform {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::uint32_t kFirstDosDateTime = 0x00210000;  // 1980-01-01 00:00:00
constexpr std::uint32_t kLastDosDateTime = 0xFF9FBF7D;   // 2107-12-31 23:59:58

}  // namespace

std::int64_t WholeSecond(FileTime time) {
  // Division truncates toward zero, so a negative remainder needs one step down: -1 ns gives 0,
  // then -1. This keeps times before 1970 in the second that contains them.
  std::int64_t seconds = time.unixNanoseconds / kNanosecondsPerSecond;
  if (time.unixNanoseconds % kNanosecondsPerSecond < 0) --seconds;
  return seconds;
}

SystemTime FileTimeToLocalSystemTime(FileTime time) {
  const std::time_t seconds = static_cast<std::time_t>(WholeSecond(time));
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return {};
  SystemTime out;
  out.year = static_cast<std::uint16_t>(local.tm_year + 1900);
  out.month = static_cast<std::uint16_t>(local.tm_mon + 1);
  out.dayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
  out.day = static_cast<std::uint16_t>(local.tm_mday);
  out.hour = static_cast<std::uint16_t>(local.tm_hour);
  out.minute = static_cast<std::uint16_t>(local.tm_min);
  out.second = static_cast<std::uint16_t>(local.tm_sec);
  // The rounded-down second keeps this difference from going negative: -1 ns lies 999,999,999 ns
  // after second -1 and gives 999.
  out.milliseconds =
      static_cast<std::uint16_t>((time.unixNanoseconds - WholeSecond(time) * kNanosecondsPerSecond) / 1'000'000);
  return out;
}

std::uint32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return kFirstDosDateTime;
  if (year > 2107) return kLastDosDateTime;
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  // Seconds are stored halved, so odd ones lose one. A leap second of 60 would give 30, which
  // reads back as 60; the cap makes it 29, that is 58.
  const auto clock = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (std::min(second, 59) / 2));
  return (date << 16) | clock;
}

int DaysInMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && !leap ? 28 : kDays[month - 1];
}

bool IsValidFilterDate(CalendarDate date) {
  // The month needs no check of its own: DaysInMonth gives 0 for a bad one, which no day from 1 up
  // can satisfy.
  return date.year >= kFirstFilterYear && date.year <= kLastFilterYear && date.day >= 1 &&
         date.day <= DaysInMonth(date.year, date.month);
}

std::optional<CalendarDate> ParseFilterDate(std::string_view mmddyyyy) {
  if (mmddyyyy.size() != 8) return std::nullopt;
  int digits[8];
  for (std::size_t i = 0; i < 8; ++i) {
    if (mmddyyyy[i] < '0' || mmddyyyy[i] > '9') return std::nullopt;
    digits[i] = mmddyyyy[i] - '0';
  }
  // The year comes first here though it ends the text: "02292024" becomes 2024, 2, 29.
  const CalendarDate date{digits[4] * 1000 + digits[5] * 100 + digits[6] * 10 + digits[7], digits[0] * 10 + digits[1],
                          digits[2] * 10 + digits[3]};
  if (!IsValidFilterDate(date)) return std::nullopt;
  return date;
}

std::uint32_t FileTimeToDosDateTime(FileTime time) {
  const std::int64_t seconds64 = WholeSecond(time);
  const std::time_t seconds = static_cast<std::time_t>(seconds64);
  std::tm local{};
  // Conversion fails when the year does not fit the tm field; the sign then tells which end of the
  // DOS range is nearer.
  if (!localtime_r(&seconds, &local)) return seconds64 < 0 ? kFirstDosDateTime : kLastDosDateTime;
  return PackDosDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                         local.tm_sec);
}

std::uint32_t DosDateTimeConverter::operator()(FileTime time) {
  const std::int64_t second = WholeSecond(time);
  // Times within one second share a DOS value, so runs of equal seconds skip the time zone
  // conversion. The members change without a lock, so threads must not share a converter
  // unsynchronised.
  if (!known_ || second != second_) {
    dosDateTime_ = FileTimeToDosDateTime(time);
    second_ = second;
    known_ = true;
  }
  return dosDateTime_;
}

FileTime DosDateTimeToFileTime(std::uint32_t dosDateTime) {
  std::tm local{};
  local.tm_year = static_cast<int>((dosDateTime >> 25) & 0x7F) + 80;
  local.tm_mon = static_cast<int>((dosDateTime >> 21) & 0x0F) - 1;
  local.tm_mday = static_cast<int>((dosDateTime >> 16) & 0x1F);
  local.tm_hour = static_cast<int>((dosDateTime >> 11) & 0x1F);
  local.tm_min = static_cast<int>((dosDateTime >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(dosDateTime & 0x1F) * 2;
  // A negative value makes mktime work out whether daylight saving applies on that date; 0 would
  // shift summer times by the saving.
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  return FileTime{static_cast<std::int64_t>(seconds) * kNanosecondsPerSecond};
}

std::string LocalMomentText(FileTime time) {
  const SystemTime local = FileTimeToLocalSystemTime(time);
  char text[48];
  std::snprintf(text, sizeof text, "%u/%u/%u, %02u:%02u:%02u", unsigned{local.month}, unsigned{local.day},
                unsigned{local.year}, unsigned{local.hour}, unsigned{local.minute}, unsigned{local.second});
  return text;
}

}  // namespace vexa::platform
