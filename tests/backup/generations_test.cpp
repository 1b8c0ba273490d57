// Generations: a full run keeps the previous tree until the new one is complete, and
// keeps as many earlier trees as asked.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <random>
#include <regex>
#include <set>

#include "backup/generations.h"
#include "backuptestsupport.h"

namespace vexa::backup::test {
namespace {

// Runs real backups into temporary folders mapped as drives and checks what full runs leave beside
// BAK_C: which dated trees remain, whether their bytes changed, and which tree carries the
// unfinished marker. The fixture supplies the pieces: a small source tree, byte snapshots of a
// tree, the list of earlier generations in the program's own order, and a shorthand for a full
// run. The tests interrupt runs, vary the number of trees kept, plant links under the names a run
// would choose and shrink the destination, then compare the trees on disk with the log.
const std::regex kGenerationName(R"(BAK_C\.\d{4}-\d\d-\d\d_\d{6}(_\d+)?)");

class GenerationsTest : public BackupTest {
 protected:
  void WriteSource() {
    // The content is the directory's own letter, 3000 times over, so files that changed places
    // would show up in a snapshot.
    for (const char* dir : {"a", "b", "c", "d"}) WriteFile(source() / dir / "f.txt", std::string(3000, dir[0]));
    WriteFile(source() / "top.txt", "top");
  }

  // Every file below `tree` with its bytes.
  static std::map<std::string, std::string> Snapshot(const fs::path& tree) {
    // Keys are paths relative to the tree, so a snapshot of BAK_C equals one of the same tree
    // after it was renamed to a dated name. Empty directories leave no entry.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
      if (entry.is_regular_file()) files[fs::relative(entry.path(), tree).string()] = ReadFile(entry.path());
    }
    return files;
  }

  // The earlier generations beside BAK_C, oldest first.
  std::vector<fs::path> Generations() {
    // The names are gathered from the disk by pattern first, independently of the program.
    // Symbolic links are left out because one test plants links whose names match.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(destination())) {
      const std::string name = entry.path().filename().string();
      if (std::regex_match(name, kGenerationName) && !entry.is_symlink()) names.push_back(name);
    }
    TreePlace place;
    EXPECT_EQ(OpenTreePlace("D:\\BAK_C", place, false), platform::kErrorSuccess);
    const std::vector<std::string> ordered = EarlierGenerations(place);
    // Compared as sets because a directory listing has no defined order. The order of the result
    // comes from EarlierGenerations alone, and callers index into it.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), std::set<std::string>(ordered.begin(), ordered.end()));
    std::vector<fs::path> paths;
    for (const auto& name : ordered) paths.push_back(destination() / name);
    return paths;
  }

  // The marker lies in the root of the tree. It stays after an aborted or killed run and must be
  // gone once a full run has completed.
  bool Unfinished(const fs::path& tree) { return fs::exists(tree / std::string(kRunMarkerName)); }

  Outcome Full(int keep = 0) {
    RunOptions options = Options(BackupMethod::Full);
    options.keepGenerations = keep;
    return Run(options);
  }
};

TEST_F(GenerationsTest, AnInterruptedFullRunKeepsThePreviousTreeWhole) {
  WriteSource();
  ASSERT_EQ(Full().status, "Completed !");
  const auto before = Snapshot(backupRoot());
  const std::string archives = CheckArchives(backupRoot());
  ASSERT_FALSE(Unfinished(backupRoot()));

  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill -9" : "abort");
    ScriptedView view;
    if (kill) {
      // The run is killed in a process of its own once it wrote an archive.
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // SIGKILL cannot be caught, so no destructor or cleanup of the run gets a chance; the disk
        // stays as it was at the first result line.
        view.onResultLine = [](BackupRun&) { ::kill(getpid(), SIGKILL); };
        (void)Run(Options(BackupMethod::Full), view);
        // Reached only if the run showed no result line. Leaving by _exit keeps the child from
        // going on with the test and its teardown in the shared temporary folder; the parent then
        // fails on WIFSIGNALED.
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      view.onResultLine = [](BackupRun& run) { run.RequestAbort(); };
      const Outcome aborted = Run(Options(BackupMethod::Full), view);
      EXPECT_EQ(aborted.status, "Aborted !");
      EXPECT_NE(aborted.log.find("Full backup : the run did not complete; D:\\BAK_C stays marked unfinished"),
                std::string::npos)
          << aborted.log;
    }
    const std::vector<fs::path> generations = Generations();
    // One generation in both passes: the first pass ends with a completed run that keeps none, so
    // the second starts again from a lone BAK_C. That tree must match the first snapshot byte for
    // byte, so a repeated run over the same source has to write identical archives.
    ASSERT_EQ(generations.size(), 1u);
    EXPECT_EQ(Snapshot(generations[0]), before);
    EXPECT_EQ(CheckArchives(generations[0]), archives);
    EXPECT_TRUE(Unfinished(backupRoot()));

    // An update run works on the unfinished tree and says so.
    const Outcome update = Run(Options(BackupMethod::Update));
    EXPECT_NE(update.log.find("Info   : D:\\BAK_C is unfinished (its full run did not complete)"), std::string::npos)
        << update.log;
    EXPECT_EQ(Generations().size(), 1u);

    // The next full run starts again into a fresh tree; the complete one stays meanwhile.
    ScriptedView again;
    // Checked at every result line, while the new tree is still being written; a previous tree
    // deleted too early fails here, although the end state would look the same.
    again.onResultLine = [&](BackupRun&) { EXPECT_EQ(Snapshot(generations[0]), before); };
    const Outcome next = Run(Options(BackupMethod::Full), again);
    EXPECT_EQ(next.status, "Completed !") << next.log;
    EXPECT_NE(next.log.find("Full backup : unfinished tree D:\\BAK_C of a run that did not complete deleted"),
              std::string::npos)
        << next.log;
    EXPECT_NE(again.boxes.at(0).text.find("The unfinished backup there (its run did not complete) will be deleted."),
              std::string::npos);
    EXPECT_FALSE(Unfinished(backupRoot()));
    EXPECT_EQ(CheckArchives(backupRoot()), archives);
    EXPECT_TRUE(Generations().empty());  // KeepGenerations 0: the previous one went once the new one was complete
  }
}

TEST_F(GenerationsTest, KeepGenerationsKeepsTheNewestEarlierTrees) {
  WriteSource();
  for (const int keep : {0, 1, 3}) {
    SCOPED_TRACE(keep);
    vexa::test::RemoveTree(destination());
    fs::create_directories(destination());
    int fullRuns = 0;
    // Five full runs with update and archive-bit runs in between, which must neither add nor
    // remove a generation.
    for (const BackupMethod method : {BackupMethod::Full, BackupMethod::Update, BackupMethod::Full,
                                      BackupMethod::ArchiveBit, BackupMethod::Full, BackupMethod::Full,
                                      BackupMethod::Update, BackupMethod::Full}) {
      RunOptions options = Options(method);
      options.keepGenerations = keep;
      ScriptedView view;
      const Outcome outcome = Run(options, view);
      ASSERT_EQ(outcome.status, "Completed !") << outcome.log;
      if (method != BackupMethod::Full) continue;
      ++fullRuns;
      WriteFile(backupRoot() / "which", std::to_string(fullRuns));  // tells the trees apart
      if (keep > 0) {
        EXPECT_NE(view.boxes.at(0).text.find("the " + std::to_string(keep) + " newest earlier backups remain"),
                  std::string::npos);
      }
    }
    const std::vector<fs::path> generations = Generations();
    ASSERT_EQ(generations.size(), static_cast<std::size_t>(std::min(keep, fullRuns - 1)));
    for (std::size_t i = 0; i < generations.size(); ++i) {
      // With keep 3 and five full runs, three trees remain and must read 5 - 3 + 0 = 2, then 3,
      // then 4; BAK_C itself holds 5.
      EXPECT_EQ(ReadFile(generations[i] / "which"), std::to_string(fullRuns - generations.size() + i));
      EXPECT_FALSE(Unfinished(generations[i]));
    }
    EXPECT_EQ(ReadFile(backupRoot() / "which"), std::to_string(fullRuns));
    EXPECT_FALSE(Unfinished(backupRoot()));
  }
}

TEST_F(GenerationsTest, LinksWhereAGenerationNameWouldGoAreNeverFollowed) {
  WriteSource();
  ASSERT_EQ(Full().status, "Completed !");
  const fs::path outside = temp_ / "outside";
  WriteFile(outside / "keep.txt", "precious");
  // Every name the next run could choose in the coming seconds, with its first suffix.
  const auto now = std::chrono::system_clock::now();
  // Twenty seconds with two names each give the 40 links counted at the end. The stamps use local
  // time, as the run's names must for the links to stand in its way.
  for (int s = 0; s < 20; ++s) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H%M%S", &local);
    for (const char* suffix : {"", "_2"}) {
      fs::create_directory_symlink(outside, destination() / ("BAK_C." + std::string(stamp) + suffix));
    }
  }
  // Keeping one leaves a real earlier tree among the links; keeping none then has to delete the
  // real trees while passing over links with matching names.
  for (const int keep : {1, 0}) {
    const Outcome outcome = Full(keep);
    EXPECT_EQ(outcome.status, "Completed !") << outcome.log;
    EXPECT_EQ(Snapshot(outside), (std::map<std::string, std::string>{{"keep.txt", "precious"}}));
  }
  EXPECT_TRUE(Generations().empty());
  std::size_t links = 0;
  for (const auto& entry : fs::directory_iterator(destination())) links += entry.is_symlink();
  EXPECT_EQ(links, 40u);
}

TEST_F(GenerationsTest, AFullDestinationMakesRoomFromEarlierGenerations) {
  if (!vexa::test::CanMountTmpfs()) GTEST_SKIP() << "cannot mount tmpfs here";
  // Four directories of 40 KB that no compressor can shrink: a tree takes about 160 KB.
  std::mt19937 random(7);
  // The fixed seed gives the same bytes each time, so the sizes the mounts below rely on do not
  // vary.
  std::string noise(40000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  for (const char* dir : {"d1", "d2", "d3", "d4"}) WriteFile(source() / dir / "noise.bin", noise);

  // Room for two trees: the third full run deletes the oldest of two earlier ones.
  ASSERT_TRUE(MountTmpfs(destination(), "400k"));
  ASSERT_EQ(Full(3).status, "Completed !");
  ASSERT_EQ(Full(3).status, "Completed !");
  ASSERT_EQ(Generations().size(), 1u);
  // Two trees take about 320 of the 400 KB, leaving 80 for a third that needs 160. Deleting the
  // oldest frees enough, so one earlier tree remains although three were allowed.
  const Outcome third = Full(3);
  EXPECT_EQ(third.status, "Completed !") << third.log;
  EXPECT_TRUE(std::regex_search(third.log, std::regex(R"(Full backup : destination full, the oldest earlier backup )"
                                                      R"(D:\\BAK_C\.[0-9_-]+ deleted \(\d+\.\d MB freed\)\r\n)")))
      << third.log;
  EXPECT_EQ(Generations().size(), 1u) << third.log;
  EXPECT_FALSE(Unfinished(backupRoot()));
  EXPECT_EQ(CheckArchives(backupRoot()).find("FAIL"), std::string::npos);
  Unmount(destination());

  // Room for one tree and a bit: only the newest complete generation is left to delete.
  for (const int keep : {1, 0}) {
    SCOPED_TRACE(keep);
    // One tree leaves about 80 of the 240 KB, too little for a second. Keeping one forbids
    // deleting the only earlier tree, so the run aborts and that tree survives; keeping none lets
    // it go before the new tree is complete.
    ASSERT_TRUE(MountTmpfs(destination(), "240k"));
    ASSERT_EQ(Full(keep).status, "Completed !");
    const auto before = Snapshot(backupRoot());
    const Outcome outcome = Full(keep);
    const std::vector<fs::path> generations = Generations();
    if (keep == 1) {
      EXPECT_EQ(outcome.status, "Aborted !") << outcome.log;
      ASSERT_EQ(generations.size(), 1u);
      EXPECT_EQ(Snapshot(generations[0]), before);
      EXPECT_TRUE(Unfinished(backupRoot()));
    } else {
      EXPECT_EQ(outcome.status, "Completed !") << outcome.log;
      EXPECT_TRUE(std::regex_search(outcome.log,
                                    std::regex(R"(Full backup : destination full, the last earlier backup )"
                                               R"(D:\\BAK_C\.[0-9_-]+ deleted to make room \(\d+\.\d MB freed; )"
                                               R"(no earlier backups are kept\))")))
          << outcome.log;
      EXPECT_TRUE(generations.empty());
      EXPECT_FALSE(Unfinished(backupRoot()));
      EXPECT_EQ(CheckArchives(backupRoot()).find("FAIL"), std::string::npos);
    }
    Unmount(destination());
  }
}

}  // namespace
}  // namespace vexa::backup::test
