// Restoring below the whole program: hostile names, the target's links, what is kept.
#include "restore/backuptree.h"
#include "restore/restorer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "restore/verifier.h"
#include "pythonarchive.h"
#include "support/testsupport.h"

namespace vexa::restore {
namespace {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::WriteFile;

// Every path below `root` (links not followed), leaving out the trees in `skip`.
std::set<std::string> Snapshot(const fs::path& root, const std::vector<fs::path>& skip) {
  std::set<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (std::find(skip.begin(), skip.end(), it->path()) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    paths.insert(fs::relative(it->path(), root).string());
  }
  return paths;
}

class RestorerTest : public vexa::test::TempDirTest {
 protected:
  // The target sits four levels down, so that "..\..\..\..\x" still lands in the test's folder.
  fs::path Target() const { return temp_ / "a" / "b" / "c" / "d" / "target"; }
  fs::path Backup() const { return temp_ / "backup"; }

  RestoreResult Restore(bool overwrite = false) {
    RestoreOptions options;
    options.backup = Backup().string();
    options.target = Target().string();
    options.overwrite = overwrite;
    lines_.clear();
    return RestoreTree(options, [this](std::string_view line) { lines_.emplace_back(line); });
  }

  [[nodiscard]] std::string Output() const {
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    return text;
  }

  std::vector<std::string> lines_;
};

// Every name that would reach outside the target, written with either separator, is
// refused; nothing appears or changes outside it, with --overwrite too.
TEST_F(RestorerTest, HostileNamesNeverReachOutsideTheTarget) {
  const std::vector<std::string> refused = {
      "..\\x1",   "../x2",    "..\\..\\..\\..\\x3", "sub\\..\\..\\x4", "sub/..\\..\\x5",  "\\x6",  "/tmp/x7",
      "C:\\x8",  "C:x9",     "c:/x10",           ".\\..\\x11",     "sub\\\\x12", "..\\victim"};
  std::vector<ArchiveItem> items;
  for (const std::string& name : refused) items.push_back({'f', name, "hostile"});
  fs::create_directories(temp_ / "outside");
  items.push_back({'l', "..\\lnk", (temp_ / "outside").string()});
  items.push_back({'l', "lnk", (temp_ / "outside").string()});
  items.push_back({'f', "lnk\\through-backslash", "hostile"});
  items.push_back({'f', "lnk/through-slash", "hostile"});
  items.push_back({'f', "ok\\inside.txt", "inside"});
  items.push_back({'f', "fine.txt", "fine"});
  MakeArchive(Backup() / "$backup.zip", items);
  fs::create_directories(Target());
  WriteFile(Target().parent_path() / "victim", "keep me");
  const std::set<std::string> before = Snapshot(temp_.path(), {Target()});

  for (const bool overwrite : {false, true}) {
    const RestoreResult result = Restore(overwrite);
    EXPECT_EQ(Snapshot(temp_.path(), {Target()}), before) << Output();
    EXPECT_EQ(ReadFile(Target().parent_path() / "victim"), "keep me");
    EXPECT_TRUE(fs::is_empty(temp_ / "outside")) << Output();
    std::vector<std::string> names = refused;
    names.push_back("..\\lnk");
    for (const std::string& name : names) {
      EXPECT_NE(Output().find(": " + name + ": the name would reach outside the target"), std::string::npos)
          << name << "\n" << Output();
    }
    EXPECT_NE(Output().find("not restored: lnk/through-backslash: a link is in the way"), std::string::npos)
        << Output();
    EXPECT_NE(Output().find("not restored: lnk/through-slash: a link is in the way"), std::string::npos) << Output();
    EXPECT_EQ(result.failed, refused.size() + 3) << Output();
    EXPECT_EQ(ReadFile(Target() / "ok" / "inside.txt"), "inside");
    EXPECT_EQ(ReadFile(Target() / "fine.txt"), "fine");
    EXPECT_TRUE(fs::is_symlink(Target() / "lnk"));
  }
}

// A name holding "\" in a backup tree (a copy or a directory) names another path to
// every file operation, so it is refused, not read or written elsewhere.
TEST_F(RestorerTest, TreeNamesHoldingABackslashAreRefused) {
  fs::create_directories(temp_ / "outside");
  WriteFile(Backup() / "..\\..\\copy", "hostile");
  WriteFile(Backup() / "..\\dir" / "inner", "hostile");
  WriteFile(Backup() / "plain", "plain");
  fs::create_directories(Target());
  const std::set<std::string> before = Snapshot(temp_.path(), {Target()});
  const RestoreResult result = Restore();
  EXPECT_EQ(Snapshot(temp_.path(), {Target()}), before) << Output();
  EXPECT_EQ(result.failed, 2u) << Output();
  EXPECT_NE(Output().find("copy: a name holding \"\\\" cannot be restored"), std::string::npos) << Output();
  EXPECT_EQ(ReadFile(Target() / "plain"), "plain");
  EXPECT_EQ(Snapshot(Target(), {}), std::set<std::string>{"plain"});
}


// A target that is the backup folder, lies inside it or holds it is refused before
// anything is made or written; the backup stays as it was.
TEST_F(RestorerTest, TargetInsideOrHoldingTheBackupIsRefused) {
  MakeArchive(Backup() / "sub" / "$backup.zip", {{'f', "$backup.zip", "the user's file of that name"}});
  MakeArchive(Backup() / "$backup.zip", {{'f', "top.txt", "top"}});
  const std::string archive = ReadFile(Backup() / "$backup.zip");
  const std::string archiveInSub = ReadFile(Backup() / "sub" / "$backup.zip");
  fs::create_directories(Backup() / "sub" / "existing");
  const struct {
    fs::path target;
    const char* reason;
  } cases[] = {
      {Backup() / "sub", "the target is the backup folder or lies inside it"},
      {Backup() / "sub" / "existing", "the target is the backup folder or lies inside it"},
      {Backup() / "sub" / "new" / "deeper", "the target would lie inside the backup folder"},
      {Backup() / "sub" / "." / "existing" / "..", "the target is the backup folder or lies inside it"},
      {Backup(), "the target holds the backup folder"},
      {temp_.path(), "the target holds the backup folder"},
  };
  for (const auto& c : cases) {
    RestoreOptions options;
    options.backup = (Backup() / "sub").string();
    options.target = c.target.string();
    options.overwrite = true;
    std::vector<std::string> lines;
    const RestoreResult result = RestoreTree(options, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(result.failed, 1u) << c.target;
    EXPECT_EQ(result.restored, 0u) << c.target;
    ASSERT_EQ(lines.size(), 1u) << c.target;
    EXPECT_TRUE(lines[0].ends_with(c.reason)) << lines[0];
  }
  EXPECT_EQ(ReadFile(Backup() / "$backup.zip"), archive);
  EXPECT_EQ(ReadFile(Backup() / "sub" / "$backup.zip").size(), archiveInSub.size());
  EXPECT_FALSE(fs::exists(Backup() / "sub" / "new"));
}

// The target is made with the folders above it; a link or file in the way is named in
// words, never followed.
TEST_F(RestorerTest, TargetIsMadeWithItsParentsNeverThroughALink) {
  MakeArchive(Backup() / "$backup.zip", {{'f', "f.txt", "data"}});
  RestoreOptions options;
  options.backup = Backup().string();
  options.target = (temp_ / "new" / "parents" / "target").string();
  std::vector<std::string> lines;
  const auto report = [&](std::string_view line) { lines.emplace_back(line); };
  EXPECT_EQ(RestoreTree(options, report).restored, 1u);
  EXPECT_EQ(ReadFile(temp_ / "new" / "parents" / "target" / "f.txt"), "data");

  fs::create_directories(temp_ / "elsewhere");
  fs::create_symlink(temp_ / "elsewhere" / "missing", temp_ / "dangling");
  WriteFile(temp_ / "file", "a file");
  const struct {
    fs::path target;
    const char* reason;
  } cases[] = {
      {temp_ / "dangling" / "target", "the target directory cannot be made: a link is in the way"},
      {temp_ / "file" / "target", "the target directory cannot be opened: not a directory"},
  };
  for (const auto& c : cases) {
    lines.clear();
    options.target = c.target.string();
    EXPECT_EQ(RestoreTree(options, report).failed, 1u) << c.target;
    ASSERT_EQ(lines.size(), 1u) << c.target;
    EXPECT_TRUE(lines[0].ends_with(c.reason)) << lines[0];
    EXPECT_EQ(lines[0].find("(error"), std::string::npos) << lines[0];
  }
  EXPECT_TRUE(fs::is_empty(temp_ / "elsewhere"));
}

// Directories deeper than a path can name are restored: the backup is read and the
// target written through open directories.
TEST_F(RestorerTest, TreesDeeperThanAPathRestoreAndVerify) {
  const std::string level(200, 'L');
  fs::create_directories(Backup());
  const auto made = vexa::test::RunCommand(
      {vexa::test::Python(), "-c",
       "import os, sys, zipfile\n"
       "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
       "for i in range(30):\n"
       "    os.mkdir(sys.argv[2], dir_fd=fd)\n"
       "    fd = os.open(sys.argv[2], os.O_RDONLY, dir_fd=fd)\n"
       "out = os.fdopen(os.open('$backup.zip', os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), 'wb')\n"
       "z = zipfile.ZipFile(out, 'w')\n"
       "z.writestr('deep.txt', 'deep')\n"
       "z.close()\n",
       Backup().string(), level});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const RestoreResult result = Restore();
  EXPECT_EQ(result.restored, 1u) << Output();
  EXPECT_EQ(result.failed, 0u) << Output();
  const auto read = vexa::test::RunCommand(
      {vexa::test::Python(), "-c",
       "import os, sys\n"
       "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
       "for i in range(30):\n"
       "    fd = os.open(sys.argv[2], os.O_RDONLY, dir_fd=fd)\n"
       "print(os.read(os.open('deep.txt', os.O_RDONLY, dir_fd=fd), 100).decode())\n",
       Target().string(), level});
  EXPECT_EQ(read.output, "deep\n");
  const VerifyResult verified = VerifyTree({Backup().string(), {}, 1, {}, nullptr});
  EXPECT_EQ(verified.archives, 1u);
  EXPECT_EQ(verified.entries, 1u);
  EXPECT_TRUE(verified.damaged.empty()) << verified.damaged.front().path.size() << verified.damaged.front().reason;
}

// A killed restore's temporaries are removed by the next one: only its own names, only
// regular files, never a link's target, never a file the backup holds under that name.
TEST_F(RestorerTest, LeftoversOfAnInterruptedRestoreAreRemoved) {
  WriteFile(Backup() / ".vexaback-restore-3", "a file the user named so");
  WriteFile(Backup() / "sub" / "f.txt", "f");
  WriteFile(Target() / ".vexaback-restore-3", "an older copy");
  fs::last_write_time(Target() / ".vexaback-restore-3", fs::last_write_time(Backup() / ".vexaback-restore-3") -
                                                            std::chrono::hours(1));
  WriteFile(Target() / ".vexaback-restore-7", "left by a killed restore");
  WriteFile(Target() / "sub" / ".vexaback-restore-0", "left by a killed restore");
  WriteFile(Target() / ".vexaback-restore-x9", "not of its form");
  WriteFile(temp_ / "outside.txt", "outside");
  fs::create_symlink(temp_ / "outside.txt", Target() / ".vexaback-restore-8");
  fs::create_directories(Target() / ".vexaback-restore-10");
  const RestoreResult result = Restore();
  EXPECT_EQ(result.failed, 0u) << Output();
  EXPECT_FALSE(fs::exists(Target() / ".vexaback-restore-7"));
  EXPECT_FALSE(fs::exists(Target() / "sub" / ".vexaback-restore-0"));
  EXPECT_NE(Output().find("removed .vexaback-restore-7, left by an interrupted restore"), std::string::npos) << Output();
  EXPECT_NE(Output().find("removed sub/.vexaback-restore-0, left by an interrupted restore"), std::string::npos)
      << Output();
  EXPECT_EQ(ReadFile(Target() / ".vexaback-restore-3"), "a file the user named so");
  EXPECT_EQ(Output().find("removed .vexaback-restore-3"), std::string::npos) << Output();
  EXPECT_EQ(ReadFile(Target() / ".vexaback-restore-x9"), "not of its form");
  EXPECT_TRUE(fs::is_symlink(Target() / ".vexaback-restore-8"));
  EXPECT_EQ(ReadFile(temp_ / "outside.txt"), "outside");
  EXPECT_TRUE(fs::is_directory(Target() / ".vexaback-restore-10"));
}

// Long runs of zeros come back as holes; directories get their modes and times once
// their contents are in.
TEST_F(RestorerTest, SparseFilesAndDirectoriesComeBackAsTheyWere) {
  const std::string sparse = std::string(1 << 20, '\0') + "end";
  WriteFile(temp_ / "sparse.bin", sparse);
  MakeArchive(Backup() / "$backup.zip",
              {{'f', "sparse.bin", "@file:" + (temp_ / "sparse.bin").string()}, {'d', "ro/", ""}, {'f', "ro/inside.txt", "in"}});
  WriteFile(Backup() / "copies" / "c.txt", "c");
  fs::permissions(Backup() / "copies", fs::perms(0555));
  const RestoreResult result = Restore();
  fs::permissions(Backup() / "copies", fs::perms(0755));
  EXPECT_EQ(result.failed, 0u) << Output();
  EXPECT_TRUE(ReadFile(Target() / "sparse.bin") == sparse) << "the sparse file differs";
  struct stat status {};
  ASSERT_EQ(stat((Target() / "sparse.bin").c_str(), &status), 0);
  EXPECT_LT(status.st_blocks * 512, 64 * 1024) << "blocks " << status.st_blocks;
  ASSERT_EQ(stat((Target() / "ro").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0555u);
  EXPECT_LT(status.st_mtime, 400000000) << "the entry's time, 1980";
  EXPECT_EQ(ReadFile(Target() / "ro" / "inside.txt"), "in");
  ASSERT_EQ(stat((Target() / "copies").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0555u);
  EXPECT_EQ(ReadFile(Target() / "copies" / "c.txt"), "c");
  fs::permissions(Target() / "copies", fs::perms(0755));
  fs::permissions(Target() / "ro", fs::perms(0755));
}

// A file in the target counts as newer only when it is newer than the time the backup
// keeps, at the backup's own precision.
TEST_F(RestorerTest, AFileOfTheSameTimeIsNotKeptAsNewer) {
  MakeArchive(Backup() / "$backup.zip", {{'f', "same.txt", "from the backup"}, {'f', "newer.txt", "from the backup"}});
  ASSERT_EQ(Restore().restored, 2u) << Output();
  const auto time = fs::last_write_time(Target() / "same.txt");
  WriteFile(Target() / "same.txt", "same time");
  fs::last_write_time(Target() / "same.txt", time + std::chrono::milliseconds(1500));
  WriteFile(Target() / "newer.txt", "newer");
  fs::last_write_time(Target() / "newer.txt", time + std::chrono::seconds(3));
  const RestoreResult result = Restore();
  EXPECT_EQ(result.restored, 1u) << Output();
  EXPECT_EQ(result.kept, 1u) << Output();
  EXPECT_EQ(ReadFile(Target() / "same.txt"), "from the backup");
  EXPECT_EQ(ReadFile(Target() / "newer.txt"), "newer");
  EXPECT_EQ(Output(), "kept, newer than the backup: newer.txt\n");
}

// A job changed to copying files only leaves its archive beside the copies: both come
// back, and of a name in both the newer one. Verify counts both.
TEST_F(RestorerTest, AnArchiveAndCopiesInOneDirectoryBothComeBackTheNewerWinning) {
  // The independent writer dates its entries 1 January 1980.
  MakeArchive(Backup() / "$backup.zip", {{'f', "archived.txt", "archive only"},
                                          {'f', "newer-copy.txt", "archive, older"},
                                          {'f', "older-copy.txt", "archive, newer"}});
  WriteFile(Backup() / "copied.txt", "copy only");
  WriteFile(Backup() / "newer-copy.txt", "copy, newer");
  WriteFile(Backup() / "older-copy.txt", "copy, older");
  fs::last_write_time(Backup() / "older-copy.txt", fs::file_time_type::clock::now() - std::chrono::years(50));

  const RestoreResult result = Restore();
  EXPECT_EQ(result.restored, 4u) << Output();
  EXPECT_EQ(result.failed, 0u) << Output();
  EXPECT_EQ(ReadFile(Target() / "archived.txt"), "archive only");
  EXPECT_EQ(ReadFile(Target() / "copied.txt"), "copy only");
  EXPECT_EQ(ReadFile(Target() / "newer-copy.txt"), "copy, newer");
  EXPECT_EQ(ReadFile(Target() / "older-copy.txt"), "archive, newer");

  VerifyOptions options;
  options.tree = Backup().string();
  const VerifyResult verified = VerifyTree(options);
  EXPECT_EQ(verified.archives, 1u);
  EXPECT_EQ(verified.copies, 3u);
  EXPECT_TRUE(verified.damaged.empty());
}

// What cannot be read or made is named in words: the directory that could not be made,
// "permission denied", never a bare error number.
TEST_F(RestorerTest, FailuresAreNamedInWords) {
  MakeArchive(Backup() / "$backup.zip", {{'f', "top.txt", "top"}});
  MakeArchive(Backup() / "sub" / "$backup.zip", {{'f', "f.txt", "f"}});
  MakeArchive(Backup() / "locked" / "$backup.zip", {{'f', "g.txt", "g"}});
  fs::create_directories(Target());
  const vexa::test::NobodyRun run = vexa::test::RunAsNobody(temp_.path(), [&] {
    fs::permissions(Backup() / "locked" / "$backup.zip", fs::perms::none);
    fs::permissions(Target(), fs::perms(0555));
    const RestoreResult result = Restore();
    for (const std::string& line : lines_) std::fprintf(stderr, "%s\n", line.c_str());
    return result.failed == 3 ? 0 : 1;
  });
  if (!run.switched) GTEST_SKIP() << "cannot run as another user here";
  EXPECT_EQ(run.exitCode, 0) << run.report;
  EXPECT_NE(run.report.find("locked/$backup.zip: cannot be opened: permission denied"), std::string::npos) << run.report;
  EXPECT_NE(run.report.find("not restored: sub: cannot make the directory sub in the target: permission denied"),
            std::string::npos)
      << run.report;
  EXPECT_NE(run.report.find("top.txt: cannot create a file in the target: permission denied"), std::string::npos)
      << run.report;
  EXPECT_EQ(run.report.find("error"), std::string::npos) << run.report;
}

}  // namespace
}  // namespace vexa::restore

namespace vexa::restore {
namespace {

// A copy-only tree's top holds the run's own records beside the copies; they are no
// backed-up files: never restored, never listed as copies to check.
TEST_F(RestorerTest, TheRunsRecordsAtATreesTopAreNoBackedUpFiles) {
  const std::string_view records[] = {backup::kRunMarkerName, backup::kLockRecordName, backup::kOwnerRecordName,
                                      backup::kStaleRecordName};
  for (const std::string_view name : records) WriteFile(Backup() / std::string(name), "record");
  WriteFile(Backup() / "a.txt", "a");
  const BackupTree tree = ListBackupTree(Backup().string());
  ASSERT_EQ(tree.directories.size(), 1u);
  ASSERT_EQ(tree.directories[0].copies.size(), 1u);
  EXPECT_EQ(tree.directories[0].copies[0].name, "a.txt");

  const RestoreResult result = Restore();
  EXPECT_EQ(result.failed, 0u) << Output();
  EXPECT_EQ(ReadFile(Target() / "a.txt"), "a");
  for (const std::string_view name : records) EXPECT_FALSE(fs::exists(Target() / std::string(name))) << name;
}


// Every file below `root` with its bytes, mode and time, every directory with its mode.
std::map<std::string, std::string> Contents(const fs::path& root) {
  std::map<std::string, std::string> contents;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    struct stat status {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &status), 0);
    std::string& seen = contents[fs::relative(entry.path(), root).string()];
    seen = std::to_string(status.st_mode);
    if (S_ISREG(status.st_mode))
      seen += " " + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + " " +
              ReadFile(entry.path());
  }
  return contents;
}

// Directories restored at once give what one thread gives: the same files, the same
// lines in the same order, the same counts, failures included. An archive's names
// below its own directory are written before that directory's own files, as one
// thread writes them (the older of the two is then replaced, not kept).
TEST_F(RestorerTest, RestoringOnSeveralThreadsGivesWhatOneThreadGives) {
  // Each directory also comes from the top's archive, whose first entry takes a while:
  // another thread would reach some directory first if it were let.
  WriteFile(temp_ / "big.bin", std::string(4 << 20, 'b'));
  std::vector<ArchiveItem> top = {{'f', "big.bin", "@file:" + (temp_ / "big.bin").string()}};
  for (int i = 0; i < 24; ++i) {
    const std::string name = (i < 10 ? "d0" : "d") + std::to_string(i);
    for (int f = 0; f < 3; ++f) WriteFile(Backup() / name / ("f" + std::to_string(f) + ".txt"), name);
    WriteFile(Backup() / name / "e" / "g" / "h.txt", "deeper");
    WriteFile(Backup() / name / "twice.txt", "the newer copy");
    top.push_back({'f', name + "/twice.txt", "from the archive"});
  }
  MakeArchive(Backup() / "$backup.zip", top);
  WriteFile(Backup() / "d07" / "$backup.zip", "no archive at all");
  WriteFile(Backup() / "d05" / "$backup.dir", "list\r\n\r\n         1 01/01/2020 10.00 ---- lost.txt\r\n[gone], x\r\n");
  MakeArchive(Backup() / "d09" / "$backup.zip", {{'f', "../out.txt", "hostile"}, {'d', "sub/", ""}, {'f', "sub/in", "x"}});

  struct Run {
    RestoreResult result;
    std::vector<std::string> lines;
  };
  const auto restore = [&](const fs::path& target, unsigned threads) {
    fs::create_directories(target / "d11" / "f0.txt");  // a directory where a file goes
    WriteFile(target / "d15" / "f1.txt", "newer in the target");
    fs::last_write_time(target / "d15" / "f1.txt", fs::last_write_time(Backup() / "d15" / "f1.txt") + std::chrono::hours(1));
    RestoreOptions options;
    options.backup = Backup().string();
    options.target = target.string();
    options.threads = threads;
    Run run;
    run.result = RestoreTree(options, [&](std::string_view line) { run.lines.emplace_back(line); });
    return run;
  };
  const Run one = restore(temp_ / "one", 1);
  std::string text;
  for (const std::string& line : one.lines) text += line + "\n";
  EXPECT_EQ(one.result.failed, 3u) << text;
  EXPECT_EQ(one.result.kept, 1u) << text;
  EXPECT_NE(text.find("d07/$backup.zip: damaged"), std::string::npos) << text;
  EXPECT_NE(text.find("not restored: d11/f0.txt: a directory of that name is in the target"), std::string::npos) << text;
  EXPECT_NE(text.find("../out.txt: the name would reach outside the target"), std::string::npos) << text;
  EXPECT_EQ(ReadFile(temp_ / "one" / "d03" / "twice.txt"), "the newer copy");
  EXPECT_EQ(ReadFile(temp_ / "one" / "d09" / "sub" / "in"), "x");

  for (const unsigned threads : {2u, 8u}) {
    const fs::path target = temp_ / ("many" + std::to_string(threads));
    const Run many = restore(target, threads);
    EXPECT_EQ(many.lines, one.lines) << threads;
    EXPECT_EQ(many.result.restored, one.result.restored) << threads;
    EXPECT_EQ(many.result.kept, one.result.kept) << threads;
    EXPECT_EQ(many.result.failed, one.result.failed) << threads;
    EXPECT_EQ(Contents(target), Contents(temp_ / "one")) << threads;
  }
  // Checked against the first target as the source: what it kept or could not take differs.
  const auto report = [&](unsigned threads) {
    std::string text;
    for (const std::string& line : VerifyReport("T", VerifyTree({Backup().string(), (temp_ / "one").string(), threads, {}, nullptr})))
      text += line + "\n";
    return text;
  };
  const std::string verified = report(1);
  EXPECT_EQ(report(8), verified);
  EXPECT_NE(verified.find("DAMAGED " + (Backup() / "d07" / "$backup.zip").string()), std::string::npos) << verified;
  EXPECT_NE(verified.find("d11/f0.txt: differs from its source"), std::string::npos) << verified;
  EXPECT_NE(verified.find("d15/f1.txt: differs from its source"), std::string::npos) << verified;
  EXPECT_NE(verified.find("d05: 1 file its list file names not in the backup (excluded, unreadable or lost): lost.txt"),
            std::string::npos) << verified;
  EXPECT_NE(verified.find("d05: 1 directory its list file names not in the backup (excluded, or lost): gone"),
            std::string::npos) << verified;
  EXPECT_NE(verified.find("3 damaged"), std::string::npos) << verified;
}

}  // namespace
}  // namespace vexa::restore
