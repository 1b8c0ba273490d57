/*
 * Checks how drives are paired into backup jobs, first from letter lists given as arguments, then
 * from letters mapped to real directories. The second test builds a drive map, installs it, and
 * calls EnumerateDrives, EnumerateLabelledDrives and ScanDrives without a list, so these take
 * their drives from the installed map. The map therefore has to be in place before the first of
 * those calls.
 */
#include "app/drivescan.h"

#include <gtest/gtest.h>

#include "platform/drives.h"
#include "support/testsupport.h"

namespace vexa::app {
namespace {

using Names = std::vector<std::string>;

TEST(ScanDrives, PairsEveryDriveWithTheSecond) {
  struct Case {
    Names drives;
    Names jobs;
  };
  // A: and B: take no part, in either letter case, and the second of the remaining drives is the
  // partner of the others. From a:, b:, C:, F:, G:, H: that is F:, so C:, G: and H: each get a job
  // to F: and one back. With A: and C: only one drive remains, which gives no job.
  const Case cases[] = {
      {{"A:", "C:", "D:", "E:"},
       {"Backup: C: --> D:, ", "Backup: D: --> C:, ", "Backup: E: --> D:, ", "Backup: D: --> E:, "}},
      {{"C:", "D:"}, {"Backup: C: --> D:, ", "Backup: D: --> C:, "}},
      {{"a:", "b:", "C:", "F:", "G:", "H:"},
       {"Backup: C: --> F:, ", "Backup: F: --> C:, ", "Backup: G: --> F:, ", "Backup: F: --> G:, ",
        "Backup: H: --> F:, ", "Backup: F: --> H:, "}},
      {{"A:", "C:"}, {}},
      {{"A:", "B:"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.drives));
    EXPECT_EQ(ScanDrives(c.drives), c.jobs);
  }
}

class EnumerateDrivesTest : public test::TempDirTest {};

TEST_F(EnumerateDrivesTest, ListsMappedDrivesOfTheOfferedTypesInLetterOrder) {
  for (const char* name : {"a", "c", "d", "e", "r"}) std::filesystem::create_directory(temp_ / name);
  const auto dir = [&](const char* name) { return (temp_ / name).string(); };
  std::vector<std::string> problems;
  // A mount table without drives, so that only the configured ones count.
  test::WriteFile(temp_ / "mountinfo", "");
  // The letters are given out of order, so the sorted lists below cannot come from the order of
  // the input. C has no type suffix and counts as fixed.
  platform::InstallDriveMap(platform::DriveMap::Build({{"E", dir("e") + ";cdrom"},
                                                       {"A", dir("a") + ";removable"},
                                                       {"C", dir("c")},
                                                       {"R", dir("r") + ";ramdisk"},
                                                       {"D", dir("d") + ";remote"}},
                                                      (temp_ / "mountinfo").string(), dir("c"), &problems));
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  EXPECT_EQ(EnumerateDrives(), (Names{"A:", "C:", "D:", "E:"}));  // the RAM disk is not offered
  // Labelled: what the drive is, then its type where the text does not say it, its label
  // and the directory the letter maps to.
  EXPECT_EQ(EnumerateLabelledDrives(), (Names{"A:  REMOVABLE DISK  (a, " + dir("a") + ")",
                                              "C:  c  (fixed, " + dir("c") + ")",
                                              "D:  NETWORK   (d, " + dir("d") + ")",
                                              "E:  CD-ROM   (e, " + dir("e") + ")"}));
  EXPECT_EQ(ScanDrives(),
            (Names{"Backup: C: --> D:, ", "Backup: D: --> C:, ", "Backup: E: --> D:, ", "Backup: D: --> E:, "}));
  // The installed map stays in force after the test body, so an empty one replaces it before the
  // directories it names go away.
  platform::InstallDriveMap(platform::DriveMap{});
}

}  // namespace
}  // namespace vexa::app
