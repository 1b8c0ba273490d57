/*
 * Checks how drive letters come about and what is reported about the volumes behind them. Text in
 * the format of /proc/self/mountinfo is parsed into mount entries, DriveMap::Build combines these
 * with configured lines and the home directory, and InstallDriveMap makes a map the current one.
 * Queries such as GetDriveType and GetVolumeInformation then answer through the installed map, so
 * a test must install its map before it asks. The parsing tests work on a fixed table; the volume
 * tests use real directories and, where permitted, a real tmpfs.
 */
#include "platform/drives.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/files.h"
#include "platformtest.h"
#include "support/testsupport.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;
using vexa::test::WriteFile;

// A mount table as a desktop machine shows it, in mount order.
constexpr const char* kMountInfo =
    "21 1 259:2 / / rw,relatime shared:1 - ext4 /dev/vexa0p2 rw\n"
    "22 21 0:5 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "23 21 0:21 / /sys rw,nosuid shared:2 - sysfs sysfs rw\n"
    "24 21 0:6 / /dev rw,nosuid shared:8 - devtmpfs udev rw,size=8000000k\n"
    "25 24 0:22 / /dev/pts rw,nosuid shared:9 - devpts devpts rw\n"
    "26 21 0:23 / /run rw,nosuid shared:5 - tmpfs tmpfs rw,size=1600000k\n"
    "27 23 0:24 / /sys/fs/cgroup rw shared:4 - cgroup2 cgroup2 rw\n"
    "28 21 259:1 / /boot/efi rw,relatime shared:6 - vfat /dev/vexa0p1 rw\n"
    "29 21 259:3 / /home rw,relatime shared:7 - ext4 /dev/vexa0p3 rw\n"
    "30 21 7:1 / /snap/core/1 ro shared:10 - squashfs /dev/loop1 ro\n"
    "31 21 259:4 / /data rw,relatime shared:11 - xfs /dev/vexa1p1 rw\n"
    "32 26 8:17 / /media/alice/MY\\040STICK rw,nosuid shared:13 - vfat /dev/vexasdb1 rw\n"
    "33 21 0:50 / /mnt/nas rw shared:14 - nfs4 server:/export rw\n"
    "34 21 0:51 / /mnt/ram rw shared:15 - tmpfs tmpfs rw\n"
    "35 26 11:0 / /run/media/alice/DVD ro shared:16 - iso9660 /dev/sr0 ro\n"
    "36 21 0:52 / /tmp rw shared:17 - tmpfs tmpfs rw\n"
    "37 21 0:53 / /mnt/share rw - cifs //server/share rw\n"
    "garbage line\n"
    "38 21 0:54 / /srv/backup rw shared:18 - nfs server:/backup rw\n";

class DrivesTest : public vexa::test::TempDirTest {
 protected:
  // The table is written to a file because ReadMountTable and Build take a path, which lets tests
  // pass this one in place of the machine's own.
  void SetUp() override { WriteFile(mountinfo(), kMountInfo); }
  void TearDown() override { InstallDriveMap(DriveMap()); }
  std::string mountinfo() const { return (temp_ / "mountinfo").string(); }
};

TEST_F(DrivesTest, ParsesMountTableWithEscapedNamesAndOptionalFields) {
  std::vector<MountEntry> mounts;
  ASSERT_EQ(ReadMountTable(mountinfo(), mounts), kErrorSuccess);
  // The table has 19 lines, and the garbage line is skipped without failing the read, which leaves
  // 18 entries.
  ASSERT_EQ(mounts.size(), 18u);
  // The entries keep the order of the table. Its first id is 21, so index 11 is the line with id
  // 32, where \040 is the octal escape for a space.
  EXPECT_EQ(mounts[11].mountPoint, "/media/alice/MY STICK");
  EXPECT_EQ(mounts[11].fileSystemType, "vfat");
  EXPECT_EQ(mounts[11].source, "/dev/vexasdb1");
  EXPECT_EQ(ReadMountTable((temp_ / "none").string(), mounts), kErrorFileNotFound);
}

TEST_F(DrivesTest, DefaultMapGivesHomeAndTheDrivesAUserWouldName) {
  std::vector<std::string> problems;
  const DriveMap map = DriveMap::Build({}, mountinfo(), "/home/alice", &problems);
  EXPECT_TRUE(problems.empty());
  struct Case {
    char letter;
    const char* directory;
    DriveType type;
    const char* label;
  };
  // Home takes C, then the chosen mounts take letters in table order. System mounts such as /proc,
  // /boot/efi and /snap get none, nor do /home, /tmp and /srv/backup. The type follows the file
  // system and the place: nfs4 and cifs are remote, tmpfs below /mnt is a RAM disk, vfat below
  // /media is removable. The label is the last part of the directory.
  const Case expected[] = {
      {'C', "/home/alice", DriveType::Fixed, "alice"},
      {'D', "/data", DriveType::Fixed, "data"},
      {'E', "/media/alice/MY STICK", DriveType::Removable, "MY STICK"},
      {'F', "/mnt/nas", DriveType::Remote, "nas"},
      {'G', "/mnt/ram", DriveType::RamDisk, "ram"},
      {'H', "/run/media/alice/DVD", DriveType::CdRom, "DVD"},
      {'I', "/mnt/share", DriveType::Remote, "share"},
  };
  // Must be an ASSERT: the loop below indexes Drives() by the expected count and would run past
  // the end of a shorter map.
  ASSERT_EQ(map.Drives().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].directory);
    const DriveMapping& drive = map.Drives()[i];
    EXPECT_EQ(drive.letter, expected[i].letter);
    EXPECT_EQ(drive.directory, expected[i].directory);
    EXPECT_EQ(drive.type, expected[i].type);
    EXPECT_EQ(drive.label, expected[i].label);
  }
}

TEST_F(DrivesTest, ConfiguredLinesComeFirstAndBadOnesAreReported) {
  std::vector<std::string> problems;
  // Keys may be lower case or carry a colon, and a type may follow a semicolon in any case and
  // with spaces around it. A trailing slash is dropped from the directory.
  const DriveMap map = DriveMap::Build({{"C", "/srv/alice/"},
                                        {"d", "/media/alice/BACKUP;removable"},
                                        {"E:", "/mnt/nas ; fixed"},
                                        {"A", "/floppy;Removable"},
                                        {"CD", "/x"},
                                        {"K", "relative/dir"},
                                        {"L", "/y;flying"},
                                        {"D:", "/media/alice/OTHER"}},  // the first line of a letter counts
                                       mountinfo(), "/home/alice", &problems);
  // The refused lines are CD (two letters), K (a relative directory), L (an unknown type) and the
  // second D. Problems keep the order of the lines, so the repeated D comes last.
  EXPECT_EQ(problems.size(), 4u);
  EXPECT_EQ(problems.back(),
            "drive line \"D:=/media/alice/OTHER\": the drive is mapped by an earlier line; this one is ignored");
  auto c = map.Find('c');
  ASSERT_TRUE(c);
  EXPECT_EQ(c->directory, "/srv/alice");
  EXPECT_EQ(map.Find('D')->type, DriveType::Removable);
  EXPECT_EQ(map.Find('D')->label, "BACKUP");
  // The type written in the line wins over the mount table, where /mnt/nas is nfs4 and would be
  // remote.
  EXPECT_EQ(map.Find('E')->type, DriveType::Fixed);
  EXPECT_EQ(map.Find('A')->directory, "/floppy");
  EXPECT_FALSE(map.Find('K'));
  EXPECT_FALSE(map.Find('L'));
  // Mounts already mapped keep their letter; the rest take the free letters in order.
  EXPECT_EQ(map.Find('F')->directory, "/data");
  // /mnt/nas is already drive E and gets no second letter, so after /data on F the stick takes G
  // and the RAM disk H.
  EXPECT_EQ(map.Find('G')->directory, "/media/alice/MY STICK");
  EXPECT_EQ(map.Find('H')->directory, "/mnt/ram");
  // B is free too, but mounts are given letters after C; A and B are filled only by a configured
  // line.
  EXPECT_FALSE(map.Find('B'));
}

TEST_F(DrivesTest, ConfiguredDirectoryTakesTheTypeOfWhatHoldsIt) {
  const DriveMap map =
      DriveMap::Build({{"P", "/mnt/nas/projects"}, {"Q", "/media/alice/NOT_YET"}}, mountinfo(), "/home/alice");
  // The directory is no mount point itself; the mount above it, /mnt/nas, decides.
  EXPECT_EQ(map.Find('P')->type, DriveType::Remote);
  // No listed mount but the root holds this directory, and going by that one would call it fixed.
  // Its place below /media decides instead.
  EXPECT_EQ(map.Find('Q')->type, DriveType::Removable) << "a medium not mounted yet is still removable";
}

TEST_F(DrivesTest, UnreadableMountTableStillGivesHome) {
  std::vector<std::string> problems;
  const DriveMap map = DriveMap::Build({}, (temp_ / "none").string(), "/home/alice", &problems);
  // A table that cannot be read costs the other drives but not home, and is reported as one
  // problem rather than as a failure of Build.
  ASSERT_EQ(map.Drives().size(), 1u);
  EXPECT_EQ(map.Drives()[0].letter, 'C');
  EXPECT_EQ(problems.size(), 1u);
}

TEST_F(DrivesTest, ProcessMapListsRootsInLetterOrder) {
  DriveMap map;
  map.Add({'e', "/e", DriveType::Fixed, ""});
  map.Add({'C', "/c", DriveType::Fixed, ""});
  // Add replaces a drive of the same letter in either case, so "/e2" takes the place of "/e". This
  // differs from configured lines, where the first one of a letter counts.
  map.Add({'E', "/e2", DriveType::Fixed, ""});
  InstallDriveMap(std::move(map));
  EXPECT_EQ(GetLogicalDriveStrings(), (std::vector<std::string>{"C:\\", "E:\\"}));
  EXPECT_EQ(CurrentDriveMap()->Find('e')->directory, "/e2");
}

}  // namespace
}  // namespace vexa::platform

namespace vexa::platform {
namespace {

// Sets up one drive for each state a volume can be in: C is fixed and present, E is removable with
// a directory but nothing mounted on it, and G points to a directory that is not created.
class VolumeTest : public vexa::test::TempDirTest {
 protected:
  void SetUp() override {
    fs::create_directory(temp_ / "home");
    fs::create_directory(temp_ / "STICK");
    DriveMap map;
    map.Add({'C', (temp_ / "home").string(), DriveType::Fixed, "home"});
    map.Add({'E', (temp_ / "STICK").string(), DriveType::Removable, "STICK"});
    map.Add({'G', (temp_ / "gone").string(), DriveType::Remote, "gone"});
    InstallDriveMap(std::move(map));
  }
  void TearDown() override { InstallDriveMap(DriveMap()); }
};

TEST_F(VolumeTest, DriveTypesComeFromTheMapWhileTheDirectoryExists) {
  EXPECT_EQ(GetDriveType("C:\\"), DriveType::Fixed);
  // The root may be written without its backslash and in lower case.
  EXPECT_EQ(GetDriveType("e:"), DriveType::Removable);
  EXPECT_EQ(GetDriveType("G:\\"), DriveType::NoRootDir);
  // A letter without a mapping gives the same answer as a mapped drive whose directory is gone.
  EXPECT_EQ(GetDriveType("Q:\\"), DriveType::NoRootDir);
}

TEST_F(VolumeTest, FixedDriveReportsItsVolume) {
  VolumeInformation info;
  ASSERT_EQ(GetVolumeInformation("C:\\", info), kErrorSuccess);
  EXPECT_EQ(info.label, "home");
  // The limit depends on the file system that holds the temporary folder, so this is a lower
  // bound, not an exact value.
  EXPECT_GE(info.maximumComponentLength, 255u);
  DiskSpace space;
  ASSERT_EQ(GetDiskFreeSpace("C:\\", space), kErrorSuccess);
  EXPECT_GT(space.bytesPerSector, 0u);
  EXPECT_GT(space.totalClusters, 0u);
  EXPECT_LE(space.freeClusters, space.totalClusters);
  EXPECT_EQ(GetVolumeInformation("Q:\\", info), kErrorNotReady);
  EXPECT_EQ(GetVolumeInformation("G:\\", info), kErrorNotReady);
  EXPECT_EQ(GetDiskFreeSpace("G:\\", space), kErrorNotReady);
}

TEST_F(VolumeTest, RemovableDriveWithoutMediumIsNotReady) {
  // Its directory exists but nothing is mounted there: writing into it would fill the wrong disk.
  VolumeInformation info;
  DiskSpace space;
  bool empty = false;
  EXPECT_EQ(GetVolumeInformation("E:\\", info), kErrorNotReady);
  EXPECT_EQ(GetDiskFreeSpace("E:\\", space), kErrorNotReady);
  EXPECT_EQ(IsMediumEmpty("E:\\", empty), kErrorNotReady);
}

TEST_F(VolumeTest, MountedMediumReportsVolumeSpaceAndEmptiness) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "tmpfs cannot be mounted here (needs root in a mount namespace)";
  test::ScopedMount medium((temp_ / "STICK").string(), "tmpfs", "size=1m");
  ASSERT_TRUE(medium.Mounted());

  VolumeInformation info;
  ASSERT_EQ(GetVolumeInformation("E:\\", info), kErrorSuccess);
  EXPECT_EQ(info.label, "STICK");
  EXPECT_EQ(info.maximumComponentLength, 255u);
  EXPECT_EQ(info.fileSystemName, "tmpfs");
  DiskSpace space;
  ASSERT_EQ(GetDiskFreeSpace("E:\\", space), kErrorSuccess);
  // The three factors must multiply to the mount's size=1m, that is 1048576 bytes. The cast comes
  // first so that the whole product is computed in 64 bits.
  EXPECT_EQ(static_cast<std::uint64_t>(space.bytesPerSector) * space.sectorsPerCluster * space.totalClusters,
            1024u * 1024u);

  bool empty = false;
  ASSERT_EQ(IsMediumEmpty("E:\\", empty), kErrorSuccess);
  EXPECT_TRUE(empty);
  fs::create_directory(temp_ / "STICK" / "lost+found");
  fs::create_directory(temp_ / "STICK" / ".Trash-1000");
  fs::create_directory(temp_ / "STICK" / "System Volume Information");
  ASSERT_EQ(IsMediumEmpty("E:\\", empty), kErrorSuccess);
  EXPECT_TRUE(empty) << "housekeeping does not count";
  // An empty hidden file is still a user's file: neither the leading dot nor the zero size makes
  // it housekeeping.
  WriteFile(temp_ / "STICK" / ".hidden", "");
  ASSERT_EQ(IsMediumEmpty("E:\\", empty), kErrorSuccess);
  EXPECT_FALSE(empty);

  std::uint64_t home = 0, stick = 0;
  ASSERT_EQ(GetDeviceOf("C:\\", home), kErrorSuccess);
  ASSERT_EQ(GetDeviceOf("E:\\", stick), kErrorSuccess);
  // The mounted tmpfs has a device number of its own, which tells the stick apart from the disk
  // its mount point lies on.
  EXPECT_NE(home, stick);
  EXPECT_EQ(GetDeviceOf("C:\\none", home), kErrorFileNotFound);
}

}  // namespace
}  // namespace vexa::platform

namespace vexa::platform {
namespace {

TEST(ConfiguredDriveLines, SettingsDrivesSectionFeedsTheMap) {
  // One line of this text may count: E is commented out by its semicolon, and F belongs to another
  // section.
  const ProfileFile settings = ProfileFile::Parse("[drives]\r\nD = /media/x/;cdrom\r\n; E=/ignored\r\n[Backup]\r\nF=/no\r\n");
  const auto lines = ConfiguredDriveLines(settings);
  ASSERT_EQ(lines.size(), 1u);
  // No mount table can be read at this path, so drive D and its type come from the settings line
  // alone.
  const DriveMap map = DriveMap::Build(lines, "/nonexistent/mountinfo", "/home/alice");
  ASSERT_TRUE(map.Find('D'));
  EXPECT_EQ(map.Find('D')->directory, "/media/x");
  EXPECT_EQ(DriveTypeName(map.Find('D')->type), "cdrom");
}

}  // namespace
}  // namespace vexa::platform
