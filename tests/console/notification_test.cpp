// Desktop notifications of unattended runs: the real program and its notifier on a
// session bus of the test's own (dbus-run-session), where a stand-in notification
// service records each call and can take a notification's action at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "session.h"
#include "support/testsupport.h"

#ifndef VEXA_NOTIFY_STUB
#define VEXA_NOTIFY_STUB ""  // built without the Qt front end: no notifier
#endif

namespace vexa::console {
namespace {

using vexa::test::ReadFile;
using vexa::test::WriteFile;
namespace fs = std::filesystem;

class NotificationTest : public vexa::test::TempDirTest {
 protected:
  void SetUp() override {
    if (std::string(VEXA_NOTIFY_STUB).empty()) GTEST_SKIP() << "built without the notifier (VEXA_BUILD_UI=OFF)";
    if (!test::ToolAvailable("dbus-run-session")) GTEST_SKIP() << "no dbus-run-session here (package dbus-bin)";
    for (const char* file : {"vexaback", "vexaback-notify"})
      fs::copy_file(fs::path(VEXA_BINARY_DIR) / "src/main" / file, temp_ / file);
    fs::create_directories(temp_ / "src");
    fs::create_directories(temp_ / "dst");
    fs::create_directories(temp_ / "bin");
    WriteFile(temp_ / "src" / "a.txt", "hello\n");
    // Opening the log records what it was asked to open.
    WriteFile(temp_ / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >\"" + Opened().string() + ".part\" && mv \"" +
                                              Opened().string() + ".part\" \"" + Opened().string() + "\"\n");
    fs::permissions(temp_ / "bin" / "xdg-open", fs::perms::owner_all);
  }

  fs::path Record() const { return temp_ / "notifications"; }
  fs::path Opened() const { return temp_ / "opened"; }

  void WriteSettings(const std::string& options, const fs::path& destination) {
    WriteFile(temp_ / "vexaback.INI", "[Backup]\r\nAutoStartDelay=0\r\nBackupMethod=1\r\nList0=Backup: S: --> T:,\r\n[Options]\r\n" +
                                          options + "[Drives]\r\nS=" + (temp_ / "src").string() +
                                          "\r\nT=" + destination.string() + "\r\n");
  }

  // An unattended run under the stand-in service; `environment` is added to the program's.
  test::SessionResult RunUnattended(std::vector<std::string> environment = {}) {
    test::Session session;
    session.argv = {"/bin/sh", "-c", "exec dbus-run-session -- \"$@\"", "sh", VEXA_NOTIFY_STUB, Record().string(), (temp_ / "vexaback").string(),
                    "/SAGERUN:0"};
    session.directory = temp_.str();
    session.environment = {"HOME=" + temp_.str(), "XDG_CONFIG_HOME=" + (temp_ / "config").string(), "DISPLAY=",
                           "WAYLAND_DISPLAY=", "INVOCATION_ID=",
                           "PATH=" + (temp_ / "bin").string() + ":" + std::getenv("PATH")};
    session.environment.insert(session.environment.end(), environment.begin(), environment.end());
    session.timeoutSeconds = 60;
    const auto result = test::Run(session);
    EXPECT_FALSE(result.timedOut) << result.output;
    return result;
  }

  std::string Recorded() const { return fs::exists(Record()) ? ReadFile(Record()) : ""; }
};

TEST_F(NotificationTest, AFailedRunIsShownWithAnActionThatOpensItsLog) {
  WriteSettings("", temp_ / "no-such-medium");  // the destination drive is not there
  const auto result = RunUnattended({"VEXA_STUB_ACTION=open-log", "VEXA_STUB_WAIT_FOR=" + Opened().string()});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  const std::string recorded = Recorded();
  EXPECT_TRUE(recorded.starts_with("2|Backup completed with errors|")) << recorded;
  EXPECT_NE(recorded.find("1 error"), std::string::npos) << recorded;
  EXPECT_TRUE(recorded.ends_with("|default,Open log,open-log,Open log\n")) << recorded;
  ASSERT_TRUE(fs::exists(Opened())) << result.output;
  EXPECT_EQ(ReadFile(Opened()), (temp_ / "vexaback.LOG").string() + "\n");
}

TEST_F(NotificationTest, ACleanRunIsShownOnlyWhenTheUserAskedForIt) {
  WriteSettings("", temp_ / "dst");
  auto result = RunUnattended();
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(Recorded(), "");

  WriteSettings("NotifyOnCompletion=1\r\n", temp_ / "dst");
  result = RunUnattended();
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(Recorded().starts_with("1|Backup completed|")) << Recorded();
}

// Without a session bus (a run from cron outside any desktop session) nobody is told,
// and the run ends as it would have.
TEST_F(NotificationTest, NoSessionBusMeansNoNotificationAndNoComplaint) {
  WriteSettings("", temp_ / "no-such-medium");
  test::Session session;
  session.argv = {(temp_ / "vexaback").string(), "/SAGERUN:0"};
  session.directory = temp_.str();
  session.environment = {"HOME=" + temp_.str(), "XDG_CONFIG_HOME=" + (temp_ / "config").string(), "DISPLAY=",
                         "WAYLAND_DISPLAY=", "INVOCATION_ID=", "XDG_RUNTIME_DIR=" + temp_.str(),
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (temp_ / "no-bus").string()};
  const auto result = test::Run(session);
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_EQ(result.output.find("notification"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace vexa::console
