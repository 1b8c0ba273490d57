// Several machines on one destination: each machine is an identity given to the run's
// locks, as a program on another host would have it.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "backup/generations.h"
#include "backup/treelock.h"
#include "backuptestsupport.h"
#include "platform/machine.h"

namespace vexa::backup::test {
namespace {

using namespace std::chrono_literals;

const platform::MachineIdentity kFirst{"laptop1", "11111111111111111111111111111111"};
const platform::MachineIdentity kSecond{"laptop2", "22222222222222222222222222222222"};

// Every entry below `tree` with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Snapshot(const fs::path& tree) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> entries;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    entries[fs::relative(entry.path(), tree).string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                                          entry.last_write_time()};
  }
  return entries;
}

// A process id that no process has now.
long EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

class TreeLockTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    WriteFile(source() / "a.txt", "first file");
    WriteFile(source() / "sub" / "b.txt", "second file");
  }

  static TreeLockPolicy Policy(const platform::MachineIdentity& machine, bool takeOver = false) {
    TreeLockPolicy policy;
    policy.machine = machine;
    policy.takeOver = takeOver;
    return policy;
  }

  // A run as the program makes it: the locks first (a refusal means no run at all).
  std::string RunAs(const TreeLockPolicy& policy, BackupMethod method = BackupMethod::Update,
                    std::deque<std::string> jobs = {"Backup: C: --> D:, "}, RunOptions options = {}) {
    ScriptedView view;
    options.BackupMethod = static_cast<int>(method);
    options.unattended = true;
    const std::vector<std::string> texts(jobs.begin(), jobs.end());
    BackupRun run(std::move(jobs), options, view);
    if (std::string refused = run.Locks().Acquire(texts, policy); !refused.empty()) return refused;
    EXPECT_EQ(run.OpenLog((temp_ / "run.log").string()), platform::kErrorSuccess);
    run.AppendLog(run.Locks().TakeNotes());
    (void)run.Execute();
    log_ = ReadFile(temp_ / "run.log");
    return "";
  }

  static LockRecord RecordIn(const fs::path& file) {
    const std::optional<LockRecord> record = ParseLockRecord(ReadFile(file));
    EXPECT_TRUE(record) << file;
    return record.value_or(LockRecord{});
  }

  void WriteRecord(const fs::path& file, LockRecord record) {
    if (record.started == 0) record.started = record.refreshed = NowMilliseconds();
    WriteFile(file, FormatLockRecord(record));
  }

  std::string log_;
};

TEST(LockRecordTest, ReadsBackWhatItWritesAndRefusesWhatNamesNoRun) {
  const LockRecord record{kFirst, "boot", 1234, 99, 1797000000123, 1797000300456};
  const std::optional<LockRecord> read = ParseLockRecord(FormatLockRecord(record));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->SameRunAs(record));
  EXPECT_EQ(read->processStart, 99u);
  EXPECT_EQ(read->refreshed, 1797000300456);
  for (const char* text : {"", "garbage", "host=laptop1\n", "started=5\n", "host=\nmachine-id=\nstarted=5\n"}) {
    EXPECT_FALSE(ParseLockRecord(text)) << text;
  }
}

// The tree remembers its machine; a second machine's run onto it is refused before
// anything in it changes, and goes on only when the user says so.
TEST_F(TreeLockTest, ATreeOfAnotherMachineIsRefusedUntouchedUnlessTakenOver) {
  ASSERT_EQ(RunAs(Policy(kFirst)), "");
  EXPECT_FALSE(fs::exists(backupRoot() / kLockRecordName));
  EXPECT_EQ(RecordIn(backupRoot() / kOwnerRecordName).machine.machineId, kFirst.machineId);

  WriteFile(source() / "a.txt", "changed on the second machine");
  const auto before = Snapshot(destination());
  for (const BackupMethod method : {BackupMethod::Update, BackupMethod::Full}) {
    const std::string refused = RunAs(Policy(kSecond), method);
    EXPECT_NE(refused.find("belongs to another machine: host laptop1 (machine id " + kFirst.machineId), std::string::npos)
        << refused;
    EXPECT_NE(refused.find("additional path"), std::string::npos) << refused;
    EXPECT_NE(refused.find("\"laptop2\""), std::string::npos) << refused;
    EXPECT_NE(refused.find("--take-over"), std::string::npos) << refused;
    EXPECT_EQ(Snapshot(destination()), before);
  }

  ASSERT_EQ(RunAs(Policy(kSecond, /*takeOver=*/true)), "");
  EXPECT_NE(log_.find("belongs to another machine: host laptop1"), std::string::npos) << log_;
  EXPECT_NE(log_.find("taken over for this machine as asked"), std::string::npos) << log_;
  EXPECT_EQ(RecordIn(backupRoot() / kOwnerRecordName).machine.machineId, kSecond.machineId);
  EXPECT_EQ(RunAs(Policy(kSecond)), "");  // now its own
}

// Separate trees (an additional path each) share the destination; a tree inside
// another machine's tree is refused either way round.
TEST_F(TreeLockTest, MachinesWithTreesOfTheirOwnShareADestinationButNeverNest) {
  EXPECT_EQ(RunAs(Policy(kFirst), BackupMethod::Update, {"Backup: C: --> D:, laptop1"}), "");
  EXPECT_EQ(RunAs(Policy(kSecond), BackupMethod::Full, {"Backup: C: --> D:, laptop2"}), "");
  EXPECT_EQ(RecordIn(backupRoot() / "LAPTOP1" / kOwnerRecordName).machine.hostName, "laptop1");
  EXPECT_EQ(RecordIn(backupRoot() / "LAPTOP2" / kOwnerRecordName).machine.hostName, "laptop2");

  // A run refused on its second tree takes back the record it made in the first.
  const auto before = Snapshot(destination());
  const std::string second =
      RunAs(Policy(kFirst), BackupMethod::Update, {"Backup: C: --> D:, laptop1", "Backup: C: --> D:, laptop2"});
  EXPECT_NE(second.find("D:\\BAK_C\\LAPTOP2 belongs to another machine: host laptop2"), std::string::npos) << second;
  EXPECT_EQ(Snapshot(destination()), before);

  // laptop2's tree below laptop1's would be moved or pruned by laptop1's runs.
  const std::string above = RunAs(Policy(kFirst), BackupMethod::Update, {"Backup: C: --> D:, "});
  EXPECT_NE(above.find("holds the backup tree of host laptop2 in D:\\BAK_C\\LAPTOP2"), std::string::npos) << above;
  fs::remove_all(backupRoot());
  ASSERT_EQ(RunAs(Policy(kFirst)), "");
  const std::string inside = RunAs(Policy(kSecond), BackupMethod::Update, {"Backup: C: --> D:, laptop2"});
  EXPECT_NE(inside.find("would lie inside D:\\BAK_C, the backup tree of host laptop1"), std::string::npos) << inside;
  EXPECT_FALSE(fs::exists(backupRoot() / "LAPTOP2"));
}

// While a run holds a tree, no other run takes it: not one of another machine (its
// record is refreshed, so never stale, however long the run), nor one of this machine.
TEST_F(TreeLockTest, ARunningRunsRecordIsNeverTakenAsStale) {
  TreeLockPolicy first = Policy(kFirst);
  first.refreshPeriod = 50ms;
  first.staleAfter = 400ms;
  fs::create_directories(backupRoot());
  DestinationLocks holder;
  ASSERT_EQ(holder.Acquire({"Backup: C: --> D:, "}, first), "");
  const LockRecord taken = RecordIn(backupRoot() / kLockRecordName);
  EXPECT_EQ(taken.process, platform::CurrentProcessId());

  TreeLockPolicy second = Policy(kSecond, /*takeOver=*/true);
  second.staleAfter = first.staleAfter;
  bool asked = false;
  second.ask = [&](const std::string&) { return asked = true; };
  // Another machine sees the record, never this machine's drive lock.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(300ms);  // beyond the stale time in all
    TreeLock other("D:\\BAK_C", second);
    std::string notes;
    const std::string refused = other.Take(notes);
    EXPECT_NE(refused.find("is in use by a run on host laptop1 (process " + std::to_string(taken.process) + ", since"),
              std::string::npos)
        << refused;
    EXPECT_FALSE(other.Held());
  }
  EXPECT_FALSE(asked);
  EXPECT_GT(RecordIn(backupRoot() / kLockRecordName).refreshed, taken.refreshed + 800);

  // A run of this machine that reaches the tree by another way than the drive.
  const TreeLockPolicy again = Policy(kFirst, /*takeOver=*/true);
  TreeLock sameMachine("D:\\BAK_C", again);
  std::string notes;
  const std::string refused = sameMachine.Take(notes);
  EXPECT_NE(refused.find("in use by another run on this machine (process " + std::to_string(taken.process)),
            std::string::npos)
      << refused;

  holder.ReleaseTrees();
  EXPECT_FALSE(fs::exists(backupRoot() / kLockRecordName));
  EXPECT_EQ(RecordIn(backupRoot() / kOwnerRecordName).process, taken.process);
}

// A record left by a run that did not end (killed, or its machine lost power): this
// machine's is taken over at once, another machine's only once stale, and then only
// as the user says (asked when attended; the setting or --take-over when not).
TEST_F(TreeLockTest, ALeftRecordIsTakenOverAsItsOwnerAndAgeSay) {
  struct Case {
    const char* name;
    platform::MachineIdentity machine;
    std::int64_t age;  // ms since its last refresh
    bool takeOver;
    std::optional<bool> answer;  // attended: the answer to the question
    bool taken;
  };
  const Case cases[] = {
      {"this machine, process gone", kFirst, 0, false, std::nullopt, true},
      {"another machine, fresh", kSecond, 0, true, true, false},
      {"another machine, stale, unattended", kSecond, 3600000, false, std::nullopt, false},
      {"another machine, stale, taken over", kSecond, 3600000, true, std::nullopt, true},
      {"another machine, stale, asked: yes", kSecond, 3600000, false, true, true},
      {"another machine, stale, asked: no", kSecond, 3600000, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(backupRoot());
    fs::create_directories(backupRoot());
    LockRecord left{c.machine, platform::BootId(), EndedProcess(), 1, NowMilliseconds() - c.age - 1000, 0};
    left.refreshed = NowMilliseconds() - c.age;
    WriteRecord(backupRoot() / kLockRecordName, left);
    TreeLockPolicy policy = Policy(kFirst, c.takeOver);
    bool asked = false;
    if (c.answer) policy.ask = [&](const std::string&) { return asked = true, *c.answer; };

    const std::string refused = RunAs(policy);
    EXPECT_EQ(refused.empty(), c.taken) << refused;
    EXPECT_EQ(asked, c.answer.has_value() && c.age > 0);
    if (c.taken) {
      EXPECT_NE(log_.find("was taken over"), std::string::npos) << log_;
      EXPECT_EQ(RecordIn(backupRoot() / kOwnerRecordName).machine.machineId, kFirst.machineId);
      EXPECT_TRUE(fs::exists(backupRoot() / "SUB" / "$backup.zip") || fs::exists(backupRoot() / "sub" / "$backup.zip"));
    } else {
      EXPECT_TRUE(RecordIn(backupRoot() / kLockRecordName).SameRunAs(left));
      EXPECT_FALSE(fs::exists(backupRoot() / "$backup.zip"));
    }
  }
}

// A full run moves the tree aside with its record, which stays there as that
// generation's owner; the new tree gets the record, and a copy-only run that prunes what
// the source lacks never prunes the run's own files at the tree's top.
TEST_F(TreeLockTest, RecordsFollowTheTreeThroughGenerationsAndPruning) {
  ASSERT_EQ(RunAs(Policy(kFirst)), "");
  RunOptions copies;
  copies.CopyFilesOnly = 1;
  copies.Synchronize = 1;
  copies.KeepGenerations = 1;
  ASSERT_EQ(RunAs(Policy(kFirst), BackupMethod::Full, {"Backup: C: --> D:, "}, copies), "");
  std::vector<fs::path> generations;
  for (const auto& entry : fs::directory_iterator(destination())) {
    if (entry.path().filename() != "BAK_C") generations.push_back(entry.path());
  }
  ASSERT_EQ(generations.size(), 1u);
  EXPECT_TRUE(fs::exists(generations[0] / kOwnerRecordName));
  EXPECT_FALSE(fs::exists(generations[0] / kLockRecordName));
  EXPECT_EQ(RecordIn(backupRoot() / kOwnerRecordName).machine.hostName, "laptop1");
  EXPECT_FALSE(fs::exists(backupRoot() / kRunMarkerName));
  EXPECT_TRUE(fs::exists(backupRoot() / "a.txt"));
  EXPECT_FALSE(fs::exists(backupRoot() / kLockRecordName));
  EXPECT_EQ(log_.find("Error"), std::string::npos) << log_;  // the marker was there to remove
  EXPECT_NE(RunAs(Policy(kSecond)).find("belongs to another machine"), std::string::npos);
}

}  // namespace
}  // namespace vexa::backup::test
