/*
 * Checks the translation between drive-letter paths and POSIX paths in both directions, and that a
 * removable drive without its medium is refused by path translation, file creation and volume
 * queries. The tests share the installed drive map, which each of them sets up and clears again.
 */
#include "platform/paths.h"

#include <sys/mount.h>

#include <filesystem>

#include "platform/drives.h"
#include "platform/files.h"
#include "support/testsupport.h"

namespace vexa::platform {
namespace {

// The drives overlap on purpose: E: lies inside D:, and R: at the root contains all the others, so
// translating back has to choose between several matches.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DriveMap map;
    map.Add({'C', "/home/alice", DriveType::Fixed, "alice"});
    map.Add({'D', "/media/alice/BACKUP", DriveType::Fixed, "BACKUP"});
    map.Add({'E', "/media/alice/BACKUP/inner", DriveType::Fixed, "inner"});
    map.Add({'R', "/", DriveType::Fixed, ""});
    InstallDriveMap(std::move(map));
  }
  void TearDown() override { InstallDriveMap(DriveMap()); }
};

TEST_F(PathsTest, TranslatesWindowsStylePathsToPosix) {
  struct Case {
    const char* windows;
    const char* posix;
  };
  // The drive letter may be in either case, runs of separators become one, and a trailing one is
  // dropped. "C:A" starts at the drive's directory, just like "C:\A". A path without a drive only
  // has its backslashes turned.
  const Case cases[] = {
      {"C:", "/home/alice"},
      {"C:\\", "/home/alice"},
      {"C:/", "/home/alice"},
      {"c:\\A\\B", "/home/alice/A/B"},
      {"C:\\A/B\\", "/home/alice/A/B"},
      {"C:A", "/home/alice/A"},
      {"C:\\\\A\\\\\\B", "/home/alice/A/B"},
      {"D:\\BAK_C\\WEEKLY", "/media/alice/BACKUP/BAK_C/WEEKLY"},
      {"R:\\", "/"},
      {"R:\\etc", "/etc"},
      {"/tmp/x", "/tmp/x"},
      {"\\tmp\\x", "/tmp/x"},
      {"sub\\file.txt", "sub/file.txt"},
      {"file.txt", "file.txt"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.windows);
    std::string posix;
    ASSERT_EQ(ToPosixPath(c.windows, posix), kErrorSuccess);
    EXPECT_EQ(posix, c.posix);
  }
}

TEST_F(PathsTest, UnmappedLetterIsNotReady) {
  // A failed translation must leave the output string as it was.
  std::string posix = "unchanged";
  EXPECT_EQ(ToPosixPath("Q:\\x", posix), kErrorNotReady);
  EXPECT_EQ(posix, "unchanged");
  InstallDriveMap(DriveMap());
  EXPECT_EQ(ToPosixPath("C:\\", posix), kErrorNotReady);
}

// An unmounted removable drive once took the backup onto the system disk.
TEST(RemovableDrive, IsNotReadyUntilItsMediumIsMounted) {
  // The directory exists but nothing is mounted on it, so its mere existence must not make the
  // drive ready.
  test::TempDir mountPoint;
  for (const DriveType type : {DriveType::Removable, DriveType::CdRom}) {
    DriveMap map;
    map.Add({'U', mountPoint.str(), type, "usb"});
    InstallDriveMap(std::move(map));
    std::string posix;
    EXPECT_EQ(ToPosixPath("U:\\BAK_C\\$backup.zip", posix), kErrorNotReady);
    EXPECT_EQ(CreateDirectory("U:\\BAK_C"), kErrorNotReady);
    File file;
    EXPECT_EQ(file.Open("U:\\f.txt", OpenMode::CreateAlways), kErrorNotReady);
    VolumeInformation volume;
    EXPECT_EQ(GetVolumeInformation("U:\\", volume), kErrorNotReady);
    EXPECT_EQ(GetDriveType("U:\\"), type);  // still a removable drive, without its medium
  }
  // Neither the directory nor the file requested above may have been created under the bare mount
  // point.
  EXPECT_TRUE(std::filesystem::is_empty(mountPoint.path()));
  if (!test::CanMountTmpfs()) {
    // This test has no fixture, so the map must be cleared on this way out as well as at the end.
    InstallDriveMap(DriveMap());
    GTEST_SKIP() << "cannot mount tmpfs here to insert a medium";
  }
  // The map from the last round of the loop is still installed; mounting the medium is enough to
  // make U: ready, without a new map.
  ASSERT_EQ(mount("tmpfs", mountPoint.str().c_str(), "tmpfs", 0, "size=64k"), 0);
  std::string posix;
  EXPECT_EQ(ToPosixPath("U:\\BAK_C", posix), kErrorSuccess);
  EXPECT_EQ(posix, mountPoint.str() + "/BAK_C");
  umount2(mountPoint.str().c_str(), MNT_DETACH);
  InstallDriveMap(DriveMap());
}

TEST_F(PathsTest, TranslatesPosixPathsToWindowsStyleByLongestDrive) {
  struct Case {
    const char* posix;
    const char* windows;
  };
  const Case cases[] = {
      {"/home/alice", "C:\\"},
      {"/home/alice/A/B", "C:\\A\\B"},
      {"/home/alicex/A", "R:\\home\\alicex\\A"},  // a prefix only counts at a whole component
      {"/media/alice/BACKUP/x", "D:\\x"},
      {"/media/alice/BACKUP/inner/y", "E:\\y"},
      {"/etc/passwd", "R:\\etc\\passwd"},
      {"relative/name", "relative/name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.posix);
    EXPECT_EQ(ToWindowsPath(c.posix), c.windows);
  }
}

TEST_F(PathsTest, PosixPathOutsideEveryDriveStaysAsItIs) {
  // Replaces the map of the fixture, whose R: at the root would cover every absolute path.
  DriveMap map;
  map.Add({'C', "/home/alice", DriveType::Fixed, "alice"});
  InstallDriveMap(std::move(map));
  EXPECT_EQ(ToWindowsPath("/tmp/a/b"), "/tmp/a/b");
}

TEST(HasUnrepresentableName, OnlyBackslashCannotBeWritten) {
  // A backslash inside a name would be read as a separator; the other characters that Windows
  // forbids pass through.
  EXPECT_TRUE(HasUnrepresentableName("a\\b"));
  EXPECT_FALSE(HasUnrepresentableName("a:b?*\"<>|"));
}

}  // namespace
}  // namespace vexa::platform
