#include "platform/paths.h"

#include "platform/drives.h"
#include "support/testsupport.h"

namespace vexa::platform {
namespace {

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DriveMap map;
    map.Add({'C', "/home/alice", DriveType::Fixed, "alice"});
    map.Add({'D', "/media/alice/BACKUP", DriveType::Removable, "BACKUP"});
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
  std::string posix = "unchanged";
  EXPECT_EQ(ToPosixPath("Q:\\x", posix), kErrorNotReady);
  EXPECT_EQ(posix, "unchanged");
  InstallDriveMap(DriveMap());
  EXPECT_EQ(ToPosixPath("C:\\", posix), kErrorNotReady);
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
  DriveMap map;
  map.Add({'C', "/home/alice", DriveType::Fixed, "alice"});
  InstallDriveMap(std::move(map));
  EXPECT_EQ(ToWindowsPath("/tmp/a/b"), "/tmp/a/b");
}

TEST(HasUnrepresentableName, OnlyBackslashCannotBeWritten) {
  EXPECT_TRUE(HasUnrepresentableName("a\\b"));
  EXPECT_FALSE(HasUnrepresentableName("a:b?*\"<>|"));
}

}  // namespace
}  // namespace vexa::platform
