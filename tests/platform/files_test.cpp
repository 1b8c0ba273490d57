#include "platform/files.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/directory.h"
#include "platform/paths.h"
#include "platformtest.h"
#include "support/testsupport.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::WriteFile;

class FilesTest : public vexa::test::TempDirTest {
 protected:
  void SetUp() override { test::InstallDriveC(temp_.str()); }
  void TearDown() override { InstallDriveMap(DriveMap()); }
  // The native path of the file that drive C: shows as C:\name; the tests use both spellings for
  // the same file.
  std::string P(const char* name) const { return (temp_ / name).string(); }
};

// Uses lstat, so a link would be judged itself, and keeps the set-ID and sticky bits beside the
// nine permission bits, so that a copy that gained one would show.
mode_t ModeOf(const std::string& path) {
  struct stat status;
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Sorted, because directory iteration has no fixed order and the tests compare whole lists.
std::vector<std::string> Entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FilesTest, BufferedWritesAndReadsRoundTripAcrossTheBuffer) {
  std::string data(200'000, '\0');
  // Adding i / 251 keeps blocks of 256 bytes from being alike: byte 0 is 0, and byte 256 is 1792 +
  // 1, which leaves 1 in its low eight bits. A block written twice or in the wrong place would
  // therefore show.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  File file;
  ASSERT_EQ(file.Open("C:\\data.bin", OpenMode::CreateAlways), kErrorSuccess);
  // Small writes, one large write that bypasses the buffer, then small again.
  ASSERT_EQ(file.Write(data.data(), 10), kErrorSuccess);
  ASSERT_EQ(file.Write(data.data() + 10, 100'000), kErrorSuccess);
  // 99,990 bytes remain, so this makes 100 writes of 999 bytes and a last one of 90.
  for (std::size_t at = 100'010; at < data.size(); at += 999)
    ASSERT_EQ(file.Write(data.data() + at, std::min<std::size_t>(999, data.size() - at)), kErrorSuccess);
  // The position counts the bytes accepted so far, whether or not they have reached the file yet.
  EXPECT_EQ(file.Tell(), data.size());
  ASSERT_EQ(file.Close(), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "data.bin"), data);

  FileStatus opened;
  // The same object is opened again after Close, and the optional last argument receives the
  // status of the opened file.
  ASSERT_EQ(file.Open("C:\\data.bin", OpenMode::Read, 0666, &opened), kErrorSuccess);
  EXPECT_EQ(opened.size, data.size());
  EXPECT_TRUE(opened.isRegular);
  // Ten bytes more than the file holds, so the third read asks for 130,007 bytes and must report
  // the 129,997 that are left.
  std::string back(data.size() + 10, '\0');
  std::size_t got = 0, total = 0;
  ASSERT_EQ(file.Read(back.data(), 3, got), kErrorSuccess);
  total += got;
  ASSERT_EQ(file.Read(back.data() + total, 70'000, got), kErrorSuccess);
  total += got;
  ASSERT_EQ(file.Read(back.data() + total, back.size() - total, got), kErrorSuccess);
  total += got;
  EXPECT_EQ(total, data.size());
  EXPECT_EQ(back.substr(0, total), data);
  // At the end a read succeeds with a count of zero; callers have to look at the count, not at the
  // error.
  EXPECT_EQ(file.Read(back.data(), 1, got), kErrorSuccess);
  EXPECT_EQ(got, 0u);
}

TEST_F(FilesTest, ReadWriteModeMixesReadsSeeksAndWrites) {
  WriteFile(temp_ / "f", "0123456789");
  File file;
  ASSERT_EQ(file.Open(P("f"), OpenMode::ReadWrite), kErrorSuccess);
  char two[2];
  std::size_t got = 0;
  ASSERT_EQ(file.Read(two, 2, got), kErrorSuccess);  // reads ahead into the buffer
  ASSERT_EQ(file.Write("ab", 2), kErrorSuccess);      // lands at offset 2, not after the read-ahead
  ASSERT_EQ(file.Seek(8), kErrorSuccess);
  ASSERT_EQ(file.Write("XYZ", 3), kErrorSuccess);
  std::uint64_t size = 0;
  // Asked before Close: XYZ covers offsets 8 and 9 and adds one more, so 10 bytes become 11, and
  // the size has to include them even if they are still buffered.
  ASSERT_EQ(file.Size(size), kErrorSuccess);
  EXPECT_EQ(size, 11u);
  ASSERT_EQ(file.Close(), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "f"), "01ab4567XYZ");
}

// A read at an offset sees the writes made before it and leaves the position alone.
TEST_F(FilesTest, ReadAtLeavesThePositionWhereItWas) {
  WriteFile(temp_ / "f", "0123456789");
  File file;
  ASSERT_EQ(file.Open(P("f"), OpenMode::ReadWrite), kErrorSuccess);
  char buffer[16] = {};
  std::size_t got = 0;
  ASSERT_EQ(file.Read(buffer, 2, got), kErrorSuccess);
  ASSERT_EQ(file.Write("ab", 2), kErrorSuccess);  // still buffered
  // Offsets 1 to 4 mix old bytes with the two just written: 1, a, b, 4.
  ASSERT_EQ(file.ReadAt(1, buffer, 4, got), kErrorSuccess);
  EXPECT_EQ(std::string(buffer, got), "1ab4");
  ASSERT_EQ(file.ReadAt(7, buffer, sizeof buffer, got), kErrorSuccess);
  EXPECT_EQ(std::string(buffer, got), "789") << "short only at the end";
  // Two bytes read and two written make 4. Neither ReadAt moved the position, so the next read
  // continues with "45".
  EXPECT_EQ(file.Tell(), 4u);
  ASSERT_EQ(file.Read(buffer, 2, got), kErrorSuccess);
  EXPECT_EQ(std::string(buffer, got), "45");
}

TEST_F(FilesTest, SeeksInsideTheReadAheadReadAndWriteAtTheRightPlace) {
  WriteFile(temp_ / "f", "0123456789");
  File file;
  ASSERT_EQ(file.Open(P("f"), OpenMode::ReadWrite), kErrorSuccess);
  char one = 0;
  std::size_t got = 0;
  // Seeks, then reads a single byte, so that the rest of the read-ahead stays for the next seek to
  // land in.
  const auto readAt = [&](std::uint64_t offset) {
    EXPECT_EQ(file.Seek(offset), kErrorSuccess);
    EXPECT_EQ(file.Read(&one, 1, got), kErrorSuccess);
    EXPECT_EQ(got, 1u);
    return one;
  };
  EXPECT_EQ(readAt(7), '7');  // fills the read-ahead
  EXPECT_EQ(readAt(2), '2');  // backwards inside it
  EXPECT_EQ(readAt(9), '9');  // forwards inside it
  EXPECT_EQ(file.Tell(), 10u);
  ASSERT_EQ(file.Seek(4), kErrorSuccess);
  ASSERT_EQ(file.Write("w", 1), kErrorSuccess);  // the descriptor must follow the in-buffer seek
  ASSERT_EQ(file.Close(), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "f"), "0123w56789");
}

TEST_F(FilesTest, OffsetsBeyondFourGigabytesWork) {
  File file;
  ASSERT_EQ(file.Open(P("sparse"), OpenMode::CreateAlways), kErrorSuccess);
  // 5 GiB + 3 is 5,368,709,123. Cut to 32 bits it would be 1,073,741,827, and the position and
  // size checks below would fail.
  const std::uint64_t far = (5ull << 30) + 3;
  // Seeking past the end leaves a hole, so the test takes little disk space on a file system with
  // sparse files.
  ASSERT_EQ(file.Seek(far), kErrorSuccess);
  ASSERT_EQ(file.Write("end", 3), kErrorSuccess);
  EXPECT_EQ(file.Tell(), far + 3);
  std::uint64_t size = 0;
  ASSERT_EQ(file.Size(size), kErrorSuccess);
  EXPECT_EQ(size, far + 3);
  ASSERT_EQ(file.Close(), kErrorSuccess);
  ASSERT_EQ(file.Open(P("sparse"), OpenMode::Read), kErrorSuccess);
  ASSERT_EQ(file.Seek(far), kErrorSuccess);
  char back[4] = {};
  std::size_t got = 0;
  ASSERT_EQ(file.Read(back, 4, got), kErrorSuccess);
  EXPECT_EQ(std::string(back, got), "end");
}

TEST_F(FilesTest, AppendKeepsContentAndCreateNewIsExclusiveAndPrivate) {
  WriteFile(temp_ / "log", "one\r\n");
  File file;
  ASSERT_EQ(file.Open(P("log"), OpenMode::Append), kErrorSuccess);
  // Append starts behind the existing content, five bytes here, and not at 0.
  EXPECT_EQ(file.Tell(), 5u);
  ASSERT_EQ(file.Write("two\r\n", 5), kErrorSuccess);
  ASSERT_EQ(file.Close(), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "log"), "one\r\ntwo\r\n");

  ASSERT_EQ(file.Open(P("new"), OpenMode::CreateNew), kErrorSuccess);
  ASSERT_EQ(file.Close(), kErrorSuccess);
  EXPECT_EQ(ModeOf(P("new")), 0600u);
  EXPECT_EQ(file.Open(P("new"), OpenMode::CreateNew), kErrorAlreadyExists);
  // Never through a link planted under the name.
  ASSERT_EQ(symlink(P("target").c_str(), P("planted").c_str()), 0);
  // The link's target does not exist, yet the name is taken. Following the link would create
  // "target", which the next check rules out.
  EXPECT_EQ(file.Open(P("planted"), OpenMode::CreateNew), kErrorAlreadyExists);
  EXPECT_FALSE(fs::exists(temp_ / "target"));
}

TEST_F(FilesTest, OpenReportsTheErrorsCallersTestFor) {
  fs::create_directory(temp_ / "dir");
  File file;
  // A missing file and a missing folder are told apart: the first is reported when only the last
  // part of the path is absent, the second when a folder before it is.
  EXPECT_EQ(file.Open(P("missing"), OpenMode::Read), kErrorFileNotFound);
  EXPECT_EQ(file.Open(P("nodir/missing"), OpenMode::Read), kErrorPathNotFound);
  EXPECT_EQ(file.Open(P("nodir/new"), OpenMode::CreateAlways), kErrorPathNotFound);
  EXPECT_EQ(file.Open(P("dir"), OpenMode::Read), kErrorAccessDenied);
  EXPECT_EQ(file.Open("Q:\\x", OpenMode::Read), kErrorNotReady);
  EXPECT_FALSE(file.IsOpen());
  // After nothing but failed opens, Close has nothing to do and reports success.
  EXPECT_EQ(file.Close(), kErrorSuccess);
}

TEST_F(FilesTest, QueryFileStatusTellsTheSameFileAndNeverFollowsLinks) {
  WriteFile(temp_ / "a", "12345");
  // A hard link is a second name for the same file, while a symbolic link is a file of its own;
  // SameFileAs must accept the first and refuse the second.
  ASSERT_EQ(link(P("a").c_str(), P("hard").c_str()), 0);
  ASSERT_EQ(symlink("a", P("soft").c_str()), 0);
  FileStatus a, hard, soft;
  ASSERT_EQ(QueryFileStatus("C:\\a", a), kErrorSuccess);
  ASSERT_EQ(QueryFileStatus(P("hard"), hard), kErrorSuccess);
  ASSERT_EQ(QueryFileStatus(P("soft"), soft), kErrorSuccess);
  EXPECT_TRUE(a.isRegular);
  EXPECT_EQ(a.size, 5u);
  EXPECT_TRUE(a.SameFileAs(hard));
  EXPECT_TRUE(soft.isSymbolicLink);
  EXPECT_FALSE(a.SameFileAs(soft));
  EXPECT_EQ(QueryFileStatus(P("none"), a), kErrorFileNotFound);
  EXPECT_EQ(QueryFileStatus(P("none/x"), a), kErrorPathNotFound);
}

TEST_F(FilesTest, DirectoriesAreCreatedAndRemovedWithWindowsErrors) {
  EXPECT_EQ(CreateDirectory("C:\\d"), kErrorSuccess);
  EXPECT_EQ(CreateDirectory("C:\\d"), kErrorAlreadyExists);
  EXPECT_EQ(CreateDirectory("C:\\x\\y"), kErrorPathNotFound);
  EXPECT_EQ(CreateDirectory("C:\\kept", 0750), kErrorSuccess);
  EXPECT_EQ(ModeOf(P("kept")), 0750u);

  WriteFile(temp_ / "d" / "f", "x");
  ASSERT_EQ(symlink(P("kept").c_str(), P("link").c_str()), 0);
  EXPECT_EQ(RemoveDirectory("C:\\d"), kErrorDirNotEmpty);
  EXPECT_EQ(RemoveDirectory("C:\\d\\f"), kErrorDirectory);
  EXPECT_EQ(RemoveDirectory("C:\\link"), kErrorDirectory);  // a link to a directory is not removed
  EXPECT_TRUE(fs::exists(temp_ / "kept"));
  EXPECT_EQ(RemoveDirectory("C:\\gone"), kErrorFileNotFound);
  EXPECT_EQ(RemoveDirectory("C:\\kept"), kErrorSuccess);
  EXPECT_FALSE(fs::exists(temp_ / "kept"));
}

TEST_F(FilesTest, DeleteFileRemovesLinksNeverTheirTargets) {
  WriteFile(temp_ / "target", "precious");
  fs::create_directory(temp_ / "dir");
  WriteFile(temp_ / "dir" / "inside", "precious too");
  ASSERT_EQ(symlink(P("target").c_str(), P("filelink").c_str()), 0);
  ASSERT_EQ(symlink(P("dir").c_str(), P("dirlink").c_str()), 0);
  ASSERT_EQ(chmod(P("target").c_str(), 0444), 0);

  EXPECT_EQ(DeleteFile("C:\\filelink"), kErrorSuccess);
  EXPECT_EQ(DeleteFile("C:\\dirlink"), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "target"), "precious");
  EXPECT_EQ(ReadFile(temp_ / "dir" / "inside"), "precious too");
  EXPECT_EQ(DeleteFile("C:\\dir"), kErrorAccessDenied);
  EXPECT_EQ(DeleteFile("C:\\nothing"), kErrorFileNotFound);
  EXPECT_EQ(DeleteFile("C:\\target"), kErrorSuccess);  // read-only files go, as on Linux
  // The two links and the target are gone; only the directory that DeleteFile refused remains.
  EXPECT_EQ(Entries(temp_.path()), std::vector<std::string>{"dir"});
}

TEST_F(FilesTest, CopyFileKeepsTimeAndPermissionsAndReplacesWholly) {
  WriteFile(temp_ / "src", "new content");
  ASSERT_EQ(chmod(P("src").c_str(), 0640), 0);
  // Access time first, then modification time. The odd 500 nanoseconds would be lost by a copy
  // that keeps whole seconds only.
  const struct timespec times[2] = {{1'000'000'000, 0}, {1'200'000'000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, P("src").c_str(), times, 0), 0);
  WriteFile(temp_ / "dst", "an older and longer content");
  // Opening this file to overwrite it would be refused to an ordinary user. Putting a new file in
  // its place needs write permission on the folder only.
  ASSERT_EQ(chmod(P("dst").c_str(), 0444), 0);  // a read-only copy from an earlier run

  ASSERT_EQ(CopyFile("C:\\src", "C:\\dst", false), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "dst"), "new content");
  EXPECT_EQ(ModeOf(P("dst")), 0640u);
  struct stat copied;
  ASSERT_EQ(stat(P("dst").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mtim.tv_sec, 1'200'000'000);
  EXPECT_EQ(copied.st_mtim.tv_nsec, 500);
  EXPECT_EQ(Entries(temp_.path()), (std::vector<std::string>{"dst", "src"}));  // no temporary left

  // With the last argument true an existing target is an error, while for the missing "fresh"
  // below the copy goes ahead.
  EXPECT_EQ(CopyFile("C:\\src", "C:\\dst", true), kErrorFileExists);
  ASSERT_EQ(chmod(P("src").c_str(), 04755), 0);
  ASSERT_EQ(CopyFile("C:\\src", "C:\\dst", false), kErrorSuccess);
  EXPECT_EQ(ModeOf(P("dst")), 0755u) << "a copy never gains its source's set-user-ID bit";
  EXPECT_EQ(CopyFile("C:\\src", "C:\\fresh", true), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "fresh"), "new content");

  // Bits the usual umask would take away at creation and bits it leaves alike, and bits
  // that forbid writing the copy; a new copy and a replacement.
  for (const mode_t mode : {0640, 0755, 0444, 0400, 0666, 0777, 02775, 06751}) {
    ASSERT_EQ(chmod(P("src").c_str(), mode), 0);
    for (const char* target : {"C:\\dst", "C:\\new"}) {
      ASSERT_EQ(CopyFile("C:\\src", target, false), kErrorSuccess) << std::oct << mode;
      // target + 3 skips "C:\", so P gets "dst" or "new". The mask drops the special bits: 02775
      // must arrive as 0775 and 06751 as 0751.
      EXPECT_EQ(ModeOf(P(target + 3)), mode & 0777u) << std::oct << mode << " " << target;
      EXPECT_EQ(ReadFile(temp_ / (target + 3)), "new content");
    }
    // Removed so that the next mode meets a missing target again, while "dst" is replaced each
    // time.
    fs::remove(temp_ / "new");
  }

  // A directory's default ACL clips a new file's bits as the umask does; the copy keeps
  // its source's bits all the same.
  fs::create_directory(temp_ / "acl");
  const std::uint32_t header = 2;  // the ACL's version, then its entries: user rwx, group r-x, others none
  const std::uint16_t entries[][4] = {{0x01, 7, 0xffff, 0xffff}, {0x04, 5, 0xffff, 0xffff}, {0x20, 0, 0xffff, 0xffff}};
  std::string acl(reinterpret_cast<const char*>(&header), sizeof header);
  acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
  // A file system without ACLs refuses the attribute; this last check is then passed over and the
  // rest of the test still counts.
  if (setxattr(P("acl").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0) {
    ASSERT_EQ(chmod(P("src").c_str(), 0644), 0);
    ASSERT_EQ(CopyFile("C:\\src", "C:\\acl\\copy", false), kErrorSuccess);
    EXPECT_EQ(ModeOf(P("acl/copy")), 0644u);
  }
}

TEST_F(FilesTest, CopyFileCopiesEveryByteWithinAndAcrossFileSystems) {
  std::string big(3 * 1024 * 1024 + 17, '\0');  // more than one buffer of the read-and-write copy
  // A fixed start value gives the same bytes in each run. The multiplication wraps, which unsigned
  // arithmetic defines, and the top eight bits of the state become the byte.
  unsigned state = 1;
  for (char& c : big) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  WriteFile(temp_ / "big", big);
  WriteFile(temp_ / "empty", "");
  ASSERT_EQ(CopyFile("C:\\big", "C:\\big.copy", false), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "big.copy"), big);
  ASSERT_EQ(CopyFile("C:\\empty", "C:\\empty.copy", false), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "empty.copy"), "");
  // A file that reports no size (most of /proc) is read to its end.
  ASSERT_EQ(CopyFile("/proc/version", "C:\\version.copy", false), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "version.copy"), ReadFile("/proc/version"));

  // From another file system the kernel may refuse to copy: the bytes go through memory.
  struct stat shm {}, here {};
  // Different device numbers tell that the folders are on different file systems; on the same one
  // this part would only repeat the copy above.
  if (stat("/dev/shm", &shm) != 0 || stat(temp_.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no /dev/shm on another file system here";
  // The process number keeps test runs at the same time from sharing a file in this common folder.
  const fs::path elsewhere = fs::path("/dev/shm") / ("vexa-copy-" + std::to_string(getpid()));
  WriteFile(elsewhere, big);
  // The result is kept and the source removed first, because a failing ASSERT leaves the test at
  // once and the file would stay behind.
  const Win32Error error = CopyFile(elsewhere.string(), "C:\\from.shm", false);
  fs::remove(elsewhere);
  ASSERT_EQ(error, kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "from.shm"), big);
}

TEST_F(FilesTest, CopyFileRefusesLinksAndReportsMissingPlaces) {
  WriteFile(temp_ / "src", "x");
  ASSERT_EQ(symlink(P("src").c_str(), P("link").c_str()), 0);
  // Nobody writes to this pipe, so a plain open for reading would wait without end.
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
  fs::create_directory(temp_ / "dir");
  EXPECT_EQ(CopyFile("C:\\link", "C:\\out", false), kErrorAccessDenied);
  EXPECT_EQ(CopyFile("C:\\fifo", "C:\\out", false), kErrorAccessDenied);  // never opened, never waited on
  EXPECT_EQ(CopyFile("C:\\none", "C:\\out", false), kErrorFileNotFound);
  EXPECT_EQ(CopyFile("C:\\src", "C:\\nodir\\out", false), kErrorPathNotFound);
  EXPECT_EQ(CopyFile("C:\\src", "C:\\dir", false), kErrorAccessDenied);
  // A directory given as the target is refused, not taken as the folder to copy into.
  EXPECT_EQ(Entries(temp_ / "dir"), std::vector<std::string>{});
  // Replacing a link replaces the link; its target is untouched.
  WriteFile(temp_ / "other", "keep me");
  ASSERT_EQ(symlink(P("other").c_str(), P("tolink").c_str()), 0);
  EXPECT_EQ(CopyFile("C:\\src", "C:\\tolink", false), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "other"), "keep me");
  EXPECT_EQ(ReadFile(temp_ / "tolink"), "x");
}

TEST_F(FilesTest, MoveFileReplacingRenamesOverTheTarget) {
  WriteFile(temp_ / "tmp", "complete");
  WriteFile(temp_ / "archive", "old");
  ASSERT_EQ(MoveFileReplacing("C:\\tmp", "C:\\archive"), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "archive"), "complete");
  EXPECT_FALSE(fs::exists(temp_ / "tmp"));
  EXPECT_EQ(MoveFileReplacing("C:\\tmp", "C:\\archive"), kErrorFileNotFound);
}

TEST_F(FilesTest, MoveFileReplacingCopiesAcrossFileSystems) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "tmpfs cannot be mounted here (needs root in a mount namespace)";
  fs::create_directory(temp_ / "other");
  // A rename cannot cross from one file system to another, so here the content has to be copied
  // and the source removed afterwards.
  test::ScopedMount mounted(P("other"), "tmpfs", "size=1m");
  ASSERT_TRUE(mounted.Mounted());
  WriteFile(temp_ / "tmp", "complete");
  WriteFile(temp_ / "other" / "archive", "old");
  ASSERT_EQ(MoveFileReplacing(P("tmp"), P("other/archive")), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "other" / "archive"), "complete");
  EXPECT_FALSE(fs::exists(temp_ / "tmp"));
  EXPECT_EQ(Entries(temp_ / "other"), std::vector<std::string>{"archive"});
}

TEST_F(FilesTest, CurrentDirectoryIsSetThroughDrivesAndReportedInWindowsStyle) {
  fs::create_directories(temp_ / "A" / "B");
  WriteFile(temp_ / "file", "x");
  const fs::path before = fs::current_path();
  EXPECT_EQ(SetCurrentDirectory("C:\\A"), kErrorInvalidFunction);  // no base directory on this thread
  Directory start;
  ASSERT_EQ(start.Open("C:"), kErrorSuccess);
  // The scope takes over the open handle as this thread's base; from here on SetCurrentDirectory
  // has something to change.
  BaseDirectoryScope scope(std::move(start));
  ASSERT_EQ(SetCurrentDirectory("C:\\A\\B"), kErrorSuccess);
  std::string current;
  ASSERT_EQ(GetCurrentDirectory(current), kErrorSuccess);
  EXPECT_EQ(current, "C:\\A\\B");
  ASSERT_EQ(SetCurrentDirectory("C:"), kErrorSuccess);
  ASSERT_EQ(GetCurrentDirectory(current), kErrorSuccess);
  EXPECT_EQ(current, "C:\\");
  // These three failures must leave the base at C:\, because the relative "A" that follows is
  // resolved from there.
  EXPECT_EQ(SetCurrentDirectory("C:\\missing"), kErrorFileNotFound);
  EXPECT_EQ(SetCurrentDirectory("C:\\file"), kErrorDirectory);
  EXPECT_EQ(SetCurrentDirectory("Q:"), kErrorNotReady);
  // Relative paths resolve against the base, never the process's working directory.
  ASSERT_EQ(SetCurrentDirectory("A"), kErrorSuccess);
  FileStatus status;
  EXPECT_EQ(QueryFileStatus("B", status), kErrorSuccess);
  EXPECT_TRUE(status.isDirectory);
  // The process's own directory is shared by all its threads, so it must stay as it was.
  EXPECT_EQ(fs::current_path(), before);
}

// A borrowed base serves relative names; a change of directory inside the scope leaves
// the lender's handle where it was.
TEST_F(FilesTest, BorrowedBaseDirectoryStaysTheLendersOwn) {
  fs::create_directories(temp_ / "A" / "B");
  Directory lent;
  ASSERT_EQ(lent.Open("C:\\A"), kErrorSuccess);
  {
    BaseDirectoryScope scope(BorrowedDirectory{lent});
    FileStatus status;
    EXPECT_EQ(QueryFileStatus("B", status), kErrorSuccess);
    ASSERT_EQ(SetCurrentDirectory("B"), kErrorSuccess);
    std::string current;
    ASSERT_EQ(GetCurrentDirectory(current), kErrorSuccess);
    EXPECT_EQ(current, "C:\\A\\B");
  }
  ASSERT_TRUE(lent.IsOpen());
  EXPECT_EQ(lent.Name(), "C:\\A");
  FileStatus status;
  // The handle still resolves names in A, so the scope neither closed it nor moved it to B.
  EXPECT_EQ(QueryFileStatus(lent.PathOf("B"), status), kErrorSuccess);
}

TEST_F(FilesTest, ModuleFileNameIsThisProgram) {
  std::string path;
  ASSERT_EQ(GetModuleFileName(path), kErrorSuccess);
  // Tied to the name of the test executable: renaming that program means changing this line as
  // well.
  EXPECT_EQ(fs::path(path).filename(), "platform_tests");
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(FilesTest, FileHoldsOnlyARegularFileOfExactlyTheBytes) {
  std::string big(200'000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  WriteFile(temp_ / "small", "list\r\n");
  WriteFile(temp_ / "big", big);
  fs::create_directory(temp_ / "dir");
  ASSERT_EQ(symlink(P("small").c_str(), P("link").c_str()), 0);
  struct Case {
    const char* name;
    std::string bytes;
    bool holds;
  };
  // Mostly near misses: one byte short, two bytes over, other letter case at the same length, and
  // for the big file one byte more or less. The link leads to matching bytes and is still refused,
  // and an empty expectation matches neither a directory nor a missing file.
  const Case cases[] = {
      {"small", "list\r\n", true},   {"small", "list\r", false},       {"small", "list\r\n\r\n", false},
      {"small", "LIST\r\n", false},  {"big", big, true},                {"big", big + "x", false},
      {"big", big.substr(1), false}, {"dir", "", false},                {"missing", "", false},
      {"link", "list\r\n", false},
  };
  for (const Case& c : cases) {
    // Names repeat in the table, so the expected length is added to tell the cases apart.
    SCOPED_TRACE(c.name + (" " + std::to_string(c.bytes.size())));
    Win32Error readError;
    EXPECT_EQ(FileHolds(P(c.name), c.bytes, readError), c.holds);
    // A mismatch, a missing file and a wrong kind of file are all answers, not read errors.
    EXPECT_EQ(readError, kErrorSuccess);
  }
}

TEST_F(FilesTest, WriteFileAtomicallyReplacesKeepingPermissions) {
  WriteFile(temp_ / "settings", "old");
  ASSERT_EQ(chmod(P("settings").c_str(), 0640), 0);
  ASSERT_EQ(WriteFileAtomically("C:\\settings", "new"), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "settings"), "new");
  EXPECT_EQ(ModeOf(P("settings")), 0640u);
  EXPECT_EQ(WriteFileAtomically("C:\\nodir\\settings", "x"), kErrorPathNotFound);
  // The call for the missing folder created neither that folder nor a temporary file.
  EXPECT_EQ(Entries(temp_.path()), std::vector<std::string>{"settings"});
  EXPECT_EQ(FlushFileSystem("C:\\settings"), kErrorSuccess);
}

// Inside a batch every replacement waits, new file beside the old one, until the batch
// publishes; one that cannot be put in place leaves the old file and no new one.
TEST_F(FilesTest, PublishBatchPutsNewFilesInPlaceOnlyWhenItPublishes) {
  WriteFile(temp_ / "list", "old list");
  WriteFile(temp_ / "source", "copied");
  WriteFile(temp_ / "archive", "old archive");
  WriteFile(temp_ / "_Zt00001", "new archive");
  fs::create_directories(temp_ / "blocked" / "inside");  // a directory no file replaces
  WriteFile(temp_ / "_Zt00002", "never placed");
  {
    // From here to the end of the block the calls find this batch by themselves; it is not passed
    // to them.
    PublishBatch batch;
    ASSERT_EQ(WriteFileAtomically("C:\\list", "new list", 0600, Durability::Batched), kErrorSuccess);
    ASSERT_EQ(CopyFile("C:\\source", "C:\\copy", false), kErrorSuccess);
    ASSERT_EQ(PublishFile("C:\\_Zt00001", "C:\\archive"), kErrorSuccess);
    // Reports success although the file can never be placed: the replacement is tried only at
    // publishing, and the error then comes out of TakeFailures.
    ASSERT_EQ(PublishFile("C:\\_Zt00002", "C:\\blocked"), kErrorSuccess);
    EXPECT_EQ(ReadFile(temp_ / "list"), "old list");
    EXPECT_EQ(ReadFile(temp_ / "archive"), "old archive");
    EXPECT_FALSE(fs::exists(temp_ / "copy"));
    // Six entries were made above, the two _Zt files among them; the list and the copy each add
    // one waiting file, which makes eight.
    EXPECT_EQ(Entries(temp_.path()).size(), 8u) << "the new files wait beside their targets";

    batch.Publish();
    EXPECT_EQ(ReadFile(temp_ / "list"), "new list");
    EXPECT_EQ(ReadFile(temp_ / "archive"), "new archive");
    EXPECT_EQ(ReadFile(temp_ / "copy"), "copied");
    const std::vector<PublishFailure> failures = batch.TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, fs::canonical(temp_.path()).string() + "/blocked");
    EXPECT_NE(failures[0].error, kErrorSuccess);
    // Taking the failures empties the list, so that one is not reported twice.
    EXPECT_TRUE(batch.TakeFailures().empty());
    // _Zt00002 is gone although it could not be put in place.
    EXPECT_EQ(Entries(temp_.path()), (std::vector<std::string>{"archive", "blocked", "copy", "list", "source"}));

    // What is still pending when the batch ends is published then.
    ASSERT_EQ(WriteFileAtomically("C:\\list", "last list", 0600, Durability::Batched), kErrorSuccess);
  }
  EXPECT_EQ(ReadFile(temp_ / "list"), "last list");
  // Without a batch, each replacement is in place when the call returns.
  ASSERT_EQ(WriteFileAtomically("C:\\list", "direct", 0600, Durability::Batched), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "list"), "direct");
  WriteFile(temp_ / "_Zt00003", "direct archive");
  ASSERT_EQ(PublishFile("C:\\_Zt00003", "C:\\archive"), kErrorSuccess);
  EXPECT_EQ(ReadFile(temp_ / "archive"), "direct archive");
  EXPECT_EQ(Entries(temp_.path()), (std::vector<std::string>{"archive", "blocked", "copy", "list", "source"}));
}

// A copy made on another thread is in place only once published on the batch's thread;
// one never published leaves nothing behind.
TEST_F(FilesTest, PreparedCopyIsPublishedByTheBatchsThreadOrRemoved) {
  WriteFile(temp_ / "source", "copied");
  WriteFile(temp_ / "copy", "old copy");
  const std::string base = temp_.str();
  PreparedCopy published, dropped;
  // Joined before anything is checked, so the prepared copies pass to this thread and are not used
  // by two at a time.
  std::thread([&] {
    // Another thread, its own base directory: absolute names.
    ASSERT_EQ(PrepareCopy(base + "/source", base + "/copy", published), kErrorSuccess);
    ASSERT_EQ(PrepareCopy(base + "/source", base + "/dropped", dropped), kErrorSuccess);
  }).join();
  // Preparing into `dropped` again removes its earlier file even though the new preparation fails.
  // The source, the old copy and the file waiting to replace it make three entries.
  EXPECT_EQ(PrepareCopy(base + "/missing", base + "/other", dropped), kErrorFileNotFound);
  EXPECT_EQ(Entries(temp_.path()).size(), 3u) << "the earlier copy of `dropped` is gone with its replacement";
  {
    PublishBatch batch;
    // Moving hands over the waiting file, so `published` has nothing left to publish.
    PreparedCopy moved = std::move(published);
    ASSERT_EQ(PublishCopy(moved), kErrorSuccess);
    EXPECT_EQ(PublishCopy(moved), kErrorInvalidParameter) << "published once";
    EXPECT_EQ(PublishCopy(published), kErrorInvalidParameter) << "moved from";
    EXPECT_EQ(ReadFile(temp_ / "copy"), "old copy") << "the batch has not published yet";
  }
  EXPECT_EQ(ReadFile(temp_ / "copy"), "copied");
  // Nothing of `dropped` remains, neither its target nor a temporary file.
  EXPECT_EQ(Entries(temp_.path()), (std::vector<std::string>{"copy", "source"}));
}

// Many small files publish in several batches by themselves: each is flushed while the
// next one is written, and put in place once that one has filled.
TEST_F(FilesTest, PublishBatchPublishesByItselfWhenManyFilesWait) {
  fs::create_directories(temp_ / "d0" / "f10" / "inside");  // a replacement renamed in the background fails
  PublishBatch batch;
  // A batch fills at 2048 files, and the first is put in place once the second has filled, at
  // 4096. So 4100 files leave the second batch being flushed and four more waiting. At 300 files
  // to a folder they spread over d0 to d13.
  for (int i = 0; i < 4100; ++i) {
    const std::string name = "d" + std::to_string(i / 300);
    fs::create_directories(temp_ / name);
    ASSERT_EQ(WriteFileAtomically("C:\\" + name + "\\f" + std::to_string(i), "x", 0600, Durability::Batched),
              kErrorSuccess);
  }
  EXPECT_TRUE(fs::exists(temp_ / "d0" / "f0")) << "the first ones are in place already";
  // File 4095 is the last of the second batch, and 4095 / 300 gives folder d13.
  EXPECT_FALSE(fs::exists(temp_ / "d13" / "f4095")) << "the second batch is in place only after its flush";
  EXPECT_TRUE(batch.HasPending());
  batch.Publish();
  EXPECT_FALSE(batch.HasPending());
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) files += entry.is_regular_file();
  // One less than 4100, because f10 could not be placed. Its new file must not be left lying about
  // either, or the count would be 4100.
  EXPECT_EQ(files, 4099u);
  const std::vector<PublishFailure> failures = batch.TakeFailures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].path, fs::canonical(temp_.path()).string() + "/d0/f10");
  EXPECT_TRUE(fs::is_directory(temp_ / "d0" / "f10" / "inside"));
}

// One file to a directory: the batch and the one being flushed hold a bounded number of
// directories open between them, far from the limit on descriptors.
TEST_F(FilesTest, PublishBatchHoldsABoundedNumberOfDirectoriesOpen) {
  // The iterator holds a descriptor of its own while it counts. That one is in both counts, so it
  // cancels out in the difference.
  const auto openDescriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = openDescriptors();
  std::ptrdiff_t most = 0;
  PublishBatch batch;
  for (int i = 0; i < 1200; ++i) {
    const std::string name = "d" + std::to_string(i);
    fs::create_directory(temp_ / name);
    ASSERT_EQ(WriteFileAtomically("C:\\" + name + "\\f", "x", 0600, Durability::Batched), kErrorSuccess);
    most = std::max(most, openDescriptors() - before);
  }
  // Holding one descriptor for each of the 1200 folders would go far beyond this bound. A change
  // to how many directories a batch may hold has to be matched here.
  EXPECT_LE(most, 520);
  batch.Publish();
  EXPECT_TRUE(batch.TakeFailures().empty());
  for (int i = 0; i < 1200; ++i) EXPECT_TRUE(fs::exists(temp_ / ("d" + std::to_string(i)) / "f")) << i;
}

// Work that waits for the replacements made so far waits for those being flushed too.
TEST_F(FilesTest, WorkWaitingForABatchWaitsForTheOneBeingFlushed) {
  PublishBatch batch;
  for (int i = 0; i < 2048; ++i)  // the last one sends the batch to be flushed
    ASSERT_EQ(WriteFileAtomically("C:\\f" + std::to_string(i), "x", 0600, Durability::Batched), kErrorSuccess);
  bool done = false;
  // The work itself looks for the last file, so `done` turns true only if it ran after that file
  // was in place.
  WhenPublished([&] { done = fs::exists(temp_ / "f2047"); });
  EXPECT_FALSE(done);
  batch.Publish();
  EXPECT_TRUE(done);
  EXPECT_TRUE(batch.TakeFailures().empty());
}

// Work that waits for the replacements made so far is dropped when one of them failed
// already (its batch filled and was put in place before the work was asked for), and
// done at once after the failures were taken with nothing pending.
TEST_F(FilesTest, WorkWaitingForABatchIsDroppedWhenAReplacementFailedBefore) {
  fs::create_directories(temp_ / "f10" / "inside");  // f10 cannot be renamed over it
  PublishBatch batch;
  for (int i = 0; i < 4100; ++i)  // the 4096th puts the first batch in place, f10 failing
    ASSERT_EQ(WriteFileAtomically("C:\\f" + std::to_string(i), "x", 0600, Durability::Batched), kErrorSuccess);
  int done = 0;
  WhenPublished([&] { ++done; });
  batch.Publish();
  // f10 failed before the work was queued, and the files still pending then cause no failure of
  // their own; the earlier one is enough to drop the work.
  EXPECT_EQ(done, 0);
  EXPECT_EQ(batch.TakeFailures().size(), 1u);
  // With the failures taken and nothing pending, the work runs inside the call. The total of 1
  // also shows that the dropped work did not come back.
  WhenPublished([&] { ++done; });
  EXPECT_EQ(done, 1);
}

// Each directory's base descriptor is closed before the next one opens and takes the same
// number, so the copies' paths read alike: each copy still lands in its own directory.
TEST_F(FilesTest, PublishBatchKeepsDirectoriesApartWhoseDescriptorsShareANumber) {
  const std::vector<std::string> names = {"one", "two", "three"};
  PublishBatch batch;
  for (const std::string& name : names) {
    fs::create_directory(temp_ / name);
    WriteFile(temp_ / name / "source", name);
    Directory directory;
    ASSERT_EQ(directory.Open("C:\\" + name), kErrorSuccess);
    // The handle moves into the scope and closes at the end of the turn, which frees its number.
    // The system gives out the lowest free number, so the next folder usually gets the same one.
    BaseDirectoryScope scope(std::move(directory));
    ASSERT_EQ(CopyFile("source", "copy", false), kErrorSuccess);
  }
  batch.Publish();
  EXPECT_TRUE(batch.TakeFailures().empty());
  // Each source holds its folder's name, so a copy that landed in the wrong folder would show by
  // its content.
  for (const std::string& name : names) EXPECT_EQ(ReadFile(temp_ / name / "copy"), name);
}

// Told which directory a handle's paths name, the batch asks no more for them; each copy
// still lands where its path says, also once the handle's number names the next directory.
TEST_F(FilesTest, PublishDirectoryScopeSpeaksOnlyForItsOwnDirectory) {
  const std::vector<std::string> names = {"one", "two"};
  PublishBatch batch;
  for (const std::string& name : names) {
    fs::create_directories(temp_ / name / "below");
    WriteFile(temp_ / name / "source", name);
    Directory directory;
    ASSERT_EQ(directory.Open("C:\\" + name), kErrorSuccess);
    // Declared after the handle, so it ends before the handle closes and does not go on speaking
    // for a number that may be given out again.
    const PublishDirectoryScope scope(directory);
    const std::string source = directory.PathOf("source");
    // The first two targets lie in the scope's own directory, one of them by way of ".".
    // "below/deeper" begins with the same descriptor path but lies one level down, and the last
    // target lies outside; the scope's directory must not be taken for those two.
    for (const std::string& target : {directory.PathOf(".") + "/dot", directory.PathOf("plain"),
                                      directory.PathOf("below/deeper"), "C:\\" + name + "-beside"})
      ASSERT_EQ(CopyFile(source, target, false), kErrorSuccess) << target;
  }
  batch.Publish();
  EXPECT_TRUE(batch.TakeFailures().empty());
  for (const std::string& name : names) {
    for (const fs::path& copy : {temp_ / name / "dot", temp_ / name / "plain", temp_ / name / "below" / "deeper",
                                 temp_ / (name + "-beside")})
      EXPECT_EQ(ReadFile(copy), name) << copy;
  }
}

TEST_F(FilesTest, FullDeviceGivesDiskFullAndLeavesNoTruncatedCopy) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "tmpfs cannot be mounted here (needs root in a mount namespace)";
  fs::create_directory(temp_ / "small");
  test::ScopedMount mounted(P("small"), "tmpfs", "size=64k");
  ASSERT_TRUE(mounted.Mounted());
  const std::string big(256 * 1024, 'z');

  File file;
  ASSERT_EQ(file.Open(P("small/out"), OpenMode::CreateAlways), kErrorSuccess);
  Win32Error error = kErrorSuccess;
  // 64 writes of 4096 bytes offer 256 KiB, four times what the file system holds, so the space has
  // to run out.
  for (int i = 0; i < 64 && !error.Failed(); ++i) error = file.Write(big.data(), 4096);
  // Buffered bytes may reach the device only on Close, so its error counts as well.
  if (!error.Failed()) error = file.Close();
  EXPECT_EQ(error, kErrorDiskFull);
  EXPECT_EQ(file.Write("x", 1), kErrorDiskFull) << "a failed write stays reported";
  EXPECT_EQ(file.Close(), kErrorDiskFull);
  // Gives the space back, so that there is room for the "previous copy" written below.
  ASSERT_EQ(unlink(P("small/out").c_str()), 0);

  WriteFile(temp_ / "big", big);
  WriteFile(temp_ / "small" / "copy", "previous copy");
  EXPECT_EQ(CopyFile(P("big"), P("small/copy"), false), kErrorDiskFull);
  // The copy ran out of space before it could replace anything, so the old content is still whole,
  // and the next check shows that the partial file was removed.
  EXPECT_EQ(ReadFile(temp_ / "small" / "copy"), "previous copy");
  EXPECT_EQ(Entries(temp_ / "small"), std::vector<std::string>{"copy"});
}

TEST_F(FilesTest, CreateDirectoriesMakesEveryMissingFolder) {
  EXPECT_EQ(CreateDirectories(P("a/b/c"), 0700), kErrorSuccess);
  EXPECT_TRUE(std::filesystem::is_directory(temp_ / "a" / "b" / "c"));
  // The mode applies to the folders in between as well, not just to the last one.
  EXPECT_EQ(std::filesystem::status(temp_ / "a" / "b").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(CreateDirectories(P("a/b"), 0700), kErrorSuccess);  // there already
  WriteFile(temp_ / "file", "");
  // A file in the way gives two answers: as the last part of the path it counts as existing
  // already, and as a folder on the way it makes the path not found.
  EXPECT_EQ(CreateDirectories(P("file"), 0700), kErrorAlreadyExists);
  EXPECT_EQ(CreateDirectories(P("file/below"), 0700), kErrorPathNotFound);
}

}  // namespace
}  // namespace vexa::platform
