// The walk with its second thread entering and listing ahead gives what the walk on one
// thread gives: the same log, the same destination tree byte for byte.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "backup/jobrunner.h"
#include "backuptestsupport.h"
#include "platform/process.h"

namespace vexa::backup::test {
namespace {

// From now on no thread that the calling thread starts, or what it starts later, can
// start another (as with a full process table): the C library's clone3 is refused as
// unknown, and the clone it falls back on is refused for threads. False when it cannot be.
bool RefuseThreadsFromThisThread() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),  // the low half of the flags
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

class WalkAheadTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    WriteFile(source() / "a.txt", "a");
    fs::path deep = source();
    for (int level = 1; level <= 8; ++level) {
      deep /= "d" + std::to_string(level);
      WriteFile(deep / ("f" + std::to_string(level) + ".txt"), std::string(100 * level, 'x'));
    }
    for (int i = 0; i < 40; ++i) {
      const fs::path wide = source() / "wide" / ("w" + std::to_string(i));
      for (int j = 0; j < i % 4; ++j) WriteFile(wide / ("file" + std::to_string(j)), std::to_string(i * j));
      if (i % 7 == 0) WriteFile(wide / "below" / "b.txt", "b");
    }
    WriteFile(source() / "skipped" / "$backup.skp", "");
    WriteFile(source() / "skipped" / "inside" / "s.txt", "s");
    WriteFile(source() / "halted" / "$backup.hlt", "stop here");
    WriteFile(source() / "halted" / "h.txt", "h");
    WriteFile(source() / "halted" / "below" / "not.txt", "n");
    WriteFile(source() / "Temp" / "t.txt", "t");
    WriteFile(source() / "wide" / "Bak1" / "b.txt", "b");
    WriteFile(source() / "swapped" / "w.txt", "w");
    WriteFile(source() / "zzz" / "z.txt", "z");
    WriteFile(source() / "unsearchable" / "u.txt", "u");
    WriteFile(source() / "closed" / "c.txt", "c");
    WriteFile(outside() / "secret.txt", "not part of the source");
    fs::create_directory_symlink(outside(), source() / "wide" / "link");
    ASSERT_EQ(mkfifo((source() / "wide" / "w3" / "pipe").c_str(), 0600), 0);
  }

  [[nodiscard]] fs::path outside() const { return temp_ / "outside"; }

  // Runs a first and a no-change update into `destination`, walking on one thread or
  // ahead; the directory "swapped" is swapped for a link just before it is entered, and
  // put back (its parent's time too) after each run. Returns both logs.
  std::string RunTwice(const fs::path& destination, bool oneThread) {
    fs::create_directories(destination);
    platform::DriveMap map;
    map.Add({'C', source().string(), platform::DriveType::Fixed, "src"});
    map.Add({'D', destination.string(), platform::DriveType::Fixed, "dst"});
    platform::InstallDriveMap(map);
    WalkHooks hooks;
    hooks.oneThread = oneThread;
    hooks.beforeEntering = [&](const DirectoryItem& item) {
      if (item.name != "swapped") return;
      fs::rename(source() / "swapped", temp_ / "moved");
      fs::create_directory_symlink(outside(), source() / "swapped");
    };
    std::string logs;
    for (int run = 0; run < 2; ++run) {
      const auto rootTime = fs::last_write_time(source());
      ScriptedView view;
      const Outcome outcome = Run(Options(BackupMethod::Update), view, {"Backup: C: --> D:, "},
                                  [&](BackupRun& backupRun) { RunJobs(backupRun, hooks); });
      fs::remove(source() / "swapped");
      fs::rename(temp_ / "moved", source() / "swapped");
      fs::last_write_time(source(), rootTime);
      logs += outcome.log + "result lines: " + std::to_string(outcome.resultLines.size()) + "\r\n";
    }
    return logs;
  }

  // Every entry below `root`: its kind, permission bits, extended attributes and bytes.
  static std::map<std::string, std::string> Contents(const fs::path& root) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string path = entry.path().string();
      struct stat status {};
      lstat(path.c_str(), &status);
      std::ostringstream text;
      text << std::oct << status.st_mode << " ";
      char names[4096];
      const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
      for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t size = lgetxattr(path.c_str(), names + at, value, sizeof value);
        text << names + at << "=" << std::string(value, static_cast<std::size_t>(std::max<ssize_t>(size, 0))) << " ";
      }
      if (entry.is_regular_file()) text << ReadFile(entry.path());
      contents[fs::relative(entry.path(), root).string()] = text.str();
    }
    return contents;
  }

  // What differs between the walk on one thread and the walk ahead; empty when nothing.
  std::string Differences() {
    const std::string inlineLog = RunTwice(temp_ / "dst-inline", true);
    const std::string aheadLog = RunTwice(temp_ / "dst-ahead", false);
    const std::regex times("[0-9]+[.:][0-9][0-9]([.:][0-9][0-9])?");
    std::string differences;
    if (std::regex_replace(inlineLog, times, "T") != std::regex_replace(aheadLog, times, "T"))
      differences += "the logs differ:\n" + inlineLog + "\n--- ahead:\n" + aheadLog + "\n";
    const auto inlineTree = Contents(temp_ / "dst-inline");
    const auto aheadTree = Contents(temp_ / "dst-ahead");
    for (const auto& [path, text] : inlineTree) {
      const auto found = aheadTree.find(path);
      if (found == aheadTree.end() || found->second != text) differences += "differs: " + path + "\n";
    }
    if (inlineTree.size() != aheadTree.size()) differences += "the trees hold different numbers of entries\n";
    for (const char* line :
         {"Error : cannot enter directory C:\\unsearchable", "Error : cannot enter directory C:\\closed",
          "Error : cannot enter directory C:\\swapped", "excluded by name: C:\\Temp",
          "excluded by name: C:\\wide\\Bak1", "pipes, sockets and devices are not files: pipe"}) {
      if (aheadLog.find(line) == std::string::npos) differences += std::string("not logged: ") + line + "\n";
    }
    for (const char* path : {"BAK_C/skipped", "BAK_C/halted/below", "BAK_C/Temp", "BAK_C/swapped/$backup.zip"}) {
      if (aheadTree.count(path)) differences += std::string("backed up: ") + path + "\n";
    }
    if (!aheadTree.count("BAK_C/d1/d2/d3/d4/d5/d6/d7/d8/$backup.zip")) differences += "the deepest level is missing\n";
    return differences;
  }
};

TEST_F(WalkAheadTest, GivesTheLogAndTreeOfTheWalkOnOneThread) {
  chmod((source() / "unsearchable").c_str(), 0444);
  chmod((source() / "closed").c_str(), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(Differences(), "");
    return;
  }
  // Root enters every directory, so the runs go to an unprivileged user in a child process.
  const vexa::test::NobodyRun run = vexa::test::RunAsNobody(temp_.path(), [&] {
    const std::string differences = Differences();
    std::fputs(differences.c_str(), stderr);
    return differences.empty() ? 0 : 1;
  });
  if (!run.switched) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(run.exitCode, 0) << run.report;
}

// The next directory is entered on the second thread, except on one processor and where
// the source holds the destination: there the walk would list what its own steps write.
TEST_F(WalkAheadTest, EntersAheadOnlyWithTwoProcessorsAndADestinationOutsideTheSource) {
  if (platform::UsableProcessorCount() < 2) GTEST_SKIP() << "one processor walks on one thread";
  struct Case {
    const char* name;
    fs::path destination;
    bool oneProcessor;
    bool ahead;
  };
  const Case cases[] = {
      {"destination beside the source", temp_ / "dst-beside", false, true},
      {"destination drive inside the source", source() / "backups", false, false},
      {"one processor", temp_ / "dst-one", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.destination);
    platform::DriveMap map;
    map.Add({'C', source().string(), platform::DriveType::Fixed, "src"});
    map.Add({'D', c.destination.string(), platform::DriveType::Fixed, "dst"});
    platform::InstallDriveMap(map);
    std::mutex mutex;
    std::thread::id walkThread;
    int enteredElsewhere = 0;
    WalkHooks hooks;
    hooks.beforeEntering = [&](const DirectoryItem& item) {
      const std::lock_guard lock(mutex);
      if (item.name.empty()) walkThread = std::this_thread::get_id();  // the root, entered first
      if (std::this_thread::get_id() != walkThread) ++enteredElsewhere;
    };
    // The run's threads inherit the processors of the thread that starts it.
    std::thread([&] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(sched_getcpu(), &one);
      if (c.oneProcessor) {
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
      }
      ScriptedView view;
      const Outcome outcome = Run(Options(BackupMethod::Update), view, {"Backup: C: --> D:, "},
                                  [&](BackupRun& backupRun) { RunJobs(backupRun, hooks); });
      EXPECT_TRUE(fs::exists(c.destination / "BAK_C" / "d1" / "d2" / "$backup.zip")) << outcome.log;
    }).join();
    EXPECT_EQ(enteredElsewhere > 0, c.ahead) << enteredElsewhere;
  }
}

// Where no second thread can be started (a full process table, a container's limit), the
// walk goes on on one thread and the run completes.
TEST_F(WalkAheadTest, WalksOnOneThreadWhenNoSecondThreadStarts) {
  if (platform::UsableProcessorCount() < 2) GTEST_SKIP() << "one processor walks on one thread";
  const fs::path destination = temp_ / "dst";
  fs::create_directories(destination);
  platform::DriveMap map;
  map.Add({'C', source().string(), platform::DriveType::Fixed, "src"});
  map.Add({'D', destination.string(), platform::DriveType::Fixed, "dst"});
  platform::InstallDriveMap(map);
  bool refused = false;
  WalkHooks hooks;
  hooks.beforeEntering = [&](const DirectoryItem& item) {
    if (item.name.empty()) refused = RefuseThreadsFromThisThread();  // the root, on the walk's thread
  };
  ScriptedView view;
  const Outcome outcome = Run(Options(BackupMethod::Update), view, {"Backup: C: --> D:, "},
                              [&](BackupRun& backupRun) { RunJobs(backupRun, hooks); });
  if (!refused) GTEST_SKIP() << "cannot refuse threads here";
  EXPECT_EQ(outcome.log.find("Fatal Error"), std::string::npos) << outcome.log;
  EXPECT_TRUE(fs::exists(destination / "BAK_C" / "d1" / "d2" / "d3" / "d4" / "d5" / "d6" / "d7" / "d8" / "$backup.zip"))
      << outcome.log;
}

}  // namespace
}  // namespace vexa::backup::test
