#include "platform/directory.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platformtest.h"
#include "support/testsupport.h"

namespace vexa::platform::test {
namespace {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::WriteFile;

class DirectoryTest : public vexa::test::TempDirTest {
 protected:
  void SetUp() override {
    WriteFile(temp_ / "outside" / "keep.txt", "precious");
    InstallDriveC(temp_.str());
  }
  // An empty map replaces the one from SetUp, so C: no longer names a folder whose test has ended.
  void TearDown() override { InstallDriveMap(DriveMap{}); }

  [[nodiscard]] fs::path outside() const { return temp_ / "outside"; }
};

// A copy handed to another walk opens its own levels below the shared ones; letting go of
// levels in the copy leaves the original's open.
TEST_F(DirectoryTest, CopiesOfOpenLevelsShareTheirLevels) {
  fs::create_directories(temp_ / "a" / "b");
  fs::create_directories(temp_ / "a" / "c");
  Directory root;
  ASSERT_EQ(root.Open("C:\\"), kErrorSuccess);
  OpenLevels levels;
  for (const char* name : {"a", "b"}) {
    Directory child;
    ASSERT_EQ(child.OpenChild(levels.Deepest(root), name), kErrorSuccess) << name;
    levels.Push(name, std::move(child));
  }
  const Directory& b = levels.Deepest(root);
  OpenLevels copy = levels;
  // The copy holds a, b and is asked for a, c: one leading name agrees, so the result is 1 and b
  // is let go in the copy alone.
  EXPECT_EQ(copy.KeepShared(std::vector<std::string>{"a", "c"}), 1u);
  Directory c;
  // Parent(1) is the directory that level 1 lies in, here "a", so c is opened as the sibling of b.
  ASSERT_EQ(c.OpenChild(copy.Parent(1, root), "c"), kErrorSuccess);
  copy.Push("c", std::move(c));
  EXPECT_EQ(&copy.Parent(1, root), &levels.Parent(1, root)) << "the level above is shared, not opened again";
  EXPECT_EQ(&levels.Deepest(root), &b);
  FileStatus status;
  ASSERT_EQ(QueryFileStatus(b.PathOf("."), status), kErrorSuccess) << "b is still open";
  struct stat expected;
  ASSERT_EQ(stat((temp_ / "a" / "b").c_str(), &expected), 0);
  EXPECT_EQ(status.inode, expected.st_ino);
  ASSERT_EQ(QueryFileStatus(copy.Deepest(root).PathOf("."), status), kErrorSuccess);
  ASSERT_EQ(stat((temp_ / "a" / "c").c_str(), &expected), 0);
  EXPECT_EQ(status.inode, expected.st_ino);
}

TEST_F(DirectoryTest, OpenChildNeverFollowsALink) {
  fs::create_directories(temp_ / "top" / "dir");
  fs::create_directory_symlink(outside(), temp_ / "top" / "link");
  WriteFile(temp_ / "top" / "file", "x");
  Directory top;
  ASSERT_EQ(top.Open("C:\\top"), kErrorSuccess);
  EXPECT_EQ(top.Name(), "C:\\top");
  struct Case {
    const char* name;
    Win32Error error;
  };
  // The link leads to an existing directory and still gets an error of its own, distinct from the
  // one for a plain file. The name ".." is refused as a name, since it would lead out of the
  // parent.
  const Case cases[] = {{"dir", kErrorSuccess},
                        {"link", kErrorStoppedOnSymlink},
                        {"file", kErrorDirectory},
                        {"missing", kErrorFileNotFound},
                        {"..", kErrorInvalidName}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Directory child;
    EXPECT_EQ(child.OpenChild(top, c.name), c.error);
    EXPECT_EQ(child.IsOpen(), !c.error.Failed());
  }
  Directory dir;
  ASSERT_EQ(dir.OpenChild(top, "dir"), kErrorSuccess);
  EXPECT_EQ(dir.Name(), "C:\\top\\dir");
  // The handle keeps naming the directory it opened, whatever becomes of its path.
  fs::rename(temp_ / "top" / "dir", temp_ / "moved");
  // A link to the outside folder now sits at the old path. A write that went by the name
  // C:\top\dir would put new.txt there; one through the descriptor lands in "moved".
  fs::create_directory_symlink(outside(), temp_ / "top" / "dir");
  ASSERT_EQ(WriteFileAtomically(dir.PathOf("new.txt"), "n"), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "moved" / "new.txt"), "n");
  EXPECT_FALSE(fs::exists(outside() / "new.txt"));
}

// Paths through a directory's descriptor name what the kernel's /proc names, whichever
// way the platform resolves them.
TEST_F(DirectoryTest, PathsThroughTheDescriptorNameWhatProcNames) {
  WriteFile(temp_ / "top" / "x", "12345");
  Directory top;
  ASSERT_EQ(top.Open("C:\\top"), kErrorSuccess);
  fs::rename(temp_ / "top", temp_ / "moved");  // the descriptor still names it
  // Only the descriptor's number remains after the prefix: for descriptor 5 the case below asks
  // for /proc/self/fd/05/x.
  const std::string fd = top.PathOf("").substr(std::string("/proc/self/fd/").size());
  struct Case {
    std::string path;
    bool found;
  };
  const Case cases[] = {{top.PathOf("x"), true},
                        {top.PathOf("./x"), true},
                        {top.PathOf("") + "//x", true},
                        {top.PathOf("") + "/", true},
                        {top.PathOf(""), true},
                        {"/proc/self/fd/0" + fd + "/x", false},  // /proc knows no leading zero
                        {top.PathOf("missing"), false}};
  for (const Case& c : cases) {
    FileStatus status;
    EXPECT_EQ(!QueryFileStatus(c.path, status).Failed(), c.found) << c.path;
    File file;
    const bool opened = !file.Open(c.path, OpenMode::Read).Failed();
    // Directories are found too, but opening them is not judged here; the size is checked only
    // where the path ends in the file x.
    if (c.found && c.path.ends_with("x")) {
      EXPECT_TRUE(opened && status.size == 5) << c.path;
    }
  }
  ASSERT_EQ(CopyFile(top.PathOf("x"), top.PathOf("") + "//y", false), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "moved" / "y"), "12345");
  ASSERT_EQ(DeleteFile(top.PathOf("x")), kErrorSuccess);
  EXPECT_FALSE(fs::exists(temp_ / "moved" / "x"));
}

TEST_F(DirectoryTest, DeleteTreeRemovesLinksNeverTheirTargets) {
  const fs::path tree = temp_ / "tree";
  WriteFile(tree / "a" / "b" / "deep.txt", "d");
  WriteFile(tree / "ro.txt", "r");
  // Removing a name needs write permission on its directory, not on the file, so the read-only
  // file must go as well.
  fs::permissions(tree / "ro.txt", fs::perms::owner_read);
  fs::create_directory_symlink(outside(), tree / "a" / "dirlink");
  fs::create_symlink(outside() / "keep.txt", tree / "filelink");
  ASSERT_EQ(DeleteTree("C:\\tree", /*keepTop=*/true), kErrorSuccess);
  EXPECT_TRUE(fs::is_directory(tree));
  EXPECT_TRUE(fs::is_empty(tree));
  EXPECT_EQ(ReadFile(outside() / "keep.txt"), "precious");
  ASSERT_EQ(DeleteTree("C:\\tree", /*keepTop=*/false), kErrorSuccess);
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(DeleteTree("C:\\tree", false), kErrorSuccess) << "nothing to delete";

  // The top itself a link: the link goes, even when the top should stay.
  fs::create_directory_symlink(outside(), tree);
  ASSERT_EQ(DeleteTree("C:\\tree", /*keepTop=*/true), kErrorSuccess);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(ReadFile(outside() / "keep.txt"), "precious");
}

TEST_F(DirectoryTest, DeleteTreeNeverEntersAnotherFileSystem) {
  const fs::path tree = temp_ / "tree";
  fs::create_directories(tree / "mnt");
  ScopedMount mount((tree / "mnt").string(), "tmpfs", "size=64k");
  if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  WriteFile(tree / "mnt" / "other.txt", "on another file system");
  DeletionFailure failure;
  EXPECT_NE(DeleteTree("C:\\tree", true, &failure), kErrorSuccess);
  // The mount point itself is named, not other.txt, which shows that the walk stopped before going
  // in.
  EXPECT_EQ(failure.path, "C:\\tree\\mnt");
  EXPECT_TRUE(failure.isDirectory);
  EXPECT_EQ(ReadFile(tree / "mnt" / "other.txt"), "on another file system");
}

// A bind mount keeps the device number, and one made after the mount table was read is
// not in it: the deletion once emptied the folder bound there.
TEST_F(DirectoryTest, DeleteTreeNeverEntersABindMount) {
  const fs::path tree = temp_ / "tree";
  fs::create_directories(tree / "bound");
  // The order matters: declared after the mount, it could hold the entry for "bound", and this
  // case would no longer be tested.
  const MountTableSnapshot before;
  ScopedMount mount((tree / "bound").string(), outside().string());
  if (!mount.Mounted()) GTEST_SKIP() << "cannot bind mount here";
  DeletionFailure failure;
  EXPECT_NE(DeleteTree("C:\\tree", true, &failure), kErrorSuccess);
  EXPECT_EQ(failure.path, "C:\\tree\\bound");
  // isKept belongs to a refusal over the directory to keep, so a mount point must leave it false.
  EXPECT_FALSE(failure.isKept);
  EXPECT_EQ(ReadFile(outside() / "keep.txt"), "precious");
}

TEST_F(DirectoryTest, DeleteTreeStopsAtTheDirectoryToKeep) {
  struct Case {
    const char* name;
    const char* kept;  // below C:\tree, "" for the tree itself
    const char* failure;
  };
  const Case cases[] = {
      {"the tree itself", "", "C:\\tree"},
      {"a directory in it", "a\\b", "C:\\tree\\a\\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path tree = temp_ / "tree";
    WriteFile(tree / "a" / "b" / "source.txt", "source");
    WriteFile(tree / "other.txt", "old");
    FileStatus kept;
    // For the empty name this asks for "C:\tree\", the tree itself. The directory to keep is
    // handed over as a status, not as a path.
    ASSERT_EQ(QueryFileStatus("C:\\tree\\" + std::string(c.kept), kept), kErrorSuccess);
    DeletionFailure failure;
    EXPECT_EQ(DeleteTree("C:\\tree", false, &failure, &kept), kErrorAccessDenied);
    EXPECT_EQ(failure.path, c.failure);
    EXPECT_TRUE(failure.isKept);
    // The kept directory's content must survive in both cases. What becomes of other.txt is not
    // checked.
    EXPECT_EQ(ReadFile(tree / "a" / "b" / "source.txt"), "source");
    fs::remove_all(tree);
  }
}

}  // namespace
}  // namespace vexa::platform::test
