/*
 * Checks the conversions between nanosecond file times, packed DOS date-times, local calendar
 * fields and filter dates, and the stamping of files on disk. Tests that depend on local time or
 * need a scratch folder use the fixture, which pins the zone to UTC before each test and puts the
 * old one back afterwards. Expected moments come from a helper that ignores the zone, so a test
 * may switch zones halfway and still compare against fixed values.
 */
#include "platform/times.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "platform/files.h"
#include "support/testsupport.h"

namespace vexa::platform {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// Local time is UTC here, so the expected values do not depend on the machine.
class TimesTest : public vexa::test::TempDirTest {
 protected:
  void SetUp() override {
    // The value is copied into a string because the setenv below may invalidate the pointer getenv
    // returned. The flag keeps an unset TZ distinct from an empty one, so TearDown can restore
    // either.
    if (const char* tz = std::getenv("TZ")) saved_ = tz, hadTz_ = true;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps the zone it last read, so it must read TZ again or later tests would run
    // in this one's zone.
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

// timegm reads the fields as UTC whatever TZ says. The nanosecond result fits 64 signed bits until
// the year 2262, which leaves room for the 2250 case.
std::int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&t)) * kSecond;
}

TEST_F(TimesTest, DosDateTimeClampsBothEndsAndHalvesSeconds) {
  struct Case {
    const char* what;
    std::int64_t nanoseconds;
    std::uint32_t expected;
  };
  // The date is year-1980 << 25 | month << 21 | day << 16, the time hour << 11 | minute << 5 |
  // second / 2. So 1 January 1980 is 1 << 21 | 1 << 16 = 0x00210000, and 14:05:07 ends in 7 / 2 =
  // 3.
  const Case cases[] = {
      {"the epoch is clamped to the first DOS time", 0, 0x00210000},
      {"before the epoch too", -5 * kSecond - 1, 0x00210000},
      {"the last second of 1979", Utc(1979, 12, 31, 23, 59, 59), 0x00210000},
      {"the first DOS time", Utc(1980, 1, 1, 0, 0, 0), 0x00210000},
      {"odd seconds round down", Utc(1980, 1, 1, 0, 0, 1), 0x00210000},
      {"fractions round down", Utc(1980, 1, 1, 0, 0, 3) + kSecond - 1, 0x00210001},
      {"a date of the list files", Utc(1998, 1, 31, 14, 5, 7), (18u << 25 | 1u << 21 | 31u << 16) | (14u << 11 | 5u << 5 | 3u)},
      {"a leap day", Utc(2024, 2, 29, 23, 59, 58), (44u << 25 | 2u << 21 | 29u << 16) | (23u << 11 | 59u << 5 | 29u)},
      {"the last DOS time", Utc(2107, 12, 31, 23, 59, 59), 0xFF9FBF7D},
      {"after 2107 is clamped to the last DOS time", Utc(2108, 1, 1, 0, 0, 0), 0xFF9FBF7D},
      {"far future", Utc(2250, 6, 1, 0, 0, 0), 0xFF9FBF7D},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FileTimeToDosDateTime(FileTime{c.nanoseconds}), c.expected);
  }
  // One converter over the cases in turn, each again at the last nanosecond of its second.
  DosDateTimeConverter converter;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(converter(FileTime{c.nanoseconds}), c.expected);
    // The converter is shared by all cases, so nothing it keeps from one moment may show in the
    // result for the next.
    EXPECT_EQ(converter(FileTime{(WholeSecond(FileTime{c.nanoseconds}) + 1) * kSecond - 1}), c.expected);
  }
}

TEST(PackDosDateTime, PacksDateAndTimeAndClampsBothEnds) {
  EXPECT_EQ(PackDosDateTime(1980, 1, 1, 0, 0, 0), 0x00210000u);
  EXPECT_EQ(PackDosDateTime(1979, 12, 31, 23, 59, 59), 0x00210000u);
  EXPECT_EQ(PackDosDateTime(2108, 1, 1, 0, 0, 0), 0xFF9FBF7Du);
  // The day is not checked against the month: 31 February is packed as given.
  EXPECT_EQ(PackDosDateTime(2020, 2, 31, 13, 45, 59), ((40u * 512 + 2 * 32 + 31) << 16) | (13u * 2048 + 45 * 32 + 29));
  // A leap second would give 60 / 2 = 30; it is held at 29, the same as second 59.
  EXPECT_EQ(PackDosDateTime(2020, 1, 1, 0, 0, 60), PackDosDateTime(2020, 1, 1, 0, 0, 59));
  // With the year in the top bits, packed values compare in time order.
  EXPECT_LT(PackDosDateTime(2019, 12, 31, 23, 59, 58), PackDosDateTime(2020, 1, 1, 0, 0, 0));
}

TEST(ParseFilterDate, TakesRealDaysADosDateCanHold) {
  struct Case {
    const char* text;
    std::optional<CalendarDate> date;
  };
  // The text is MMDDYYYY, exactly eight digits, with years 1980 to 2107.
  const Case cases[] = {
      {"01011980", CalendarDate{1980, 1, 1}},   {"12312107", CalendarDate{2107, 12, 31}},
      {"02292000", CalendarDate{2000, 2, 29}},  {"02291996", CalendarDate{1996, 2, 29}},
      {"02291900", std::nullopt},  // 1900 is no leap year
      {"02292100", std::nullopt},               {"02291999", std::nullopt},
      {"02302000", std::nullopt},               {"04312000", std::nullopt},
      {"12311979", std::nullopt},               {"01012108", std::nullopt},
      {"13012000", std::nullopt},               {"00012000", std::nullopt},
      {"01002000", std::nullopt},               {"0101200", std::nullopt},
      {"010120000", std::nullopt},              {"01-12000", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseFilterDate(c.text), c.date);
    if (c.date) {
      EXPECT_TRUE(IsValidFilterDate(*c.date));
    }
  }
}

TEST_F(TimesTest, DosDateTimeConvertsBackToTheSameMoment) {
  // The second is even on purpose: an odd one would lose a second in packing and not come back
  // equal.
  const std::int64_t moment = Utc(2001, 9, 8, 1, 46, 40);
  const std::uint32_t dos = FileTimeToDosDateTime(FileTime{moment});
  EXPECT_EQ(DosDateTimeToFileTime(dos).unixNanoseconds, moment);
  EXPECT_EQ(DosDateTimeToFileTime(0x00210000).unixNanoseconds, Utc(1980, 1, 1, 0, 0, 0));
}

TEST_F(TimesTest, LocalTimeFollowsTheTimeZone) {
  const FileTime moment{Utc(2020, 7, 1, 12, 0, 0) + 250'000'000};
  SystemTime utc = FileTimeToLocalSystemTime(moment);
  EXPECT_EQ(utc.hour, 12);
  EXPECT_EQ(utc.milliseconds, 250);
  EXPECT_EQ(utc.dayOfWeek, 3);  // a Wednesday
  // In July this zone is on summer time, two hours ahead of UTC, so 12:00 becomes 14:00.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  EXPECT_EQ(FileTimeToLocalSystemTime(moment).hour, 14);
  EXPECT_EQ(FileTimeToDosDateTime(moment) >> 11 & 0x1F, 14u);
}

TEST_F(TimesTest, SetFileTimeStampsTheFileAndNeverALinksTarget) {
  vexa::test::WriteFile(temp_ / "f", "x");
  const std::string file = (temp_ / "f").string();
  const std::string link = (temp_ / "l").string();
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  struct stat before;
  ASSERT_EQ(stat(file.c_str(), &before), 0);

  const FileTime stamp{Utc(2010, 5, 6, 7, 8, 10)};
  // Stamping the link succeeds, yet stat, which follows links, must still see the target's old
  // time.
  ASSERT_EQ(SetFileTime(link, stamp), kErrorSuccess);
  struct stat after;
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

  ASSERT_EQ(SetFileTime(file, stamp), kErrorSuccess);
  FileStatus status;
  ASSERT_EQ(QueryFileStatus(file, status), kErrorSuccess);
  EXPECT_EQ(status.lastWriteTime, stamp);
  EXPECT_EQ(SetFileTime((temp_ / "none").string(), stamp), kErrorFileNotFound);
}

}  // namespace
}  // namespace vexa::platform
