// The drive watcher that starts a backup when its drive is plugged in where no systemd
// user instance runs: the real watcher and program on a bus of the test's own
// (dbus-run-session), standing in for the system bus, where a stand-in disk service
// mounts file systems on the test's orders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "session.h"
#include "support/testsupport.h"

#ifndef VEXA_UDISKS_STUB
#define VEXA_UDISKS_STUB ""  // built without the Qt front end: no watcher
#endif

namespace vexa::console {
namespace {

using vexa::test::WriteFile;
namespace fs = std::filesystem;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class MountWatcherTest : public vexa::test::TempDirTest {
 protected:
  void SetUp() override {
    if (std::string(VEXA_UDISKS_STUB).empty()) GTEST_SKIP() << "built without the watcher (VEXA_BUILD_UI=OFF)";
    if (!test::ToolAvailable("dbus-run-session")) GTEST_SKIP() << "no dbus-run-session here (package dbus-bin)";
    for (const char* file : {"vexaback", "vexaback-notify"})
      fs::copy_file(fs::path(VEXA_BINARY_DIR) / "src/main" / file, temp_ / file);
    for (const char* folder : {"src", "medium", "other", "config/autostart"}) fs::create_directories(temp_ / folder);
    WriteFile(temp_ / "src" / "a.txt", "hello\n");
    WriteFile(temp_ / "vexaback.INI", "[Backup]\r\nAutoStartDelay=0\r\nBackupMethod=1\r\nList0=Backup: S: --> T:,\r\n"
                                      "[Drives]\r\nS=" + (temp_ / "src").string() + "\r\nT=" + Medium() + "\r\n");
    WriteFile(Entry(), "[Desktop Entry]\n");  // what --enable-agent writes; its content does not matter here
  }

  std::string Medium() const { return (temp_ / "medium").string(); }
  std::string Entry() const { return (temp_ / "config" / "autostart" / "vexaback-mount-watcher.desktop").string(); }

  // The watcher for the medium under the stand-in disk service, the test's bus serving as
  // the system bus; `steps` are orders to the service.
  test::SessionResult Watch(std::vector<test::Step> steps) {
    test::Session session;
    session.argv = {"/bin/sh", "-c", "exec dbus-run-session -- \"$@\"", "sh", VEXA_UDISKS_STUB,
                    "/bin/sh", "-c", "DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS exec \"$0\" \"$@\"",
                    (temp_ / "vexaback-notify").string(), "--watch-mounts", Entry(), "2", (temp_ / "vexaback").string(),
                    Medium() + "/"};
    session.directory = temp_.str();
    session.environment = {"HOME=" + temp_.str(), "XDG_CONFIG_HOME=" + (temp_ / "config").string(),
                           "DISPLAY=:99", "WAYLAND_DISPLAY=wayland-99", "INVOCATION_ID="};
    session.terminal = true;
    session.steps = std::move(steps);
    session.timeoutSeconds = 90;
    const auto result = test::Run(session);
    EXPECT_FALSE(result.timedOut) << result.output;
    return result;
  }
};

// The watcher waits for a disk service that is not there yet, and a second one in the
// session leaves it alone; then the medium's mounting runs the real program onto it, on
// the console, once a day; a medium pulled before the delay is over, or another one,
// runs nothing; removing the entry ends the watcher.
TEST_F(MountWatcherTest, AMountedMediumIsBackedUpOnceADayAndNothingElseRuns) {
  const std::string other = (temp_ / "other").string();
  const auto result = Watch({
      {"does not answer on the system bus", "start\n"},
      {"watching 1 drive(s)", "again\n"},
      {"a drive watcher runs already in this session", "mount sdc1 " + other + "\nmount sdb1 " + Medium() + "\nmount sdb1\n"},
      {"was unmounted before its backup started", "mount sdb1 " + Medium() + "\n"},
      {"ended (exit code ", "mount sdb1\nmount sdb1 " + Medium() + "\n"},
      {"ended (exit code ", "delete " + Entry() + "\n"},
  });
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(Count(result.output, "running " + (temp_ / "vexaback").string() + " --on-mount " + Medium() + "\r\n"), 2u)
      << result.output;
  EXPECT_EQ(Count(result.output, "ended (exit code 0)"), 2u) << result.output;
  EXPECT_EQ(Count(result.output, "already ran today"), 1u) << result.output;
  EXPECT_EQ(result.output.find(other + " mounted"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("DISPLAY and WAYLAND_DISPLAY are not set"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("turned off"), std::string::npos) << result.output;

  const auto listed = test::RunCommand(
      {test::Python(), "-c",
       "import sys, zipfile\n"
       "z = zipfile.ZipFile(sys.argv[1])\n"
       "assert z.testzip() is None\n"
       "print(z.read('a.txt').decode(), end='')\n",
       (temp_ / "medium" / "BAK_S" / "$backup.zip").string()});
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_EQ(listed.output, "hello\n");
}

// Without a system bus nothing runs, and the watcher says why instead of failing silently.
TEST_F(MountWatcherTest, NoSystemBusIsSaidAndEndsTheWatcher) {
  test::Session session;
  session.argv = {"/bin/sh", "-c", "exec dbus-run-session -- \"$@\"", "sh", (temp_ / "vexaback-notify").string(),
                  "--watch-mounts", Entry(), "2", (temp_ / "vexaback").string(), Medium()};
  session.environment = {"HOME=" + temp_.str(), "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (temp_ / "no-bus").string()};
  const auto result = test::Run(session);
  EXPECT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 3) << result.output;
  EXPECT_NE(result.output.find("vexaback-notify: no system bus answers"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace vexa::console
