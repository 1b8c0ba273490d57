// The program with its console front end, run as a user runs it: a copy of the real
// binary in a temporary folder with its own settings file, without and with a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <regex>

#include "session.h"
#include "support/testsupport.h"

namespace vexa::console {
namespace {

using vexa::test::ReadFile;
using vexa::test::WriteFile;
namespace fs = std::filesystem;

// Fixture for whole-program tests: a private folder holds the binary, its settings, its log and
// the two folders that play the drives, so no test touches another's files. The tests read the
// outcome from the exit code: 0 for a finished run, 1 for a run that logged errors, 2 for an
// ending before a job ran.
class ConsoleTest : public vexa::test::TempDirTest {
 protected:
  // The binary is copied rather than started in place because the settings and the log are looked
  // for beside it. The empty folder src/sub gives the job a directory as well as a file to walk.
  void SetUp() override {
    fs::copy_file(fs::path(VEXA_BINARY_DIR) / "src/main/vexaback", Program());
    fs::create_directories(temp_ / "src" / "sub");
    fs::create_directories(temp_ / "dst");
    fs::create_directories(temp_ / "home");
    WriteFile(temp_ / "src" / "a.txt", "hello\n");
  }

  fs::path Program() const { return temp_ / "vexaback"; }
  fs::path Ini() const { return temp_ / "vexaback.INI"; }
  fs::path Log() const { return temp_ / "vexaback.LOG"; }

  // Replaces the whole INI, so values saved by an earlier run, such as a lowered Counter, are gone
  // afterwards. Both arguments are pasted in as complete lines and must end in CR LF, or the next
  // key or section header would join their last line. S: becomes src and T: becomes dst, so the
  // job stores under dst/BAK_S.
  void WriteSettings(const std::string& backup, const std::string& options = "") {
    WriteFile(Ini(), "[Backup]\r\n" + backup + "List0=Backup: S: --> T:,\r\n[Options]\r\n" + options +
                         "[Drives]\r\nS=" + (temp_ / "src").string() + "\r\nT=" + (temp_ / "dst").string() + "\r\n");
  }

  /// `wrapper`: a command that runs the program (the words after it): in another environment, as another host.
  test::SessionResult RunProgram(std::vector<std::string> arguments, test::Session session = {},
                                 std::vector<std::string> wrapper = {}) {
    // The wrapper comes first, so it is what gets executed and the program is its argument:
    // {"/usr/bin/env", "DISPLAY=:99"} with "--version" gives env DISPLAY=:99 <temp_>/vexaback
    // --version.
    session.argv = std::move(wrapper);
    session.argv.push_back(Program().string());
    session.argv.insert(session.argv.end(), arguments.begin(), arguments.end());
    session.directory = temp_.str();
    // Home and configuration folders lie inside the temporary folder, away from the settings of
    // the user who runs the tests. The empty display variables keep the program on its console; a
    // test that wants a display sets it through the wrapper, which acts after this environment is
    // in place.
    session.environment.insert(session.environment.end(),
                               {"HOME=" + (temp_ / "home").string(),
                                "XDG_CONFIG_HOME=" + (temp_ / "home" / ".config").string(), "DISPLAY=",
                                "WAYLAND_DISPLAY=", "TERM=xterm"});
    // A timeout is recorded as a failure but the result is still returned, so the caller's own
    // checks add what was printed up to then.
    auto result = test::Run(session);
    EXPECT_FALSE(result.timedOut) << result.output;
    return result;
  }
};

// With a delay of 1 the countdown shows two values, 01 and 00, and without a terminal each is a
// line of its own.
TEST_F(ConsoleTest, UnattendedRunWithoutTerminalCountsDownRunsAndLogs) {
  WriteSettings("AutoStartDelay=1\r\nBackupMethod=1\r\nCounter=5\r\n");
  const auto result = RunProgram({"/SAGERUN:0"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const auto& out = result.output;
  EXPECT_NE(out.find("Time to Autostart: 01 Sec\nTime to Autostart: 00 Sec\n"), std::string::npos) << out;
  // The method is named, as the window's caption names it, on screen and in the log.
  EXPECT_NE(out.find("Method: Incremental Backup\nCurrent Job: Backup: S: --> T:,\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Created: T:\\BAK_S\\$backup.zip\n"), std::string::npos) << out;
  // The zero time holds as long as the one-file job takes less than a second; the log check below
  // relies on the same.
  EXPECT_NE(out.find("Completed !\nNumber of archives created/updated = 1\nTotal elapsed time = 00:00:00\n"),
            std::string::npos)
      << out;
  const std::string log = ReadFile(Log());
  // The log uses CR LF where the screen uses a bare LF. Date and time are matched by shape, as
  // they differ from run to run.
  EXPECT_TRUE(std::regex_search(log, std::regex("\r\n\r\nBackup started at [0-9/]+, [0-9:]+ - Incremental Backup\r\n\r\n")))
      << log;
  EXPECT_TRUE(log.ends_with("\r\nNumber of archives created/updated = 1\r\nTotal elapsed time = 00:00:00\r\n")) << log;
  const std::string ini = ReadFile(Ini());
  // One run takes one off the counter, from 5 to 4. The lines checked next show that saving keeps
  // the job list and the drives and adds settings the INI did not have.
  EXPECT_NE(ini.find("Counter=4\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("List0=Backup: S: --> T:,\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("CompressionLevel=6\r\n"), std::string::npos) << ini;  // Start saved every setting
  EXPECT_NE(ini.find("[Drives]"), std::string::npos) << ini;
}

TEST_F(ConsoleTest, DelayZeroStartsAtOnce) {
  WriteSettings("AutoStartDelay=0\r\nCounter=5\r\n");
  const auto result = RunProgram({"/A"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("Time to Autostart: 00 Sec\n"), std::string::npos) << result.output;
  // A delay of 0 prints the final 00 line alone; a 01 line would mean that some other delay was
  // used.
  EXPECT_EQ(result.output.find("01 Sec"), std::string::npos);
}

TEST_F(ConsoleTest, InteractiveChoiceFromPipedInput) {
  WriteSettings("Counter=5\r\n");
  test::Session session;
  // The list has one job, so 7 is turned down and the question comes again; the 1 on the next line
  // then picks the job. Exit code 0 shows that the wrong answer does not count against the run.
  session.input = "7\n1\n";
  const auto result = RunProgram({}, session);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("  1  Backup: S: --> T:,\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("There is no job \"7\""), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Current Job: Backup: S: --> T:,"), std::string::npos) << result.output;
}

TEST_F(ConsoleTest, EndOfInputOrAnEmptyAnswerQuitsWithoutWriting) {
  WriteSettings("Counter=5\r\n");
  const std::string before = ReadFile(Ini());
  // The empty string is end of input before any answer, the lone newline is an answer with nothing
  // in it. Both rounds can share one INI because quitting must leave it byte for byte as it was.
  for (const std::string input : {"", "\n"}) {
    test::Session session;
    session.input = input;
    const auto result = RunProgram({}, session);
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_EQ(ReadFile(Ini()), before);
    EXPECT_FALSE(fs::exists(Log()));
  }
}

// This switch starts no job: it prints the full path of the INI, leaves that file alone and ends
// with 2.
TEST_F(ConsoleTest, ScheduledSettingsSaysWhereTheyAre) {
  WriteSettings("Counter=5\r\n");
  const std::string before = ReadFile(Ini());
  const auto result = RunProgram({"/SAGESET:1"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.output.find(Ini().string()), std::string::npos) << result.output;
  EXPECT_EQ(ReadFile(Ini()), before);
}

// A run that logged errors is no success: exit code 1, and an unattended run shows the
// lines (which no message box showed) on standard error.
TEST_F(ConsoleTest, ErrorsOfTheRunEndWithExitCodeOneAndAreShown) {
  // The header in drivesSection decides whether the S= and T= lines below it are found, change
  // damages the folders just before the run, and line is the text that the damage must bring to
  // the output.
  struct Case {
    const char* what;
    std::string drivesSection;
    std::function<void()> change;
    std::string line;
  };
  // The first case deletes src and makes it again, so the drive exists but is empty. The second
  // leaves T: pointing at a folder that is gone. In the third the folders are intact but the
  // misspelled header leaves S: without one. The second line stops before the error number, which
  // is not compared.
  const Case cases[] = {
      {"empty source", "[Drives]", [&] { fs::remove_all(temp_ / "src"), fs::create_directory(temp_ / "src"); },
       "Fatal Error: Source drive S:\\ holds no entries, job not run\n"},
      {"missing destination", "[Drives]", [&] { fs::remove_all(temp_ / "dst"); },
       "Fatal Error: Cannot create directory : T:\\BAK_S\\nWin32 error = "},
      {"misspelled drive section", "[Drivs]", [] {}, "Fatal Error: Cannot Set directory : S:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string settings =
        "[Backup]\r\nAutoStartDelay=0\r\nBackupMethod=1\r\nCounter=5\r\nList0=Backup: S: --> T:,\r\n" +
        c.drivesSection + "\r\nS=" + (temp_ / "src").string() + "\r\nT=" + (temp_ / "dst").string() + "\r\n";
    WriteFile(Ini(), settings);
    // The folders are repaired before the next damage is done: the first case took a.txt away and
    // the second took dst. Swapping this with change() would undo the damage before the run.
    fs::create_directories(temp_ / "dst");
    WriteFile(temp_ / "src" / "a.txt", "hello\n");
    c.change();
    const auto result = RunProgram({"/A"});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find(c.line), std::string::npos) << result.output;
    // A run with errors still prints its normal ending, so the exit code and the error line are
    // what tell it from a good one.
    EXPECT_NE(result.output.find("Completed !\n"), std::string::npos) << result.output;  // the text stays
  }
}

// Each read of the existing archive, of the list file and of the run's lock record fails
// in turn (an injected EIO): every such run is an error of the run, never a quiet success.
TEST_F(ConsoleTest, FailedReadOfTheArchiveIsAnError) {
  // A first good run creates the archive that the later runs have to read.
  WriteSettings("AutoStartDelay=0\r\nBackupMethod=0\r\nCounter=5\r\n");
  ASSERT_EQ(RunProgram({"/A"}, {}).exitCode, 0);
  const fs::path archive = temp_ / "dst" / "BAK_S" / "$backup.zip";
  // The good archive is kept in memory and put back before each pass, so damage or updates from
  // one pass cannot reach the next.
  const std::string stored = ReadFile(archive);
  const fs::path report = temp_ / "faults";
  // The number of reads is not known beforehand, so the inner loop has no limit and stops at the
  // first run in which nothing was made to fail. If a file were read three times, passes 1 to 3
  // would have to end with exit code 1, and pass 4 would end with 0 and leave the loop.
  for (const char* failing : {"$backup.zip", "$backup.dir", "$backup.lck"})
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(std::string(failing) + " read " + std::to_string(nth));
    WriteFile(archive, stored);
    fs::remove(temp_ / "dst" / "BAK_S" / "$backup.zip.damaged");
    fs::remove(temp_ / "dst" / "BAK_S" / "$backup.lck");  // left by a run that could not read it
    // An old report would still say that a read failed, and the loop would then never see its end
    // condition.
    fs::remove(report);
    // The new text gives the incremental run something to store. "changed 1" with its newline has
    // 10 bytes against the 6 of the stored "hello", so the size differs as well as the content.
    WriteFile(temp_ / "src" / "a.txt", "changed " + std::to_string(nth) + "\n");
    WriteSettings("AutoStartDelay=0\r\nBackupMethod=1\r\nCounter=5\r\n");
    test::Session session;
    // The shim is preloaded, so AddressSanitizer's check that its own runtime comes first has to
    // be off. abort_on_error makes a sanitizer finding end in a signal; its usual exit code 1
    // would look just like the result expected here.
    session.environment = {"LD_PRELOAD=" VEXA_FAULTSHIM, "FAULTSHIM_OP=read", "FAULTSHIM_NTH=" + std::to_string(nth),
                           "FAULTSHIM_MATCH=" + (archive.parent_path() / failing).string(),
                           "FAULTSHIM_REPORT=" + report.string(),
                           "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0"};
    const auto result = RunProgram({"/A"}, session);
    if (ReadFile(report).find("fail read") == std::string::npos) {
      EXPECT_EQ(result.exitCode, 0) << result.output;
      // At least one read must have failed before the loop may end. A shim that matched no file
      // would otherwise pass on the first round with nothing tested.
      EXPECT_GT(nth, 1);
      break;
    }
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(ReadFile(Log()).find("Error : "), std::string::npos);
  }
}

// Output to a pipe whose reader went away (as behind "| head -3") never stops the run.
TEST_F(ConsoleTest, RunGoesOnWhenNobodyReadsItsOutput) {
  WriteSettings("AutoStartDelay=0\r\nBackupMethod=1\r\nCounter=5\r\n");
  // This test forks by itself instead of using RunProgram because it has to own the output pipe
  // and close its reading end.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Both strings are built before the fork and outlive it, since envp holds pointers into them.
  // They are the whole environment, so no display is named and the console is used.
  const std::string home = "HOME=" + (temp_ / "home").string();
  const std::string config = "XDG_CONFIG_HOME=" + (temp_ / "home" / ".config").string();
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);  // as a shell starts it, whatever this test runner ignores
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    // The child must drop its copy of the reading end too. While any process holds one, the pipe
    // still has a reader, and writing would fill it instead of failing.
    close(fds[0]);
    close(fds[1]);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    const std::string program = Program().string();
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("/A"), nullptr};
    char* const envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>(config.c_str()), nullptr};
    execve(program.c_str(), argv, envp);
    // Reached only if execve fails. _exit leaves without running the test runner's exit handlers a
    // second time, and 127 is the shell's code for a command that could not be started.
    _exit(127);
  }
  close(fds[1]);
  close(fds[0]);  // the reader is gone before the first line
  int status = 0;
  // Polls for up to 400 times 50 ms, about 20 seconds. waitpid gives 0 while the child runs, and
  // its process id, with status filled in, once it has ended.
  for (int waited = 0; waited < 400 && waitpid(child, &status, WNOHANG) == 0; ++waited) usleep(50000);
  // If the loop already collected the child, this call finds none and returns -1, so status keeps
  // the first result. A 0 means that the child is still running after the whole wait; it is killed
  // and collected so that no process is left behind.
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the run did not end";
  }
  // A death by SIGPIPE would show up here, before the exit code is looked at.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(temp_ / "dst" / "BAK_S" / "$backup.zip"));
  EXPECT_TRUE(ReadFile(Log()).ends_with("Total elapsed time = 00:00:00\r\n")) << ReadFile(Log());
}

TEST_F(ConsoleTest, LogThatCannotBeOpenedMeansNoRun) {
  WriteSettings("AutoStartDelay=0\r\nCounter=5\r\n");
  // A directory in the log's place cannot be opened for writing even by root, whom file
  // permissions would not stop.
  fs::create_directory(Log());
  const auto result = RunProgram({"/A"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.output.find("Open Error: The file " + Log().string() + " cannot be opened for write"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Current Job:"), std::string::npos);
}

TEST_F(ConsoleTest, FullDiskIsSaidAndNothingStoredIsLost) {
  WriteSettings("AutoStartDelay=0\r\nCounter=5\r\n");
  const std::string before = ReadFile(Ini());
  test::Session session;
  session.fileSizeLimit = 1;  // no file can grow: as on a full disk
  const auto result = RunProgram({"/A"}, session);
  EXPECT_EQ(result.exitCode, 2) << result.output;
  // Both messages are expected: after the failed save the program still goes on to the log, and
  // the log it cannot write is what the second one names.
  EXPECT_NE(result.output.find("The settings could not be saved to " + Ini().string()), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("Open Error: The file " + Log().string()), std::string::npos) << result.output;
  // The old settings must survive the failed save, so the stored file may not be emptied before
  // its replacement is complete.
  EXPECT_EQ(ReadFile(Ini()), before);
}

TEST_F(ConsoleTest, CountdownExitOnATerminal) {
  WriteSettings("AutoStartDelay=30\r\nCounter=5\r\n");
  const std::string before = ReadFile(Ini());
  test::Session session;
  session.terminal = true;
  // A step waits for its text in the output and then types its keys. The delay of 30 leaves ample
  // time for the key to arrive before the countdown would start the run by itself.
  session.steps = {{"Time to Autostart: 30 Sec", "x"}};
  const auto result = RunProgram({"/SAGERUN"}, session);
  EXPECT_EQ(result.exitCode, 2) << result.output;
  EXPECT_NE(result.output.find("press S to start now, X to exit, E to enter interactive mode"), std::string::npos);
  EXPECT_EQ(ReadFile(Ini()), before);
  EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(ConsoleTest, CountdownStartKeyOnATerminal) {
  WriteSettings("AutoStartDelay=30\r\nBackupMethod=1\r\nCounter=5\r\n");
  test::Session session;
  session.terminal = true;
  // The same prompt as in the exit test, answered with the start key: the run goes ahead without
  // waiting out the 30 seconds.
  session.steps = {{"Time to Autostart: 30 Sec", "s"}};
  const auto result = RunProgram({"/SAGERUN"}, session);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("Completed !"), std::string::npos) << result.output;
}

TEST_F(ConsoleTest, InteractiveModeFromTheCountdownThenQuitAtTheEnd) {
  // With CloseProgressDialog=0 the finished run waits for a key, which the last step supplies; the
  // start-key test leaves the option out and needs no such step.
  WriteSettings("AutoStartDelay=30\r\nBackupMethod=1\r\nCounter=5\r\n", "CloseProgressDialog=0\r\n");
  test::Session session;
  session.terminal = true;
  // The three steps follow the order of the prompts: leave the countdown, choose all jobs, close
  // the finished run. Enter is sent as a carriage return because that is what the key produces on
  // a terminal.
  session.steps = {{"Time to Autostart: 30 Sec", "e"}, {"empty to quit): ", "all\r"}, {"Press Enter to quit.", "\r"}};
  const auto result = RunProgram({"/SAGERUN"}, session);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("Current Job: Backup: S: --> T:,"), std::string::npos) << result.output;
  EXPECT_NE(ReadFile(Ini()).find("Counter=4\r\n"), std::string::npos);
}

TEST_F(ConsoleTest, CtrlCAtTheJobQuestionQuits) {
  WriteSettings("Counter=5\r\n");
  const std::string before = ReadFile(Ini());
  test::Session session;
  session.terminal = true;
  // The byte 0x03 is Ctrl+C. A terminal turns it into SIGINT by default, whereas through a pipe it
  // would be ordinary input, so this test needs the terminal.
  session.steps = {{"empty to quit): ", "\x03"}};
  const auto result = RunProgram({}, session);
  EXPECT_EQ(result.exitCode, 2) << result.output;
  EXPECT_EQ(ReadFile(Ini()), before);
}

TEST_F(ConsoleTest, TerminateSignalDuringTheCountdownExits) {
  WriteSettings("AutoStartDelay=30\r\nCounter=5\r\n");
  test::Session session;
  // No keys are typed; the third member is a signal sent once the text appears. Exit code 2 shows
  // that the program ends in its own way, since a process killed by SIGTERM would have no exit
  // code of its own.
  session.steps = {{"Time to Autostart: 30 Sec", "", SIGTERM}};
  const auto result = RunProgram({"/SAGERUN"}, session);
  EXPECT_EQ(result.exitCode, 2) << result.output;
  EXPECT_FALSE(fs::exists(Log()));
}

// Started by a medium's mounting: only the jobs onto it run, and once a day unless the
// user wants every mounting to run them.
TEST_F(ConsoleTest, OnMountRunsTheJobsOntoTheMediumOnceADay) {
  fs::create_directories(temp_ / "other");
  // Two jobs share the source but write to different drives, so a mounting of one destination can
  // be seen to leave the other alone.
  const auto settings = [this](const std::string& options) {
    WriteFile(Ini(), "[Backup]\r\nAutoStartDelay=0\r\nBackupMethod=1\r\nList0=Backup: S: --> T:,\r\n"
                     "List1=Backup: S: --> U:,\r\n[Options]\r\n" + options + "[Drives]\r\nS=" + (temp_ / "src").string() +
                     "\r\nT=" + (temp_ / "dst").string() + "\r\nU=" + (temp_ / "other").string() + "\r\n");
  };
  settings("");
  // The path is given with a trailing slash here and without one below; both must be recognised as
  // the folder of T:.
  auto result = RunProgram({"--on-mount", (temp_ / "dst").string() + "/"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(fs::exists(temp_ / "dst" / "BAK_S" / "$backup.zip")) << result.output;
  EXPECT_FALSE(fs::exists(temp_ / "other" / "BAK_S")) << "a job onto another drive ran";

  // With the tree gone, a second run would be plain to see, as it would create the folder again.
  // It also shows that the record of today's run does not depend on the tree.
  fs::remove_all(temp_ / "dst" / "BAK_S");
  result = RunProgram({"--on-mount", (temp_ / "dst").string()});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("already ran today"), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(temp_ / "dst" / "BAK_S"));

  settings("MountRunOncePerDay=0\r\n");
  result = RunProgram({"--on-mount", (temp_ / "dst").string()});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(fs::exists(temp_ / "dst" / "BAK_S" / "$backup.zip")) << result.output;

  // src belongs to a configured drive, but the jobs just read from it, so it counts as a medium
  // without jobs.
  result = RunProgram({"--on-mount", (temp_ / "src").string()});
  EXPECT_EQ(result.exitCode, 2) << result.output;
  EXPECT_NE(result.output.find("No saved job writes onto"), std::string::npos) << result.output;
}

// No settings are written first: both switches answer and end with 0 without an INI.
TEST_F(ConsoleTest, HelpAndVersion) {
  auto result = RunProgram({"--help"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.output.find("Usage: vexaback"), std::string::npos);
  result = RunProgram({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.output.starts_with("vexaback ")) << result.output;
}

// Only a window loads the window library and Qt: not a console run, even with a display
// named and the window library beside the program.
TEST_F(ConsoleTest, ConsoleStartsLoadNoQtLibrary) {
  const fs::path window = fs::path(VEXA_BINARY_DIR) / "src/main/libvexaui.so";
  // The copy puts the window library within the program's reach, so its absence from the trace is
  // a choice and not a failed search. In a build without it the rest of the test still holds.
  if (fs::exists(window)) fs::copy_file(window, temp_ / "libvexaui.so");
  WriteSettings("AutoStartDelay=0\r\nBackupMethod=1\r\n");
  // The first element names its type because a list of bare braces gives the compiler nothing to
  // deduce the element type from.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--version"}, {"--console", "/SAGERUN:0"}}) {
    // LD_DEBUG=libs makes the glibc loader write its library searches to standard error. Setting
    // it through env also replaces the empty DISPLAY from RunProgram.
    const auto result = RunProgram(arguments, {}, {"/usr/bin/env", "DISPLAY=:99", "LD_DEBUG=libs"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // This proves that the trace reached the output; without it, finding no libQt6 would mean
    // nothing.
    EXPECT_NE(result.output.find("libc.so"), std::string::npos) << result.output;  // the loader tells what it maps
    EXPECT_EQ(result.output.find("libQt6"), std::string::npos) << arguments.back() << result.output;
  }
  EXPECT_TRUE(fs::exists(temp_ / "dst" / "BAK_S" / "$backup.zip"));
}

// A display but no window library: said, with no run and no fall-back.
TEST_F(ConsoleTest, MissingWindowLibraryIsSaid) {
  if (!fs::exists(fs::path(VEXA_BINARY_DIR) / "src/main/libvexaui.so")) GTEST_SKIP() << "built without the window";
  WriteSettings("AutoStartDelay=0\r\n");
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"/SAGERUN:0"}, {"--browse"}}) {
    const auto result = RunProgram(arguments, {}, {"/usr/bin/env", "DISPLAY=:99"});
    EXPECT_EQ(result.exitCode, 2) << result.output;
    // The path is compared as the program prints it, with the ".." left in. What follows the last
    // colon is the reason, which is not compared.
    EXPECT_TRUE(result.output.starts_with("vexaback: the window cannot be loaded: " + temp_.str() +
                                          "/../lib/vexaback/libvexaui.so: "))
        << result.output;
  }
  EXPECT_FALSE(fs::exists(Log()));
}

// A misspelled option once opened the interactive mode.
TEST_F(ConsoleTest, UnknownOptionIsAUsageError) {
  // A valid switch stands before the bad one, so the whole command line has to be checked before
  // anything starts. No INI is written beforehand, which lets the test see that none is created.
  const auto result = RunProgram({"/SAGERUN", "--consol"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(result.output.starts_with("vexaback: unknown option --consol\n\nUsage: vexaback")) << result.output;
  EXPECT_FALSE(fs::exists(Ini()));
  EXPECT_FALSE(fs::exists(Log()));
}

// ---- Several machines on one destination ----

// Every entry below `tree` with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Snapshot(const fs::path& tree) {
  // Keys are relative paths in a sorted map, so two snapshots compare equal whatever order the
  // directory was read in. Directories get size 0, as they have no file size to ask for, but their
  // times still reveal an entry that was added or removed.
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> entries;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    entries[fs::relative(entry.path(), tree).string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                                          entry.last_write_time()};
  }
  return entries;
}

// Adds a second machine, played by namespaces on this one, and a share mounted over sshfs. The
// server's process id and the mount point are kept as members so that TearDown can undo them even
// after a failed assertion.
class MachinesTest : public ConsoleTest {
 protected:
  void TearDown() override {
    // The share is unmounted while its server still runs, and lazily, so that a busy mount is
    // detached too.
    if (!mounted_.empty()) (void)test::RunCommand({"fusermount3", "-u", "-z", mounted_});
    // The test for a positive id matters: with -1, the value before any server starts and also
    // that of a failed fork, kill would signal every process it may reach.
    if (sshd_ > 0) {
      kill(sshd_, SIGTERM);
      waitpid(sshd_, nullptr, 0);
    }
  }

  // Runs as the host "other-host" with another machine id: a UTS namespace with its own
  // host name, and a mount namespace in which /etc/machine-id is another file.
  std::vector<std::string> OtherMachine() {
    WriteFile(temp_ / "other-machine-id", "0123456789abcdef0123456789abcdef\n");
    // The shell takes the word after the script as $0, here the replacement file, and the words
    // RunProgram appends, the program and its arguments, as $@. The && chain keeps the program
    // from starting if either change fails. exec puts it in the shell's place, so its exit code
    // comes through, and private propagation keeps the bind mount out of the real system.
    return {"/usr/bin/unshare", "--uts", "--mount", "--propagation", "private", "/bin/sh", "-c",
            "hostname other-host && mount --bind \"$0\" /etc/machine-id && exec \"$@\"",
            (temp_ / "other-machine-id").string()};
  }
  bool NamespacesWork() {
    return test::RunCommand({"/usr/bin/unshare", "--uts", "--mount", "--propagation", "private", "true"}).exitCode == 0;
  }

  // The destination folder shared over sshfs from an ssh server on this machine, mounted
  // on `mountPoint`; false (with `why`) where the machine cannot.
  bool MountShare(const fs::path& share, const fs::path& mountPoint, std::string& why) {
    const fs::path sshd = "/usr/sbin/sshd";
    if (geteuid() != 0 || !fs::exists(sshd) || test::RunCommand({"sh", "-c", "command -v sshfs"}).exitCode != 0 ||
        !fs::exists("/dev/fuse")) {
      why = "needs root, sshfs, an ssh server and /dev/fuse";
      return false;
    }
    const fs::path keys = temp_ / "ssh";
    fs::create_directories(keys);
    fs::create_directories("/run/sshd");  // the server's privilege separation directory
    for (const char* key : {"host", "user"}) {
      if (test::RunCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (keys / key).string()}).exitCode != 0) {
        why = "ssh-keygen failed";
        return false;
      }
    }
    fs::copy_file(keys / "user.pub", keys / "authorized_keys");
    // The process id spreads test runs over the ports 20000 to 39999; process 45678, for example,
    // gets 25678.
    const int port = 20000 + getpid() % 20000;
    // The server listens on the loopback address alone. StrictModes is off because sshd would
    // otherwise check the owner and permissions of the folders above the key file, and root may
    // log in by key but not by password.
    WriteFile(keys / "sshd_config", "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " +
                                        (keys / "host").string() + "\nAuthorizedKeysFile " +
                                        (keys / "authorized_keys").string() +
                                        "\nPermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\n"
                                        "Subsystem sftp internal-sftp\nPidFile none\n");
    // With -D the server stays in the foreground, so the forked process is the server itself and
    // its id is the one TearDown must stop.
    sshd_ = fork();
    if (sshd_ == 0) {
      execl(sshd.c_str(), sshd.c_str(), "-D", "-E", (keys / "sshd.log").c_str(), "-f", (keys / "sshd_config").c_str(),
            nullptr);
      _exit(127);
    }
    fs::create_directories(mountPoint);
    // The server may not be listening yet, so mounting is tried up to 50 times with a tenth of a
    // second between. If none works, why holds the message of the last attempt.
    for (int attempt = 0; attempt < 50; ++attempt) {
      const auto mounted = test::RunCommand(
          {"sshfs", "-p", std::to_string(port), "-o",
           "IdentityFile=" + (keys / "user").string() +
               ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes",
           "root@127.0.0.1:" + share.string(), mountPoint.string()});
      if (mounted.exitCode == 0) {
        mounted_ = mountPoint.string();
        return true;
      }
      why = "sshfs could not mount the share: " + mounted.output;
      usleep(100000);
    }
    return false;
  }

  pid_t sshd_ = -1;
  std::string mounted_;
};

// The real program as two machines: the second one's run onto the first one's tree is
// refused and changes nothing, whether it reaches the share as a local folder or over
// sshfs; --take-over makes it go on.
TEST_F(MachinesTest, AnotherHostsRunIsRefusedOnAFolderAndOverSshfs) {
  if (!NamespacesWork()) GTEST_SKIP() << "no UTS and mount namespaces here (unshare needs CAP_SYS_ADMIN)";
  WriteSettings("AutoStartDelay=0\r\nBackupMethod=1\r\nCounter=50\r\n");
  ASSERT_EQ(RunProgram({"/A"}).exitCode, 0);
  ASSERT_TRUE(fs::exists(temp_ / "dst" / "BAK_S" / "$backup.own"));
  const std::string log = ReadFile(Log());
  // The source changes after the owner's run, so a run that was not refused would have something
  // new to store and would alter the snapshot.
  WriteFile(temp_ / "src" / "a.txt", "changed on the other host\n");
  const auto before = Snapshot(temp_ / "dst");

  // The local folder is tested in any case; the share joins the list only where it could be
  // mounted.
  std::vector<std::pair<std::string, fs::path>> ways = {{"a local folder", temp_ / "dst"}};
  std::string why;
  if (MountShare(temp_ / "dst", temp_ / "share", why)) {
    ways.emplace_back("sshfs", temp_ / "share");
  } else {
    std::cout << "[  NOTE    ] sshfs case skipped: " << why << "\n";
  }
  for (const auto& [way, directory] : ways) {
    SCOPED_TRACE(way);
    WriteFile(Ini(), "[Backup]\r\nAutoStartDelay=0\r\nBackupMethod=1\r\nCounter=50\r\nList0=Backup: S: --> T:,\r\n"
                     "[Drives]\r\nS=" + (temp_ / "src").string() + "\r\nT=" + directory.string() + ";remote\r\n");
    const auto refused = RunProgram({"/A"}, {}, OtherMachine());
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_NE(refused.output.find("The backup tree T:\\BAK_S belongs to another machine: host "), std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("(for this machine, for example \"other-host\")"), std::string::npos)
        << refused.output;
    // The snapshot is taken of dst for both ways, because the share shows that same folder and a
    // change made through the mount would appear here.
    EXPECT_EQ(Snapshot(temp_ / "dst"), before);
    EXPECT_EQ(ReadFile(Log()), log);
  }
  // The INI of the last round is still in place, so the take-over goes over sshfs if that was
  // mounted and to the local folder otherwise.
  const auto taken = RunProgram({"/A", "--take-over"}, {}, OtherMachine());
  EXPECT_EQ(taken.exitCode, 0) << taken.output;
  EXPECT_NE(ReadFile(temp_ / "dst" / "BAK_S" / "$backup.own").find("host=other-host\n"), std::string::npos);
}

// A run of this machine killed while it held the tree leaves its lock record; the next
// run finds the process gone, takes the record over and says so.
TEST_F(MachinesTest, ThisMachinesKilledRunIsTakenOver) {
  WriteSettings("AutoStartDelay=0\r\nBackupMethod=1\r\nCounter=50\r\n");
  ASSERT_EQ(RunProgram({"/A"}).exitCode, 0);
  WriteSettings("AutoStartDelay=30\r\nBackupMethod=0\r\nCounter=50\r\n");
  test::Session session;
  session.terminal = true;
  // The question appears while the run holds the tree, so killing it there leaves the record
  // behind. SIGKILL cannot be caught, which gives the program no chance to remove it.
  session.steps = {{"Time to Autostart: 30 Sec", "s"}, {"Answer yes or no", "", SIGKILL}};
  (void)RunProgram({"/SAGERUN"}, session);
  ASSERT_TRUE(fs::exists(temp_ / "dst" / "BAK_S" / "$backup.lck"));

  WriteSettings("AutoStartDelay=0\r\nBackupMethod=1\r\nCounter=50\r\n");
  const auto result = RunProgram({"/A"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(ReadFile(Log()).find("the lock record of a run on this machine that ended without removing it"),
            std::string::npos)
      << ReadFile(Log());
  // The lock record goes when the run ends, while the ownership record stays for later runs.
  EXPECT_FALSE(fs::exists(temp_ / "dst" / "BAK_S" / "$backup.lck"));
  EXPECT_TRUE(fs::exists(temp_ / "dst" / "BAK_S" / "$backup.own"));
}

// A run that dies while it writes its lock record (a crash, or a power cut at that moment)
// leaves no record that cannot be read, which would keep every later run off the tree.
TEST_F(MachinesTest, ARunKilledWhileWritingItsLockRecordLeavesTheTreeFree) {
  WriteSettings("AutoStartDelay=0\r\nBackupMethod=1\r\nCounter=50\r\n");
  const fs::path tree = temp_ / "dst" / "BAK_S";
  test::Session session;
  // The shim kills the process at its first write to a path below the tree, which is the write of
  // the lock record.
  session.environment = {"LD_PRELOAD=" VEXA_FAULTSHIM, "FAULTSHIM_OP=write", "FAULTSHIM_NTH=1", "FAULTSHIM_FAIL=kill",
                         "FAULTSHIM_MATCH=" + tree.string() + "/",
                         "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0"};
  // A death by signal is reported as 128 plus its number, so SIGKILL gives 137. This assertion
  // also proves that the shim struck.
  ASSERT_EQ(RunProgram({"/A"}, session).exitCode, 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(tree / "$backup.lck"));

  const auto result = RunProgram({"/A"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(fs::exists(tree / "$backup.zip"));
  // The killed run may have left a half-written temporary file; none may remain after the next
  // run.
  for (const auto& entry : fs::directory_iterator(tree))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vexaback-")) << entry.path();
}

// Where renames cannot refuse to replace (NFS), files are put in place by a second name
// made with link(): the lock record, the archives and the tree's moves still work.
TEST_F(MachinesTest, ARunWorksWhereRenamesCannotRefuseToReplace) {
  WriteSettings("AutoStartDelay=0\r\nBackupMethod=0\r\nCounter=50\r\n");
  ASSERT_EQ(RunProgram({"/A"}).exitCode, 0);
  const fs::path tree = temp_ / "dst" / "BAK_S";
  // The first run was ordinary; this change makes the second one, under the shim, replace an
  // archive that already exists.
  WriteFile(temp_ / "src" / "a.txt", "changed where renames replace\n");
  test::Session session;
  session.environment = {"LD_PRELOAD=" VEXA_FAULTSHIM, "FAULTSHIM_RENAME=plain",
                         "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0"};
  const auto result = RunProgram({"/A"}, session);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(fs::exists(tree / "$backup.lck"));
  EXPECT_NE(ReadFile(tree / "$backup.own").find("process="), std::string::npos);
  // A file put in place by link() keeps its first name as well, so that temporary name has to be
  // removed afterwards.
  for (const auto& entry : fs::directory_iterator(tree))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vexaback-")) << entry.path();
}

}  // namespace
}  // namespace vexa::console
