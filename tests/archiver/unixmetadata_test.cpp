// Archives keep what a Linux file needs: permission bits, times, symbolic links.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "enginetest.h"
#include "platform/times.h"

namespace vexa::archiver::test {
namespace {

namespace fs = std::filesystem;

class UnixMetadataTest : public EngineTest {
 protected:
  // Quotes around the target keep a path holding blanks together as one argument. The pattern
  // "*.*" also takes names without a dot, so "to-file", "to-dir" and "dangling" are picked up too.
  std::string Update(const std::string& target) { return "-q -6 -u \"" + target + "\" \"*.*\""; }

  // Call this first in a test, as the runs and checks rely on these exact names and modes. It
  // returns void because the ASSERT macros leave the function they stand in with a plain return.
  void MakeTree() {
    WriteFile(Src("private.key"), "secret");
    WriteFile(Src("run.sh"), "#!/bin/sh\necho hi\n");
    WriteFile(Src("plain.txt"), std::string(3000, 'p'));
    fs::create_directory(Src("dir"));
    // The modes are set explicitly, since a newly written file gets whatever the umask of the test
    // process leaves.
    ASSERT_EQ(chmod(Src("private.key").c_str(), 0600), 0);
    ASSERT_EQ(chmod(Src("run.sh").c_str(), 0755), 0);
    ASSERT_EQ(chmod(Src("plain.txt").c_str(), 0644), 0);
    ASSERT_EQ(symlink("plain.txt", Src("to-file").c_str()), 0);
    ASSERT_EQ(symlink("dir", Src("to-dir").c_str()), 0);
    // The target does not exist, so code that follows this link finds nothing. Only code that
    // reads the link's own text can store it.
    ASSERT_EQ(symlink("/nowhere/at/all", Src("dangling").c_str()), 0);
    // Opening a FIFO for reading blocks until a writer comes, so a run that treated "pipe" as a
    // file would hang here.
    ASSERT_EQ(mkfifo(Src("pipe").c_str(), 0644), 0);
  }
};

// Python's zipfile: the mode of every entry ("name mode-in-octal data").
constexpr const char* kModes = R"(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename, oct(i.external_attr >> 16), i.create_system, zipfile.ZipFile(sys.argv[1]).read(i).decode(errors='replace')[:20].replace('\n', '|'))
)";

TEST_F(UnixMetadataTest, ModesAndLinksReachEveryReader) {
  MakeTree();
  ASSERT_EQ(Zip(Update(DstArchive())), EngineResult::Ok);

  const auto python = vexa::test::RunCommand({vexa::test::Python(), "-c", kModes, DstArchive()});
  ASSERT_EQ(python.exitCode, 0) << python.output;
  // The upper 16 bits of external_attr hold the Unix mode with its file type: 0o100600 is a
  // regular file (0o100000) plus 0600, and 0o120777 is a link (0o120000) plus 0777. The 3 says the
  // entry was made on Unix. A link's data is its target text, so "to-file" must read as
  // "plain.txt", not as a run of 'p'.
  for (const char* line : {"private.key 0o100600 3 secret", "run.sh 0o100755 3 #!/bin/sh|echo hi|",
                           "to-file 0o120777 3 plain.txt", "to-dir 0o120777 3 dir",
                           "dangling 0o120777 3 /nowhere/at/all"}) {
    EXPECT_NE(python.output.find(line), std::string::npos) << line << "\n" << python.output;
  }
  EXPECT_EQ(python.output.find("pipe"), std::string::npos) << "special files stay out";

  // bsdtar restores modes and links.
  const fs::path out = temp_ / "bsdtar";
  fs::create_directory(out);
  // With -p the stored permission bits are restored in full instead of being cut by the umask.
  const auto extracted = vexa::test::RunCommand({"bsdtar", "-xpf", DstArchive(), "-C", out.string()});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
  struct stat status {};
  ASSERT_EQ(stat((out / "private.key").c_str(), &status), 0);
  // The mask drops the file type from st_mode: 0100600 & 07777 leaves 0600.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((out / "run.sh").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  // read_symlink returns the link's text without following it, which is why it works for
  // "dangling" as well.
  EXPECT_EQ(fs::read_symlink(out / "to-file"), "plain.txt");
  EXPECT_EQ(fs::read_symlink(out / "dangling"), "/nowhere/at/all");

  // 7z lists the Unix modes too.
  const auto listed = vexa::test::RunCommand({"7z", "l", "-slt", DstArchive()});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(listed.output.find("-rw-------"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("-rwxr-xr-x"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("lrwxrwxrwx"), std::string::npos) << listed.output;
}

TEST_F(UnixMetadataTest, LinksUpdateByTheirOwnTimeAndAreNeverFollowed) {
  MakeTree();
  ASSERT_EQ(Zip(Update(DstArchive())), EngineResult::Ok);
  const auto before = ReadZip(DstArchive());
  // Nothing has changed, so a second run must find every link up to date, even the one without a
  // target.
  EXPECT_EQ(Zip(Update(DstArchive())), EngineResult::NothingToDo);
  // Writing through the link changes the file, not the link.
  WriteFile(Src("to-file"), "new content");
  // The write above comes moments after the first run, so the time of plain.txt is set explicitly
  // and the update has a clear difference to find.
  SetAge(Src("plain.txt"), -5);
  EXPECT_EQ(Zip(Update(DstArchive())), EngineResult::Ok);
  const auto after = ReadZip(DstArchive());
  EXPECT_EQ(after.files.at("plain.txt"), "new content");
  EXPECT_EQ(after.files.at("to-file"), "plain.txt");
  // An equal hash before and after shows that the link's entry did not change when its target did.
  EXPECT_EQ(after.rawHash.at("to-file"), before.rawHash.at("to-file"));
  // A link pointed elsewhere is a new link.
  fs::remove(Src("to-file"));
  ASSERT_EQ(symlink("run.sh", Src("to-file").c_str()), 0);
  EXPECT_EQ(Zip(Update(DstArchive())), EngineResult::Ok);
  EXPECT_EQ(ReadZip(DstArchive()).files.at("to-file"), "run.sh");
}

TEST_F(UnixMetadataTest, CopyOnlyRecreatesLinksAndKeepsModes) {
  MakeTree();
  // Appending an empty path adds a trailing separator, so the target is written as a directory.
  const std::string target = (Dst() / "").string();
  ASSERT_EQ(Zip("-q -C -u \"" + target + "\" \"*.*\""), EngineResult::Ok);
  EXPECT_EQ(fs::read_symlink(Dst("to-file")), "plain.txt");
  EXPECT_EQ(fs::read_symlink(Dst("to-dir")), "dir");
  EXPECT_EQ(fs::read_symlink(Dst("dangling")), "/nowhere/at/all");
  // symlink_status looks at the name itself. Plain exists would follow a link and also report
  // false for a dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Dst("pipe"))));
  struct stat status {};
  // lstat does not follow links, so a link left in place of the copied file would show its own
  // mode here.
  ASSERT_EQ(lstat(Dst("private.key").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(Zip("-q -C -u \"" + target + "\" \"*.*\""), EngineResult::NothingToDo) << "a link copy keeps its source link's time";

  // A link repointed is copied again, replacing the old link, never writing through it.
  WriteFile(temp_ / "outside.txt", "outside");
  fs::remove(Src("to-file"));
  ASSERT_EQ(symlink("run.sh", Src("to-file").c_str()), 0);
  // The value is in nanoseconds: the current second plus 5, times 1,000,000,000. That makes the
  // repointed link clearly newer than the copy from the first run.
  const platform::FileTime later{(std::time(nullptr) + 5) * 1000000000LL};
  ASSERT_EQ(platform::SetFileTime(Src("to-file").string(), later), platform::kErrorSuccess);  // the link's own time
  fs::remove(Dst("to-file"));
  // The destination name now leads to a file outside the tree. Opening it for writing would
  // overwrite outside.txt, so the copy has to replace the link itself.
  fs::create_symlink(temp_ / "outside.txt", Dst("to-file"));
  EXPECT_EQ(Zip("-q -C -u \"" + target + "\" \"*.*\""), EngineResult::Ok);
  EXPECT_EQ(fs::read_symlink(Dst("to-file")), "run.sh");
  EXPECT_EQ(ReadFile(temp_ / "outside.txt"), "outside");
}

}  // namespace
}  // namespace vexa::archiver::test
