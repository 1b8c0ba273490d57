// Runs on trees that try to lead the run astray: links planted in the destination, a
// source directory swapped for a link while the run walks, directories that cannot be
// entered, damaged archives and the leftovers of an interrupted run.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backup/jobrunner.h"
#include "backuptestsupport.h"

namespace vexa::backup::test {
namespace {

class HostileTreeTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    WriteFile(source() / "a.txt", "a");
    WriteFile(source() / "sub" / "s.txt", "s");
    WriteFile(source() / "zzz" / "z.txt", "z");
    WriteFile(outside() / "keep.txt", "precious");
  }

  [[nodiscard]] fs::path outside() const { return temp_ / "outside"; }

  // Everything outside the trees is as the test made it.
  void ExpectOutsideUntouched() {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(outside())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(ReadFile(outside() / "keep.txt"), "precious");
  }

  static bool Has(const Outcome& outcome, const std::string& text) {
    return outcome.log.find(text) != std::string::npos;
  }
};

// A directory swapped for a link between the listing of its parent and its own turn.
TEST_F(HostileTreeTest, ADirectorySwappedForALinkIsNeverFollowed) {
  WriteFile(outside() / "secret" / "stolen.txt", "not part of the source");
  WalkHooks hooks;
  hooks.beforeEntering = [&](const DirectoryItem& item) {
    if (item.name != "sub") return;
    fs::rename(source() / "sub", temp_ / "moved");
    fs::create_directory_symlink(outside() / "secret", source() / "sub");
  };
  ScriptedView view;
  const Outcome outcome =
      Run(Options(BackupMethod::Update), view, {"Backup: C: --> D:, "}, [&](BackupRun& run) { RunJobs(run, hooks); });
  EXPECT_TRUE(Has(outcome, "Error : cannot enter directory C:\\sub: ")) << outcome.log;
  EXPECT_FALSE(fs::exists(backupRoot() / "sub" / "$backup.zip"));
  EXPECT_TRUE(fs::exists(backupRoot() / "zzz" / "$backup.zip")) << "the walk goes on";
  EXPECT_TRUE(fs::exists(backupRoot() / "$backup.zip"));
  const std::string archives = CheckArchives(backupRoot());
  EXPECT_EQ(archives.find("stolen"), std::string::npos) << archives;
}

// Links where the run keeps its own directories and files: nothing is written or
// deleted through them; the directory gets an error line and the rest is backed up.
TEST_F(HostileTreeTest, LinksInTheDestinationAreNeverFollowed) {
  struct Case {
    const char* name;
    fs::path link;     // below the backup root
    bool toDirectory;  // else to outside/keep.txt
    BackupMethod method;
    const char* error;  // expected in the log ("" for none)
  };
  const Case cases[] = {
      {"root is a link, update", "", true, BackupMethod::Update, "Error : D:\\BAK_C: a link or file stands where"},
      {"subdirectory is a link", "sub", true, BackupMethod::Update, "Error : D:\\BAK_C\\sub: a link or file stands"},
      {"list file is a link", "$backup.dir", false, BackupMethod::Update, "Error : D:\\BAK_C\\$backup.dir is not a "},
      {"archive is a link", "$backup.zip", false, BackupMethod::Update, "Error : D:\\BAK_C\\$backup.zip is not a "},
      {"root is a link, full run", "", true, BackupMethod::Full, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::test::RemoveTree(destination());
    fs::create_directories(destination());
    if (c.link.empty()) {
      fs::create_directory_symlink(outside(), backupRoot());
    } else {
      fs::create_directories(backupRoot());
      if (c.toDirectory) {
        fs::create_directory_symlink(outside(), backupRoot() / c.link);
      } else {
        fs::create_symlink(outside() / "keep.txt", backupRoot() / c.link);
      }
    }
    RunOptions options = Options(c.method);
    options.CreateDirectoryList = true;
    ScriptedView view;
    const Outcome outcome = Run(options, view);
    ExpectOutsideUntouched();
    if (*c.error) {
      EXPECT_TRUE(Has(outcome, c.error)) << outcome.log;
    } else {
      EXPECT_FALSE(fs::is_symlink(backupRoot())) << "the link went, its target stayed";
      EXPECT_TRUE(fs::exists(backupRoot() / "$backup.zip"));
    }
    if (!c.link.empty()) {
      EXPECT_TRUE(fs::exists(backupRoot() / "zzz" / "$backup.zip")) << outcome.log;
    }
  }
}

// A directory or a pipe where the run keeps its archive or list file: the directory gets
// an error line, the thing in the way stays, the rest is backed up.
TEST_F(HostileTreeTest, AnOwnFileThatIsADirectoryOrPipeStopsOnlyItsDirectory) {
  struct Case {
    const char* name;
    const char* own;
    bool pipe;  // else a directory
  };
  const Case cases[] = {
      {"archive is a directory", "$backup.zip", false},
      {"archive is a pipe", "$backup.zip", true},
      {"list file is a directory", "$backup.dir", false},
      {"list file is a pipe", "$backup.dir", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::test::RemoveTree(destination());
    fs::create_directories(backupRoot() / "sub");
    const fs::path own = backupRoot() / "sub" / c.own;
    if (c.pipe) {
      ASSERT_EQ(mkfifo(own.c_str(), 0600), 0);
    } else {
      fs::create_directory(own);
    }
    RunOptions options = Options(BackupMethod::Update);
    options.CreateDirectoryList = true;
    const Outcome outcome = Run(options);
    EXPECT_TRUE(Has(outcome, "Error : D:\\BAK_C\\sub\\" + std::string(c.own) +
                                 " is not a regular file (a directory or special file), the directory is not backed up"))
        << outcome.log;
    EXPECT_EQ(c.pipe ? fs::is_fifo(own) : fs::is_directory(own), true);
    EXPECT_TRUE(fs::exists(backupRoot() / "zzz" / "$backup.zip")) << outcome.log;
    EXPECT_TRUE(fs::exists(backupRoot() / "$backup.zip")) << outcome.log;
  }
}

TEST_F(HostileTreeTest, ADamagedArchiveIsKeptAsideAndWrittenAfresh) {
  ASSERT_EQ(Run(Options(BackupMethod::Update)).resultLines.size(), 3u);
  const std::string good = ReadFile(backupRoot() / "sub" / "$backup.zip");
  const std::string damaged[] = {std::string(700, '\x5a'), good.substr(0, good.size() / 2)};
  for (const std::string& bytes : damaged) {
    WriteFile(backupRoot() / "sub" / "$backup.zip", bytes);
    const Outcome outcome = Run(Options(BackupMethod::Update));
    EXPECT_EQ(ReadFile(backupRoot() / "sub" / "$backup.zip.damaged"), bytes) << "nothing is deleted";
    EXPECT_TRUE(Has(outcome, "Error : D:\\BAK_C\\sub\\$backup.zip cannot be read (")) << outcome.log;
    EXPECT_TRUE(Has(outcome, "kept as D:\\BAK_C\\sub\\$backup.zip.damaged; a new archive is written")) << outcome.log;
    EXPECT_TRUE(Has(outcome, "Created: D:\\BAK_C\\sub\\$backup.zip")) << outcome.log;
    fs::remove(backupRoot() / "sub" / "$backup.zip.damaged");
    const std::string archives = CheckArchives(backupRoot());
    EXPECT_NE(archives.find("sub: s.txt"), std::string::npos) << archives;
  }
}

TEST_F(HostileTreeTest, LeftoversOfAnInterruptedRunAreRemovedAndNothingElse) {
  ASSERT_EQ(Run(Options(BackupMethod::Update)).resultLines.size(), 3u);
  WriteFile(backupRoot() / "sub" / "_Za12345", "temporary archive of a killed run");
  WriteFile(backupRoot() / "sub" / ".vexaback-17-0-4242", "temporary list file");
  WriteFile(backupRoot() / "sub" / "_Zfoo", "not one of ours");
  fs::create_symlink(outside() / "keep.txt", backupRoot() / "sub" / "_Zb12345");
  fs::create_directories(backupRoot() / "sub" / "_Zc12345");
  const Outcome outcome = Run(Options(BackupMethod::Update));
  EXPECT_FALSE(fs::exists(backupRoot() / "sub" / "_Za12345"));
  EXPECT_FALSE(fs::exists(backupRoot() / "sub" / ".vexaback-17-0-4242"));
  EXPECT_TRUE(fs::exists(backupRoot() / "sub" / "_Zfoo"));
  EXPECT_TRUE(fs::is_symlink(backupRoot() / "sub" / "_Zb12345"));
  EXPECT_TRUE(fs::is_directory(backupRoot() / "sub" / "_Zc12345"));
  ExpectOutsideUntouched();
  EXPECT_TRUE(Has(outcome, "Info   : removed D:\\BAK_C\\sub\\_Za12345, left by an interrupted run")) << outcome.log;
}

// Copy-only: a source file named like the list file was once replaced by it, one named
// like the archive made restore skip its directory, and files named like temporaries
// were deleted by every later run as leftovers.
TEST_F(HostileTreeTest, CopyOnlyKeepsTheProgramsOwnNamesInASourceApart) {
  for (const char* name : {"$backup.dir", "$backup.zip", "$backup.run", "_Za12345", ".vexaback-1-2-3"})
    WriteFile(source() / "sub" / name, std::string("user data ") + name);
  RunOptions copy = Options(BackupMethod::Update);
  copy.CopyFilesOnly = true;
  copy.StoreHiddenSysFiles = true;
  Run(copy);
  WriteFile(backupRoot() / "sub" / ".vexaback-17-0-4242", "temporary of a killed run");
  const Outcome outcome = Run(copy);
  for (const char* name : {"$backup.dir", "$backup.zip", "$backup.run"}) {
    EXPECT_TRUE(Has(outcome, std::string("Error : cannot copy \"") + name +
                                 "\" in C:\\sub: the backup keeps its own file of that name\r\n"))
        << outcome.log;
    EXPECT_EQ(ReadFile(source() / "sub" / name), std::string("user data ") + name);
  }
  EXPECT_FALSE(fs::exists(backupRoot() / "sub" / "$backup.zip"));
  EXPECT_FALSE(fs::exists(backupRoot() / "sub" / "$backup.run"));
  EXPECT_NE(ReadFile(backupRoot() / "sub" / "$backup.dir").find("s.txt"), std::string::npos) << "the list file";
  for (const char* name : {"_Za12345", ".vexaback-1-2-3"})
    EXPECT_EQ(ReadFile(backupRoot() / "sub" / name), std::string("user data ") + name);
  EXPECT_FALSE(Has(outcome, "_Za12345")) << outcome.log;
  EXPECT_FALSE(Has(outcome, ".vexaback-1-2-3")) << outcome.log;
  EXPECT_FALSE(fs::exists(backupRoot() / "sub" / ".vexaback-17-0-4242"));
  EXPECT_TRUE(Has(outcome, "Info   : removed D:\\BAK_C\\sub\\.vexaback-17-0-4242, left by an interrupted run"))
      << outcome.log;
}

// Another file system mounted in the source is never entered: one the mount table knew
// when its parent was listed is logged with that directory's lines, one mounted since
// when its own turn comes.
TEST_F(HostileTreeTest, AnotherFileSystemMountedInTheSourceIsNeverEntered) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "nothing can be mounted here (needs root in a mount namespace)";
  struct Case {
    const char* name;
    bool bind;   // the source's own file system mounted again, else a tmpfs
    bool later;  // mounted after its parent was listed
  };
  const Case cases[] = {
      {"tmpfs mounted before the run", false, false},
      {"bind mount made before the run", true, false},
      {"tmpfs mounted after its parent was listed", false, true},
  };
  const fs::path point = source() / "sub" / "m";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::test::RemoveTree(destination());
    fs::create_directories(destination());
    fs::create_directories(point);
    const auto mount = [&] {
      ASSERT_TRUE(c.bind ? BindMount(point, outside()) : MountTmpfs(point, "64k"));
      if (!c.bind) WriteFile(point / "mounted.txt", "m");
    };
    if (!c.later) mount();
    WalkHooks hooks;
    hooks.beforeEntering = [&](const DirectoryItem& item) {
      if (c.later && item.name == "m") mount();
    };
    ScriptedView view;
    const Outcome outcome =
        Run(Options(BackupMethod::Update), view, {"Backup: C: --> D:, "}, [&](BackupRun& run) { RunJobs(run, hooks); });
    Unmount(point);
    const std::vector<std::string> lines = Lines(outcome.log);
    const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    const auto mounted = at("Info   : not entered, another file system is mounted on C:\\sub\\m");
    const auto parent = at("Created: D:\\BAK_C\\sub\\$backup.zip");
    ASSERT_LT(mounted, static_cast<std::ptrdiff_t>(lines.size())) << outcome.log;
    ASSERT_LT(parent, static_cast<std::ptrdiff_t>(lines.size())) << outcome.log;
    EXPECT_EQ(mounted < parent, !c.later) << outcome.log;
    EXPECT_FALSE(Has(outcome, "Error")) << outcome.log;
    EXPECT_FALSE(fs::exists(backupRoot() / "sub" / "m")) << outcome.log;
    EXPECT_TRUE(fs::exists(backupRoot() / "zzz" / "$backup.zip")) << "the walk goes on";
    const std::string archives = CheckArchives(backupRoot());
    EXPECT_EQ(archives.find("mounted.txt"), std::string::npos) << archives;
    EXPECT_EQ(archives.find("keep.txt"), std::string::npos) << archives;
    ExpectOutsideUntouched();
  }
}

// Root enters every directory, so the run goes to an unprivileged user in a child process.
TEST_F(HostileTreeTest, ADirectoryThatCannotBeEnteredIsReportedAndTheWalkGoesOn) {
  WriteFile(source() / "c" / "inside.txt", "x");
  chmod((source() / "c").c_str(), 0444);
  const vexa::test::NobodyRun run = vexa::test::RunAsNobody(temp_.path(), [&] {
    const Outcome outcome = Run(Options(BackupMethod::Update));
    const bool reported = Has(outcome, "Error : cannot enter directory C:\\c: Access is denied, not backed up");
    const bool walkedOn = fs::exists(backupRoot() / "zzz" / "$backup.zip") && fs::exists(backupRoot() / "$backup.zip");
    return reported && walkedOn && !Has(outcome, "Fatal Error") ? 0 : 1;
  });
  if (!run.switched) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(run.exitCode, 0) << run.report;
}

}  // namespace
}  // namespace vexa::backup::test
