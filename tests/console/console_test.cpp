// The program with its console front end, run as a user runs it: a copy of the real
// binary in a temporary folder with its own settings file, without and with a terminal.
#include <gtest/gtest.h>

#include <filesystem>

#include "session.h"
#include "support/testsupport.h"

namespace vexa::console {
namespace {

using vexa::test::ReadFile;
using vexa::test::WriteFile;
namespace fs = std::filesystem;

class ConsoleTest : public vexa::test::TempDirTest {
 protected:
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

  void WriteSettings(const std::string& backup, const std::string& options = "") {
    WriteFile(Ini(), "[Backup]\r\n" + backup + "List0=Backup: S: --> T:,\r\n[Options]\r\n" + options +
                         "[Drives]\r\nS=" + (temp_ / "src").string() + "\r\nT=" + (temp_ / "dst").string() + "\r\n");
  }

  test::SessionResult RunProgram(std::vector<std::string> arguments, test::Session session = {}) {
    session.argv = {Program().string()};
    session.argv.insert(session.argv.end(), arguments.begin(), arguments.end());
    session.directory = temp_.str();
    session.environment = {"HOME=" + (temp_ / "home").string(),
                           "XDG_CONFIG_HOME=" + (temp_ / "home" / ".config").string(),
                           "DISPLAY=", "WAYLAND_DISPLAY=", "TERM=xterm"};
    auto result = test::Run(session);
    EXPECT_FALSE(result.timedOut) << result.output;
    return result;
  }
};

TEST_F(ConsoleTest, UnattendedRunWithoutTerminalCountsDownRunsAndLogs) {
  WriteSettings("AutoStartDelay=1\r\nBackupMethod=1\r\nCounter=5\r\n");
  const auto result = RunProgram({"/SAGERUN:0"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const auto& out = result.output;
  EXPECT_NE(out.find("Time to Autostart: 01 Sec\nTime to Autostart: 00 Sec\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Current Job: Backup: S: --> T:,\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Created: T:\\BAK_S\\$backup.zip\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Completed !\nNumber of archives created/updated = 1\nTotal elapsed time = 00:00:00\n"),
            std::string::npos)
      << out;
  const std::string log = ReadFile(Log());
  EXPECT_NE(log.find("\r\n\r\nBackup started at "), std::string::npos);
  EXPECT_TRUE(log.ends_with("\r\nNumber of archives created/updated = 1\r\nTotal elapsed time = 00:00:00\r\n")) << log;
  const std::string ini = ReadFile(Ini());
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
  EXPECT_EQ(result.output.find("01 Sec"), std::string::npos);
}

TEST_F(ConsoleTest, InteractiveChoiceFromPipedInput) {
  WriteSettings("Counter=5\r\n");
  test::Session session;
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
  for (const std::string input : {"", "\n"}) {
    test::Session session;
    session.input = input;
    const auto result = RunProgram({}, session);
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_EQ(ReadFile(Ini()), before);
    EXPECT_FALSE(fs::exists(Log()));
  }
}

TEST_F(ConsoleTest, ScheduledSettingsSaysWhereTheyAre) {
  WriteSettings("Counter=5\r\n");
  const std::string before = ReadFile(Ini());
  const auto result = RunProgram({"/SAGESET:1"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.output.find(Ini().string()), std::string::npos) << result.output;
  EXPECT_EQ(ReadFile(Ini()), before);
}

TEST_F(ConsoleTest, LogThatCannotBeOpenedMeansNoRun) {
  WriteSettings("AutoStartDelay=0\r\nCounter=5\r\n");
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
  EXPECT_NE(result.output.find("The settings could not be saved to " + Ini().string()), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("Open Error: The file " + Log().string()), std::string::npos) << result.output;
  EXPECT_EQ(ReadFile(Ini()), before);
}

TEST_F(ConsoleTest, CountdownExitOnATerminal) {
  WriteSettings("AutoStartDelay=30\r\nCounter=5\r\n");
  const std::string before = ReadFile(Ini());
  test::Session session;
  session.terminal = true;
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
  session.steps = {{"Time to Autostart: 30 Sec", "s"}};
  const auto result = RunProgram({"/SAGERUN"}, session);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("Completed !"), std::string::npos) << result.output;
}

TEST_F(ConsoleTest, InteractiveModeFromTheCountdownThenQuitAtTheEnd) {
  WriteSettings("AutoStartDelay=30\r\nBackupMethod=1\r\nCounter=5\r\n", "CloseProgressDialog=0\r\n");
  test::Session session;
  session.terminal = true;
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
  session.steps = {{"empty to quit): ", "\x03"}};
  const auto result = RunProgram({}, session);
  EXPECT_EQ(result.exitCode, 2) << result.output;
  EXPECT_EQ(ReadFile(Ini()), before);
}

TEST_F(ConsoleTest, TerminateSignalDuringTheCountdownExits) {
  WriteSettings("AutoStartDelay=30\r\nCounter=5\r\n");
  test::Session session;
  session.steps = {{"Time to Autostart: 30 Sec", "", SIGTERM}};
  const auto result = RunProgram({"/SAGERUN"}, session);
  EXPECT_EQ(result.exitCode, 2) << result.output;
  EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(ConsoleTest, HelpAndVersion) {
  auto result = RunProgram({"--help"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.output.find("Usage: vexaback"), std::string::npos);
  result = RunProgram({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.output.starts_with("vexaback ")) << result.output;
}

// A misspelled option once opened the interactive mode.
TEST_F(ConsoleTest, UnknownOptionIsAUsageError) {
  const auto result = RunProgram({"/SAGERUN", "--consol"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(result.output.starts_with("vexaback: unknown option --consol\n\nUsage: vexaback")) << result.output;
  EXPECT_FALSE(fs::exists(Ini()));
  EXPECT_FALSE(fs::exists(Log()));
}

}  // namespace
}  // namespace vexa::console
