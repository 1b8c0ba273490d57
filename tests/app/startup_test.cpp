/*
 * Drives RunStartup from end to end inside a temporary directory and checks what a user would be
 * left with: exit code, messages, settings file, log and destination folder. RunStartup hands the
 * scripted front end first the options sheet and then the run, and the front end notes what it was
 * given. Where only the decision to run matters, a test sets jobBody, which looks at the run or
 * aborts it in place of real archiving. The front end lives for the whole test, so tests with
 * several starts clear its messages between them when they compare the list.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "backup/recordingview.h"
#include "platform/drives.h"
#include "platform/runlock.h"
#include "support/testsupport.h"

namespace vexa::app {
namespace {

using test::ReadFile;
using test::WriteFile;

// The job text in the form the list holds it, with the comma and space at its end. C: and D: are
// letters that the [Drives] section maps to folders.
constexpr const char* kJob = "Backup: C: --> D:, ";

// A front end whose sheet does what the test says.
class ScriptedFrontEnd : public FrontEnd {
 public:
  // The user adds a job to an empty list, selects every job and starts.
  std::function<bool(OptionsSheet&)> sheet = [](OptionsSheet& s) {
    // Only an empty list is filled, so a test that wrote List0 into the settings file runs its own
    // job.
    if (s.JobList().empty()) s.SetJobList({kJob});
    s.SelectAll();
    (void)s.Start();
    // True lets the start go on to the run, false is the user quitting. The result of Start is
    // dropped here, so a refused Start still goes on and RunStartup has to deal with it.
    return true;
  };
  // Called once Execute has returned and before RunStartup gets the result, which is the moment to
  // undo a condition that should hold only during the run.
  std::function<void()> afterRun = [] {};

  bool ShowOptionsSheet(OptionsSheet& s) override {
    // Both flags are noted before the script is called, so they are known even when the script
    // quits.
    sawAutostart = s.autostart;
    sawSettingsMode = s.settingsMode;
    return sheet(s);
  }
  backup::RunView& View() override { return view; }
  backup::RunResult ShowProgress(backup::BackupRun& run) override {
    // Execute is called directly, without a progress window or a thread of the front end's own, so
    // ShowProgress returns only when the run is over.
    const auto result = run.Execute();
    afterRun();
    return result;
  }
  void ShowMessage(std::string_view caption, std::string_view text) override {
    // Caption and text are joined with ": ", which is why expected messages begin with "Busy: " or
    // "Settings Error: ".
    messages.push_back(std::string(caption) + ": " + std::string(text));
  }

  test::RecordingView view;
  std::vector<std::string> messages;
  bool sawAutostart = false;
  bool sawSettingsMode = false;
};

class StartupTest : public test::TempDirTest {
 protected:
  // An empty mount table stands in for the one of the machine, so that the mounts of the host do
  // not decide which drives a test sees.
  void SetUp() override { WriteFile(temp_ / "mountinfo", ""); }
  // The drive map belongs to the process and not to the fixture. An empty map is put back so that
  // the next test does not find drives pointing into a deleted directory.
  void TearDown() override { platform::InstallDriveMap(platform::DriveMap{}); }

  // Builds an input whose paths all lie in the temporary directory. The program file itself is not
  // created; its path only fixes where the portable settings and log are looked for.
  StartupInput Input(std::string commandLine = "") const {
    StartupInput input;
    input.commandLine = std::move(commandLine);
    input.programPath = (temp_ / "vexaback").string();
    input.configDirectory = (temp_ / "config").string();
    input.homeDirectory = temp_.str();
    input.mountTable = (temp_ / "mountinfo").string();
    return input;
  }
  // Writing this file before the start makes it the one in use. Without it the settings go to the
  // configuration folder.
  std::filesystem::path Ini() const { return temp_ / "vexaback.INI"; }
  std::filesystem::path Log() const { return temp_ / "vexaback.LOG"; }

  ScriptedFrontEnd frontEnd_;
};

TEST_F(StartupTest, QuitEndsWithCodeTwoAndWritesNothing) {
  // The quit comes before any Start, so nothing has been saved yet and neither file may appear.
  frontEnd_.sheet = [](OptionsSheet&) { return false; };
  EXPECT_EQ(RunStartup(Input(), frontEnd_), kExitUserAborted);
  EXPECT_FALSE(std::filesystem::exists(Ini()));
  EXPECT_FALSE(std::filesystem::exists(Log()));
}

TEST_F(StartupTest, CompletedRunWritesTheCounterAndEndsWithZero) {
  std::filesystem::create_directories(temp_ / "src");
  std::filesystem::create_directories(temp_ / "dst");
  WriteFile(temp_ / "src" / "a.txt", "a");
  // Maps C: and D: to real folders, because this test lets the real job run and then looks for its
  // archive count in the log.
  WriteFile(Ini(), "[Backup]\r\nCounter=5\r\nBackupMethod=1\r\nList0=Backup: C: --> D:, \r\n[Drives]\r\nC=" +
                       (temp_ / "src").string() + "\r\nD=" + (temp_ / "dst").string() + "\r\n");
  // Start is not called, so the file still says 5 when the run begins. The 4 found afterwards (5 -
  // 1) can come only from the write that follows a completed run.
  frontEnd_.sheet = [](OptionsSheet& s) {
    s.SelectAll();
    return true;  // a start without saving shows the counter written after the run
  };
  EXPECT_EQ(RunStartup(Input(), frontEnd_), kExitCompleted);
  const std::string ini = ReadFile(Ini());
  // The comparison ends at the comma, so it does not depend on whether the space after it survives
  // being written back.
  EXPECT_TRUE(ini.starts_with("[Backup]\r\nCounter=4\r\nBackupMethod=1\r\nList0=Backup: C: --> D:,")) << ini;
  EXPECT_TRUE(frontEnd_.view.Saw("job: Backup: C: --> D:,"));
  EXPECT_NE(ReadFile(Log()).find("Number of archives created/updated = 1"), std::string::npos);
}

TEST_F(StartupTest, AbortedRunEndsWithTwoAndLeavesTheCounter) {
  const std::string settings = "[Backup]\r\nCounter=5\r\nList0=Backup: C: --> D:,\r\n";
  WriteFile(Ini(), settings);
  // Nothing is saved by the sheet, so the whole file can be compared byte for byte after the
  // abort.
  frontEnd_.sheet = [](OptionsSheet&) { return true; };
  StartupInput input = Input();
  bool ran = false;
  input.jobBody = [&](backup::BackupRun& run) {
    // Exit code 2 also stands for refusals before the run. This flag proves that the run was
    // reached and that the abort caused the code.
    ran = true;
    run.SetAbortRequested();
  };
  EXPECT_EQ(RunStartup(input, frontEnd_), kExitUserAborted);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ReadFile(Ini()), settings);
}

// The counter moves on only after the run that was due: an aborted forced full run
// leaves it, so that the full run comes at the next start.
TEST_F(StartupTest, AbortedForcedFullRunIsStillDueNextTime) {
  // With Counter=1 the next start counts down to 0, which forces a full run although
  // BackupMethod=1 asks for an update.
  WriteFile(Ini(), "[Backup]\r\nCounter=1\r\nMaxCounter=5\r\nBackupMethod=1\r\n");
  std::vector<bool> full;
  StartupInput input = Input();
  input.jobBody = [&](backup::BackupRun& run) {
    full.push_back(run.Options().Method() == backup::BackupMethod::Full);
    // The entry is added first, so the size is 1 during the first run only and the later ones
    // complete.
    if (full.size() == 1) run.SetAbortRequested();
  };
  EXPECT_EQ(RunStartup(input, frontEnd_), kExitUserAborted);  // the sheet's Start saved the settings first
  EXPECT_EQ(RunStartup(input, frontEnd_), kExitCompleted);
  EXPECT_EQ(RunStartup(input, frontEnd_), kExitCompleted);
  // The first full run is aborted and stays due, the second start makes it up, and only then does
  // the counter begin again from MaxCounter, so the third run is an update.
  EXPECT_EQ(full, (std::vector<bool>{true, true, false}));
}

// A settings file without a job list once made an unattended start run the jobs made
// from the drives, D: --> C: among them; and Start with no job selected once ended with 0
// after starting the log afresh.
TEST_F(StartupTest, NothingIsRunWithoutSavedOrSelectedJobs) {
  std::filesystem::create_directories(temp_ / "src");
  std::filesystem::create_directories(temp_ / "dst");
  WriteFile(temp_ / "src" / "a.txt", "a");
  // The drives are mapped to existing folders, so a job wrongly made from them would leave visible
  // files instead of failing for want of a folder.
  const std::string drives =
      "[Drives]\r\nC=" + (temp_ / "src").string() + "\r\nD=" + (temp_ / "dst").string() + "\r\n";
  const std::string noJobs = "Nothing run: No backup job is saved in " + Ini().string() +
                             ": an unattended start runs only saved jobs. Start VexaBack interactively to make "
                             "and save them.";
  struct Case {
    const char* name;
    std::string settings;
    std::string commandLine;
    std::function<bool(OptionsSheet&)> sheet;
    std::string message;
  };
  // Start is called with an empty selection and the sheet still says to go on, as a user pressing
  // Start with nothing marked would.
  const auto selectNothing = [](OptionsSheet& s) {
    s.ClearSelection();
    (void)s.Start();
    return true;
  };
  // The first two cases take a copy of the default script here, before the loop assigns over
  // frontEnd_.sheet. That script would add and select a job if it were asked, so the refusal does
  // not depend on an idle sheet.
  const Case cases[] = {
      {"unattended, no job list", "[Backup]\r\nCounter=1\r\n" + drives, "/SAGERUN:0", frontEnd_.sheet, noJobs},
      {"unattended, empty file", drives, "/SAGERUN:0", frontEnd_.sheet, noJobs},
      {"no job selected", "[Backup]\r\nCounter=1\r\nList0=" + std::string(kJob) + "\r\n" + drives, "",
       selectNothing, "Nothing run: No job was selected."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Ini(), c.settings);
    // An old log is put in place for each case. A run that was due to be full would begin it
    // afresh, so finding the old text again shows that the refusal came first.
    WriteFile(Log(), "old runs\r\n");
    frontEnd_.messages.clear();
    frontEnd_.sheet = c.sheet;
    EXPECT_EQ(RunStartup(Input(c.commandLine), frontEnd_), kExitUserAborted);
    EXPECT_EQ(frontEnd_.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(ReadFile(Log()), "old runs\r\n");
    // Both folders are checked because a job made from the drives could go either way: C: --> D:
    // would fill dst, and D: --> C: would write into src.
    EXPECT_TRUE(std::filesystem::is_empty(temp_ / "dst"));
    EXPECT_EQ(std::filesystem::directory_iterator(temp_ / "src")->path().filename(), "a.txt");
    // The interactive case went through Start, so other settings may have been added to the file
    // and only the counter is checked: the full run due at 1 did not happen, so 1 stays.
    if (c.commandLine.empty()) {
      EXPECT_NE(ReadFile(Ini()).find("Counter=1\r\n"), std::string::npos) << ReadFile(Ini());
    } else {
      EXPECT_EQ(ReadFile(Ini()), c.settings) << "drive-made jobs are never saved unseen";
    }
  }
}

// A settings file that did not parse was once rewritten with defaults, its job list and
// [Drives] gone; one that could not be read was taken as absent.
TEST_F(StartupTest, SettingsFileThatCannotBeReadIsKeptAndNothingRuns) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // after "Settings Error: The settings file <path>"
    std::string aside;    // the name it is kept under, empty: left in place
  };
  const std::string kept = Ini().string() + ".damaged";
  // The order of the cases matters. Each one leaves its kept file behind, so the next finds the
  // name taken and gets -2, then -3. The UTF-16 text needs the s suffix: as a plain C string it
  // would end at the first NUL, after three bytes, and the case would test something else.
  const Case cases[] = {
      {"CR alone", "[Backup]\rCounter=5\rList0=Backup: C: --> D:,\r",
       " cannot be read as settings: its lines end with CR alone. It was kept as " + kept +
           "; the next start begins with the defaults. Nothing was run.",
       kept},
      {"UTF-16", "\xff\xfe[\0B\0]\0"s,
       " cannot be read as settings: it holds NUL bytes (UTF-16 or binary text). It was kept as " + kept +
           "-2; the next start begins with the defaults. Nothing was run.",
       kept + "-2"},
      {"damaged section", "[Backup\r\nList0=Backup: C: --> D:,\r\n",
       " cannot be read as settings: line 1 opens a section without closing it. It was kept as " + kept +
           "-3; the next start begins with the defaults. Nothing was run.",
       kept + "-3"},
  };
  bool ran = false;
  StartupInput input = Input("/SAGERUN:0");
  // The body only records that it was called; one flag serves all the starts in this test, since
  // none of them may run.
  input.jobBody = [&](backup::BackupRun&) { ran = true; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Ini(), c.text);
    frontEnd_.messages.clear();
    EXPECT_EQ(RunStartup(input, frontEnd_), kExitUserAborted);
    EXPECT_EQ(frontEnd_.messages,
              std::vector<std::string>{"Settings Error: The settings file " + Ini().string() + c.message});
    // The kept file must hold the same bytes as before, NULs and lone CRs included, so that the
    // user can still recover the job list from it.
    EXPECT_EQ(ReadFile(c.aside), c.text);
    EXPECT_FALSE(std::filesystem::exists(Ini()));
  }
  // Unlike text that does not parse, a path that cannot be read at all stays where it is. A
  // directory in its place brings about that case.
  std::filesystem::create_directory(Ini());  // cannot be read as a file, whoever runs the test
  frontEnd_.messages.clear();
  EXPECT_EQ(RunStartup(input, frontEnd_), kExitUserAborted);
  // An ASSERT, because the next check indexes the list and must not do so when it is empty.
  ASSERT_EQ(frontEnd_.messages.size(), 1u);
  EXPECT_TRUE(frontEnd_.messages[0].starts_with("Settings Error: The settings file " + Ini().string() +
                                                " cannot be read ("))
      << frontEnd_.messages[0];
  EXPECT_TRUE(std::filesystem::is_directory(Ini()));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(std::filesystem::exists(Log()));
}

// An aborted run once put back the counter of the start before it ("Counter=0" where
// Start had saved 100). The file keeps what Start saved, so the next run is the one
// after; only a forced full run that did not happen is due again.
TEST_F(StartupTest, AnAbortedRunLeavesTheCounterThatMakesTheNextRunWhatItWouldHaveBeen) {
  struct Case {
    const char* stored;
    const char* afterAbort;  // the file's counter
    bool nextFull;
  };
  // With MaxCounter=100: a stored 0 is saved by Start as 100 and stays there after the abort; 7
  // becomes 6 and stays 6; 1 would reach 0 and force a full run, so after the abort the file says
  // 1 and the full run comes next time.
  const Case cases[] = {{"0", "100", false}, {"7", "6", false}, {"1", "1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    WriteFile(Ini(), std::string("[Backup]\r\nCounter=") + c.stored + "\r\nMaxCounter=100\r\nBackupMethod=1\r\n");
    std::vector<bool> full;
    StartupInput input = Input();
    input.jobBody = [&](backup::BackupRun& run) {
      full.push_back(run.Options().Method() == backup::BackupMethod::Full);
      if (full.size() == 1) run.SetAbortRequested();
    };
    EXPECT_EQ(RunStartup(input, frontEnd_), kExitUserAborted);
    // The line break before "Counter=" is needed: MaxCounter=100 also ends in "Counter=100", and
    // the search would succeed on that line whatever the real counter was.
    EXPECT_NE(ReadFile(Ini()).find(std::string("\r\nCounter=") + c.afterAbort + "\r\n"), std::string::npos)
        << ReadFile(Ini());
    EXPECT_EQ(RunStartup(input, frontEnd_), kExitCompleted);
    // Both starts must have reached the body, or the second entry would not be there to read.
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[1], c.nextFull);
  }
}

// A process that holds a run lock until it is killed.
class LockHolder {
 public:
  // Returns only after the child has reported, so the outcome is settled when the constructor
  // ends; callers check locked() before relying on it. A separate process is used so that the
  // message has to name a process other than the test itself.
  LockHolder(const std::filesystem::path& path, bool directory) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    // The child must never return into the test. The lock object lives in this block, so it is
    // held for as long as the child waits in pause.
    if (pid_ == 0) {
      platform::RunLock lock;
      std::string holder;
      const char ready = !lock.Acquire(path.string(), directory, holder).Failed() ? '1' : '0';
      (void)!write(fds[1], &ready, 1);
      pause();
      // Leaves without running the exit handlers and static destructors copied from the test
      // process.
      _exit(0);
    }
    // The parent gives up its own write end, so that a child that dies early makes the read return
    // 0 instead of waiting forever.
    close(fds[1]);
    char ready = '0';
    locked_ = read(fds[0], &ready, 1) == 1 && ready == '1';
    close(fds[0]);
  }
  ~LockHolder() {
    // After a failed pipe or fork pid_ is -1, and kill with -1 would signal every process the user
    // may reach.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);  // as a crash would end it: the lock goes with the process
    // Waits until the child is really gone, and its lock with it, before the next start is tried.
    waitpid(pid_, nullptr, 0);
  }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

// A second run on the same settings file or destination drive says who holds it, ends
// with 2 and touches neither the destination nor the log; a killed holder blocks nothing.
TEST_F(StartupTest, SecondRunOnTheSameSettingsOrDestinationTouchesNothing) {
  std::filesystem::create_directories(temp_ / "src");
  std::filesystem::create_directories(temp_ / "dst");
  WriteFile(temp_ / "src" / "a.txt", "a");
  const std::string settings =
      "[Backup]\r\nCounter=5\r\nBackupMethod=1\r\nList0=Backup: C: --> D:, \r\n[Drives]\r\nC=" +
      (temp_ / "src").string() + "\r\nD=" + (temp_ / "dst").string() + "\r\n";
  struct Case {
    std::filesystem::path path;
    bool directory;
    std::string what;
  };
  // The settings are guarded by a lock file beside them, the destination by a lock on the
  // directory itself. The flag passes that difference to LockHolder.
  const Case cases[] = {
      {temp_ / "vexaback.LCK", false, "Busy: The settings file " + Ini().string() + " is in use by another run"},
      {temp_ / "dst", true,
       "Busy: The destination drive D: (" + (temp_ / "dst").string() + ") is in use by another run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Ini(), settings);
    {
      // The inner block limits the life of the holder: at its end the process is killed, and the
      // start after it has to succeed.
      const LockHolder holder(c.path, c.directory);
      ASSERT_TRUE(holder.locked());
      frontEnd_.messages.clear();
      EXPECT_EQ(RunStartup(Input(), frontEnd_), kExitUserAborted);
      ASSERT_EQ(frontEnd_.messages.size(), 1u);
      // Only the beginning is compared, because the time after "started " differs from run to run.
      EXPECT_TRUE(
          frontEnd_.messages[0].starts_with(c.what + " (process " + std::to_string(holder.pid()) + ", started "))
          << frontEnd_.messages[0];
      EXPECT_FALSE(std::filesystem::exists(Log()));
      EXPECT_FALSE(std::filesystem::exists(temp_ / "dst" / "BAK_C"));
      // A refused run is a run that did not end with OK: the counter is as Start saved it.
      EXPECT_NE(ReadFile(Ini()).find(c.directory ? "Counter=4\r\n" : "Counter=5\r\n"), std::string::npos);
      // The settings lock is tested before the sheet can save, so the file is unchanged. The
      // destination is tested after Start has saved 5 - 1 = 4.
      if (!c.directory) {
        EXPECT_EQ(ReadFile(Ini()), settings);
      }
    }
    EXPECT_EQ(RunStartup(Input(), frontEnd_), kExitCompleted);
    EXPECT_TRUE(std::filesystem::exists(temp_ / "dst" / "BAK_C" / "$backup.zip"));
    // Log and tree are removed so that the checks for their absence in the next case start from
    // nothing.
    std::filesystem::remove(Log());
    std::filesystem::remove_all(temp_ / "dst" / "BAK_C");
  }
}

// A second machine's run onto the tree the first one wrote is refused with 2 before the
// log or the tree changes; --take-over or the setting make it go on deliberately.
TEST_F(StartupTest, ARunOntoAnotherMachinesTreeEndsWithTwoUnlessTakenOver) {
  std::filesystem::create_directories(temp_ / "src");
  std::filesystem::create_directories(temp_ / "dst");
  WriteFile(temp_ / "src" / "a.txt", "a");
  const std::string drives = "[Drives]\r\nC=" + (temp_ / "src").string() + "\r\nD=" + (temp_ / "dst").string() + "\r\n";
  // The extra lines go in front of List0 and so belong to [Backup]; after the drives they would
  // fall into the wrong section.
  const auto settings = [&](const std::string& more) {
    WriteFile(Ini(), "[Backup]\r\nCounter=5\r\nBackupMethod=1\r\n" + more + "List0=Backup: C: --> D:, \r\n" + drives);
  };
  // Plays a start on a given machine: "first" has the host name first and the machine id first-id,
  // which the refusal must quote.
  const auto as = [&](std::string host, bool takeOver = false) {
    StartupInput input = Input();
    input.machine = {host, host + "-id"};
    input.takeOver = takeOver;
    return input;
  };
  settings("");
  // The first run creates the tree that the rest of the test argues about, hence the ASSERT.
  ASSERT_EQ(RunStartup(as("first"), frontEnd_), kExitCompleted);
  // With the log gone, its absence after the next start shows that the refused run never opened
  // one.
  std::filesystem::remove(Log());
  const auto archive = std::filesystem::last_write_time(temp_ / "dst" / "BAK_C" / "$backup.zip");

  frontEnd_.messages.clear();
  EXPECT_EQ(RunStartup(as("second"), frontEnd_), kExitUserAborted);
  ASSERT_EQ(frontEnd_.messages.size(), 1u);
  EXPECT_TRUE(frontEnd_.messages[0].starts_with("Busy: The backup tree D:\\BAK_C belongs to another machine: host "
                                                "first (machine id first-id)"))
      << frontEnd_.messages[0];
  EXPECT_FALSE(std::filesystem::exists(Log()));
  EXPECT_EQ(std::filesystem::last_write_time(temp_ / "dst" / "BAK_C" / "$backup.zip"), archive);

  // The same start with the flag set completes, and the text that was a refusal before now appears
  // in the log as information.
  EXPECT_EQ(RunStartup(as("second", /*takeOver=*/true), frontEnd_), kExitCompleted);
  EXPECT_NE(ReadFile(Log()).find("Info   : The backup tree D:\\BAK_C belongs to another machine: host first"),
            std::string::npos);
  // This time the permission comes from the settings file, and the owner file must name the
  // machine that ran last.
  settings("TakeOverBackup=1\r\n");
  EXPECT_EQ(RunStartup(as("first"), frontEnd_), kExitCompleted);
  EXPECT_NE(ReadFile(temp_ / "dst" / "BAK_C" / "$backup.own").find("host=first\n"), std::string::npos);
}

TEST_F(StartupTest, StartSavesEverySettingBeforeTheRun) {
  frontEnd_.sheet = [](OptionsSheet& s) {
    EXPECT_EQ(s.Settings().Counter, "0");  // no file: the first start counts down to a full run
    s.SetJobList({kJob});
    s.SelectAll();
    // A failed save counts as quitting, so the exit code checked below would show it.
    return !s.Start().Failed();
  };
  bool full = false;
  StartupInput input = Input();
  input.jobBody = [&](backup::BackupRun& run) { full = run.Options().Method() == backup::BackupMethod::Full; };
  EXPECT_EQ(RunStartup(input, frontEnd_), kExitCompleted);
  EXPECT_TRUE(full);
  EXPECT_FALSE(std::filesystem::exists(Ini()));  // no portable copy: the configuration folder
  const std::string ini = ReadFile(temp_ / "config" / "vexaback.INI");
  EXPECT_NE(ini.find("Counter=0\r\n"), std::string::npos) << ini;
  // Nothing in the test sets a compression level. Finding the default in the file shows that Start
  // writes all settings and not just the changed ones.
  EXPECT_NE(ini.find("CompressionLevel=6\r\n"), std::string::npos) << ini;
}

TEST_F(StartupTest, ZeroCounterMakesTheRunFullAndStartsTheLogAfresh) {
  // Counter=1 counts down to 0 in this start. The file has no job list, so the default script adds
  // the job.
  WriteFile(Ini(), "[Backup]\r\nCounter=1\r\nBackupMethod=1\r\n");
  WriteFile(Log(), "old runs\r\n");
  EXPECT_EQ(RunStartup(Input(), frontEnd_), kExitCompleted);
  const std::string log = ReadFile(Log());
  EXPECT_EQ(log.find("old runs"), std::string::npos);
  EXPECT_TRUE(log.starts_with("\r\n\r\nVexaBack for Windows NT/95 Log file"));
  EXPECT_NE(ReadFile(Ini()).find("BackupMethod=1\r\n"), std::string::npos);  // the forced method is not saved
}

// "BackupMethod=incremental" once read as 0 and made a full run, deleting the last backup.
TEST_F(StartupTest, BadNumbersAreShownAndLoggedAndTheRunUsesSafeValues) {
  WriteFile(Ini(), "[Backup]\r\nCounter=5\r\nBackupMethod=incremental\r\n[Zip]\r\nCompressionLevel=12\r\n");
  // The options are copied out, since they are inspected after RunStartup has returned and the run
  // may be gone.
  backup::RunOptions seen;
  StartupInput input = Input();
  input.jobBody = [&](backup::BackupRun& run) { seen = run.Options(); };
  (void)RunStartup(input, frontEnd_);
  // The replacement for a bad method is 1, an update, and not 0, a full run. The level 12 is
  // replaced by 6.
  EXPECT_EQ(seen.Method(), backup::BackupMethod::Update);
  EXPECT_EQ(seen.CompressionLevel, 6);
  // One message for each bad value; the second is not hidden by the first.
  ASSERT_EQ(frontEnd_.messages.size(), 2u);
  EXPECT_TRUE(frontEnd_.messages[0].starts_with("Settings: The value \"incremental\" of BackupMethod in [Backup]"));
  const std::string log = ReadFile(Log());
  EXPECT_NE(log.find("Error : The value \"incremental\" of BackupMethod in [Backup] of " + Ini().string() +
                     " is not a number from 0 to 2; 1 is used.\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Error : The value \"12\" of CompressionLevel in [Zip]"), std::string::npos) << log;
}

TEST_F(StartupTest, LogThatCannotBeOpenedMeansNoRun) {
  WriteFile(Ini(), "");
  // A directory under the name of the log cannot be opened for writing by any user, root included,
  // which file permissions would not ensure.
  std::filesystem::create_directory(Log());
  bool ran = false;
  StartupInput input = Input();
  input.jobBody = [&](backup::BackupRun&) { ran = true; };
  EXPECT_EQ(RunStartup(input, frontEnd_), kExitUserAborted);
  EXPECT_FALSE(ran);
  ASSERT_FALSE(frontEnd_.messages.empty());
  // The last message is taken, so other messages before it do not matter.
  EXPECT_EQ(frontEnd_.messages.back(), "Open Error: The file " + Log().string() +
                                           " cannot be opened for write\nPlease verify you have sufficient "
                                           "permissions !\n");
}

TEST_F(StartupTest, LogWriteFailureMakesErrorsFound) {
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Writing past the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
  // it lets the write fail with an error that the code under test can see.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  WriteFile(Ini(), "");
  StartupInput input = Input();
  input.jobBody = [&](backup::BackupRun& run) {
    rlimit limit = saved;
    // Only the soft limit is lowered, to the present size of the log, so the very next byte does
    // not fit. The hard limit stays, so the process may raise the soft one again.
    limit.rlim_cur = std::filesystem::file_size(Log());  // the disk is full from here on
    setrlimit(RLIMIT_FSIZE, &limit);
    run.AppendLog("Updated: x\r\n");
  };
  // Lifted as soon as the run is over, so that the files written after it are not hit by the limit
  // too.
  frontEnd_.afterRun = [&] { setrlimit(RLIMIT_FSIZE, &saved); };
  const int exitCode = RunStartup(input, frontEnd_);
  // Repeated in case the start ended before the front end reached afterRun; a limit left behind
  // would disturb later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(exitCode, kExitErrorsFound);
  bool reported = false;
  for (const auto& e : frontEnd_.view.Events()) reported |= e.starts_with("log failure: ");
  EXPECT_TRUE(reported);
}

TEST_F(StartupTest, StartModeReachesTheSheetAndTheRun) {
  // The job has to be saved in the file, because an unattended start runs nothing else.
  WriteFile(Ini(), "[Backup]\r\nList0=" + std::string(kJob) + "\r\n");
  bool unattended = false;
  StartupInput input = Input("/SAGERUN:0");
  input.jobBody = [&](backup::BackupRun& run) { unattended = run.Options().unattended; };
  EXPECT_EQ(RunStartup(input, frontEnd_), kExitCompleted);
  EXPECT_TRUE(frontEnd_.sawAutostart);
  EXPECT_TRUE(unattended);

  frontEnd_.sheet = [](OptionsSheet&) { return false; };
  // A fresh input without a job body is enough here: the sheet quits, and the flag was noted
  // before that.
  EXPECT_EQ(RunStartup(Input("/SAGESET"), frontEnd_), kExitUserAborted);
  EXPECT_TRUE(frontEnd_.sawSettingsMode);
}

TEST_F(StartupTest, DriveMapComesFromTheSettingsFile) {
  std::filesystem::create_directory(temp_ / "source");
  // S carries a suffix after the semicolon that must not end up in the directory; Q has a relative
  // path and must be reported.
  WriteFile(Ini(), "[Drives]\r\nS=" + (temp_ / "source").string() + ";removable\r\nQ=relative/not allowed\r\n");
  std::string mapped;
  StartupInput input = Input();
  // The map is read from inside the run, which proves that it is installed by the time the jobs
  // need it.
  input.jobBody = [&](backup::BackupRun&) {
    if (const auto drive = platform::CurrentDriveMap()->Find('S')) mapped = drive->directory;
  };
  EXPECT_EQ(RunStartup(input, frontEnd_), kExitCompleted);
  EXPECT_EQ(mapped, (temp_ / "source").string());
  bool reported = false;
  for (const auto& m : frontEnd_.messages) reported |= m.starts_with("Drive map: ");
  EXPECT_TRUE(reported);  // the bad line is named, not dropped silently
}

TEST_F(StartupTest, SettingsStayBesideTheProgramOnlyWhenASettingsFileIsThere) {
  // No settings file lies beside the program yet, so both paths point into the configuration
  // folder, which the call also creates.
  const auto installed = LocateSettings((temp_ / "vexaback").string(), (temp_ / "cfg" / "vexaback").string());
  EXPECT_EQ(installed.settingsPath, (temp_ / "cfg" / "vexaback" / "vexaback.INI").string());
  EXPECT_EQ(installed.logPath, (temp_ / "cfg" / "vexaback" / "vexaback.LOG").string());
  EXPECT_TRUE(std::filesystem::is_directory(temp_ / "cfg" / "vexaback"));
  // An empty file is enough to switch to the portable place, and the log moves along with the
  // settings.
  WriteFile(Ini(), "");
  const auto portable = LocateSettings((temp_ / "vexaback").string(), (temp_ / "cfg" / "vexaback").string());
  EXPECT_EQ(portable.settingsPath, Ini().string());
  EXPECT_EQ(portable.logPath, Log().string());
}

TEST_F(StartupTest, RegistrationErrorsAreShownAtEveryStartAbsentAgentsAreSilent) {
  frontEnd_.sheet = [](OptionsSheet&) { return false; };
  StartupInput input = Input();
  input.agentLibrary = VEXA_TEST_AGENT_WITHOUT_UNLOCK;
  // Two starts with the same library: the error must come back the second time and not count as
  // already shown.
  for (int start = 0; start < 2; ++start) {
    frontEnd_.messages.clear();
    EXPECT_EQ(RunStartup(input, frontEnd_), kExitUserAborted);
    EXPECT_EQ(frontEnd_.messages, std::vector<std::string>{"SAGE Error: System Agent Error Nr. -16"});
  }
  // The second path lies in the temporary directory, where the test has put no library. Neither
  // path may cause a message.
  for (const std::string& library : {std::string(VEXA_TEST_AGENT_ABSENT), (temp_ / "libvexaagent.so").string()}) {
    SCOPED_TRACE(library);
    frontEnd_.messages.clear();
    input.agentLibrary = library;
    EXPECT_EQ(RunStartup(input, frontEnd_), kExitUserAborted);
    EXPECT_TRUE(frontEnd_.messages.empty());
  }
  // Holds after all four starts: neither the failed registration nor a missing library leaves a
  // registry file.
  EXPECT_FALSE(std::filesystem::exists(temp_ / "config" / "registry.reg"));
}

}  // namespace
}  // namespace vexa::app
