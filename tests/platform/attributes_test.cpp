/*
 * Pins how Windows file attributes are mapped to a Linux file system: read-only to the owner's
 * write bit, archive, hidden and system to what is kept with the file. The tests change a file
 * from one side, by chmod or a new time or size, and read it from the other, or the reverse. The
 * fixture maps drive C: to the temporary directory, so P("f") and C:\f are the same file. The last
 * test covers a file system without user extended attributes, where the fixture's tests would be
 * skipped.
 */
#include "platform/attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platformtest.h"
#include "support/testsupport.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;
using vexa::test::WriteFile;

class AttributesTest : public vexa::test::TempDirTest {
 protected:
  void SetUp() override {
    test::InstallDriveC(temp_.str());
    if (!ArchiveBitSupported(temp_.str())) GTEST_SKIP() << "the temporary directory keeps no user extended attributes";
  }
  // The installed map outlives the fixture, so an empty one replaces it before the next test.
  void TearDown() override { InstallDriveMap(DriveMap()); }
  std::string P(const char* name) const { return (temp_ / name).string(); }
  // A failed query is reported with the file's name and the test goes on.
  std::uint32_t Attributes(const char* name) const {
    std::uint32_t attributes = 0;
    EXPECT_EQ(GetFileAttributes(P(name), attributes), kErrorSuccess) << name;
    return attributes;
  }
};

TEST_F(AttributesTest, PlainFilesReportTheArchiveBitAndNamesTheirKinds) {
  WriteFile(temp_ / "plain", "x");
  WriteFile(temp_ / ".profile", "x");
  fs::create_directory(temp_ / "dir");
  // The link points to an existing plain file, so a lookup that followed it would report the
  // archive bit instead.
  ASSERT_EQ(symlink("plain", P("link").c_str()), 0);
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
  // Takes the write permission away, which on a file would mean read-only.
  ASSERT_EQ(chmod(P("dir").c_str(), 0555), 0);

  EXPECT_EQ(Attributes("plain"), kAttributeArchive);
  EXPECT_EQ(Attributes(".profile"), kAttributeArchive | kAttributeHidden);
  EXPECT_EQ(Attributes("dir"), kAttributeDirectory) << "directories never report read-only";
  EXPECT_EQ(Attributes("link"), kAttributeReparsePoint);
  EXPECT_EQ(Attributes("fifo"), kAttributeDevice);
  std::uint32_t attributes = 0;
  // A missing last name and a missing folder on the way to it have different error codes.
  EXPECT_EQ(GetFileAttributes("C:\\none", attributes), kErrorFileNotFound);
  EXPECT_EQ(GetFileAttributes("C:\\none\\x", attributes), kErrorPathNotFound);
}

TEST_F(AttributesTest, ReadOnlyIsTheOwnerWriteBit) {
  WriteFile(temp_ / "f", "x");
  // Starts with group write as well: setting read-only takes all write bits (0664 to 0444), and
  // clearing it gives back the owner's alone (0644).
  ASSERT_EQ(chmod(P("f").c_str(), 0664), 0);
  ASSERT_EQ(SetFileAttributes("C:\\f", kAttributeReadOnly | kAttributeArchive), kErrorSuccess);
  struct stat status;
  ASSERT_EQ(stat(P("f").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0444u);
  EXPECT_EQ(Attributes("f"), kAttributeReadOnly | kAttributeArchive);
  ASSERT_EQ(SetFileAttributes("C:\\f", kAttributeNormal), kErrorSuccess);
  ASSERT_EQ(stat(P("f").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);

  // Setting read-only on a directory never takes its write permission.
  fs::create_directory(temp_ / "d");
  ASSERT_EQ(SetFileAttributes("C:\\d", kAttributeDirectory | kAttributeReadOnly), kErrorSuccess);
  ASSERT_EQ(stat(P("d").c_str(), &status), 0);
  EXPECT_NE(status.st_mode & S_IWUSR, 0u);
}

TEST_F(AttributesTest, ClearedArchiveBitComesBackWhenTheFileChanges) {
  WriteFile(temp_ / "f", "content");
  ASSERT_EQ(SetFileAttributes("C:\\f", kAttributeNormal), kErrorSuccess);
  EXPECT_EQ(Attributes("f"), kAttributeNormal);

  // Same size, new modification time.
  const struct timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
  // The access time is left as it is; only the modification time moves, so that alone must bring
  // the bit back.
  ASSERT_EQ(utimensat(AT_FDCWD, P("f").c_str(), later, 0), 0);
  EXPECT_EQ(Attributes("f"), kAttributeArchive);

  // Clears the bit again, now for a size of 7 bytes and the new time.
  ASSERT_EQ(SetFileAttributes("C:\\f", 0), kErrorSuccess);
  EXPECT_EQ(Attributes("f"), kAttributeNormal);
  // Same modification time, new size.
  ASSERT_EQ(truncate(P("f").c_str(), 3), 0);
  // truncate also sets the modification time; putting the old one back leaves the size, 7 to 3, as
  // the only difference.
  ASSERT_EQ(utimensat(AT_FDCWD, P("f").c_str(), later, 0), 0);
  EXPECT_EQ(Attributes("f"), kAttributeArchive);

  ASSERT_EQ(SetFileAttributes("C:\\f", 0), kErrorSuccess);
  ASSERT_EQ(SetFileAttributes("C:\\f", kAttributeArchive), kErrorSuccess);
  EXPECT_EQ(Attributes("f"), kAttributeArchive);
  // A set archive bit without hidden or system is the state of a new file, so the stored attribute
  // must be gone.
  EXPECT_EQ(lgetxattr(P("f").c_str(), "user.vexaback.attr", nullptr, 0), -1) << "nothing left to record";
}

TEST_F(AttributesTest, HiddenAndSystemAreKeptWithTheFile) {
  WriteFile(temp_ / "f", "x");
  fs::create_directory(temp_ / "d");
  // The archive bit is not in the set, so this clears it too, and it must be absent when read
  // back.
  ASSERT_EQ(SetFileAttributes("C:\\f", kAttributeHidden | kAttributeSystem), kErrorSuccess);
  EXPECT_EQ(Attributes("f"), kAttributeHidden | kAttributeSystem);
  ASSERT_EQ(SetFileAttributes("C:\\d", kAttributeDirectory | kAttributeHidden), kErrorSuccess);
  EXPECT_EQ(Attributes("d"), kAttributeDirectory | kAttributeHidden);
  ASSERT_EQ(SetFileAttributes("C:\\f", kAttributeNormal), kErrorSuccess);
  EXPECT_EQ(Attributes("f"), kAttributeNormal);
}

// Storing a user extended attribute needs write permission, which mode 0444 denies even the owner
// unless it is root. The clearing must work all the same and leave the mode at 0444.
TEST_F(AttributesTest, ClearingTheArchiveBitOfAReadOnlyFileKeepsItReadOnly) {
  WriteFile(temp_ / "f", "x");
  ASSERT_EQ(chmod(P("f").c_str(), 0444), 0);
  ASSERT_EQ(SetFileAttributes("C:\\f", kAttributeReadOnly), kErrorSuccess);
  EXPECT_EQ(Attributes("f"), kAttributeReadOnly);
  struct stat status;
  ASSERT_EQ(stat(P("f").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0444u);
}

TEST_F(AttributesTest, LinksAreNeverChangedNorFollowed) {
  WriteFile(temp_ / "target", "x");
  ASSERT_EQ(symlink("target", P("link").c_str()), 0);
  // Reports success although nothing is changed; the target must show neither read-only nor hidden
  // afterwards.
  ASSERT_EQ(SetFileAttributes("C:\\link", kAttributeReadOnly | kAttributeHidden), kErrorSuccess);
  EXPECT_EQ(Attributes("target"), kAttributeArchive);
}

TEST(AttributesWithoutExtendedAttributes, ArchiveBitStaysSetAndClearingDoesNothing) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "file systems cannot be mounted here (needs root in a mount namespace)";
  vexa::test::TempDir temp;
  test::ScopedMount ramfs(temp.str(), "ramfs", "");
  // Without the mount the checks would run on the temporary directory's own file system, which may
  // well keep the attributes.
  ASSERT_TRUE(ramfs.Mounted());
  const std::string file = temp.str() + "/f";
  WriteFile(file, "x");
  EXPECT_FALSE(ArchiveBitSupported(file));
  // Leaving out the archive bit asks for it to be cleared. That part has no effect and is no
  // error, while read-only, a mode bit, still takes hold.
  EXPECT_EQ(SetFileAttributes(file, kAttributeReadOnly), kErrorSuccess);
  std::uint32_t attributes = 0;
  ASSERT_EQ(GetFileAttributes(file, attributes), kErrorSuccess);
  EXPECT_EQ(attributes, kAttributeReadOnly | kAttributeArchive);
}

}  // namespace
}  // namespace vexa::platform
