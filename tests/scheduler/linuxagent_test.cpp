// The Linux agent library, loaded by the program's own registration, in a temporary home
// with stand-in systemctl and crontab commands on PATH that record their calls.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/childprocess.h"
#include "platform/registry.h"
#include "scheduler/desktopunits.h"
#include "scheduler/systemagent.h"
#include "scheduler/systemagenttask.h"
#include "support/testsupport.h"

namespace vexa::scheduler {
namespace {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::WriteFile;

// Logs its arguments before it answers, so a refused call is in the record too. The first pattern
// that matches the joined arguments wins: "show" exits with VEXA_SYSTEMD_ANSWER, where "0" plays a
// user instance that answers and "1" one that does not. "enable" fails while
// VEXA_SYSTEMCTL_REFUSES is non-empty; "daemon-reload" and "disable" match neither pattern and
// succeed.
constexpr const char* kSystemctl = R"(#!/bin/sh
echo "systemctl $*" >>"$VEXA_AGENT_CALLS"
case "$*" in
  *show*) exit "$VEXA_SYSTEMD_ANSWER" ;;
  *enable*) if [ -n "$VEXA_SYSTEMCTL_REFUSES" ]; then echo "refused" >&2; exit 1; fi ;;
esac
exit 0
)";

// Keeps the table in a file below $HOME, so Snapshot(Home()) covers it. "-l" without a table fails
// with a message, "-" replaces the whole table by standard input, and "-r" deletes the file, which
// an empty table written through "-" would not do.
constexpr const char* kCrontab = R"(#!/bin/sh
echo "crontab $*" >>"$VEXA_AGENT_CALLS"
f="$HOME/crontab.stored"
case "$1" in
  -l) if [ ! -f "$f" ]; then echo "no crontab for tester" >&2; exit 1; fi; cat "$f" ;;
  -) cat >"$f" ;;
  -r) rm -f "$f" ;;
esac
)";

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  // A value of nullopt unsets the variable. Only the first Set of a name saves the old value; a
  // later one, as when a test changes VEXA_SYSTEMD_ANSWER after SetUp, must not save the test's
  // own value over it.
  void Set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // Copied at once, because setenv and unsetenv may invalidate what getenv returned. A null
      // pointer becomes nullopt, so that a variable that was unset is unset again and not left
      // empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Every file and folder below `root` with its contents.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    // Folders are entries as well, so two equal snapshots also rule out an empty folder left
    // behind, and equal contents rule out a changed file.
    files[name] = entry.is_regular_file() ? ReadFile(entry.path()) : "<dir>";
  }
  return files;
}

class LinuxAgentTest : public vexa::test::TempDirTest {
 protected:
  void SetUp() override {
    // Snapshot needs Home() to exist, as the directory iterator throws on a missing root. With
    // .config made here it belongs to the "before" picture, and the agent has to leave it
    // standing.
    fs::create_directories(Home() / ".config");
    fs::create_directories(temp_ / "bin");
    WriteFile(temp_ / "bin" / "systemctl", kSystemctl);
    WriteFile(temp_ / "bin" / "crontab", kCrontab);
    // A search of PATH passes over a file without the execute bit and would go on to the machine's
    // own systemctl.
    fs::permissions(temp_ / "bin" / "systemctl", fs::perms::owner_all);
    fs::permissions(temp_ / "bin" / "crontab", fs::perms::owner_all);
    environment_.Set("HOME", Home().string());
    // A value inherited from the session would lead out of the temporary home, and the agent also
    // writes it into the service unit when it is set.
    environment_.Set("XDG_CONFIG_HOME", std::nullopt);
    environment_.Set("PATH", (temp_ / "bin").string() + ":" + std::getenv("PATH"));
    environment_.Set("VEXA_AGENT_CALLS", Calls().string());
    environment_.Set("VEXA_SYSTEMD_ANSWER", "0");
    environment_.Set("VEXA_SYSTEMCTL_REFUSES", std::nullopt);
  }

  fs::path Home() const { return temp_ / "home"; }
  fs::path Calls() const { return temp_ / "calls"; }
  fs::path Units() const { return Home() / ".config" / "systemd" / "user"; }
  fs::path Crontab() const { return Home() / "crontab.stored"; }
  // Reading also empties the record, so each check sees just the calls since the one before. No
  // record at all reads as an empty string.
  std::string TakeCalls() const {
    const std::string calls = fs::exists(Calls()) ? ReadFile(Calls()) : "";
    fs::remove(Calls());
    return calls;
  }
  // The registry file lies below Home(), so a snapshot shows whether it was created or left
  // behind.
  AgentSetup Setup(std::string program = "/opt/vexa/vexaback") const {
    return {std::move(program), (Home() / ".config" / "vexaback" / "registry.reg").string(), VEXA_AGENT_LIBRARY};
  }

  // Destroyed before temp_, which belongs to the base class: HOME and PATH are back to their old
  // values before the folder they point into is deleted.
  ScopedEnvironment environment_;
};

TEST_F(LinuxAgentTest, DoesNothingUntilTurnedOn) {
  const auto before = Snapshot(Home());
  // 1 means there was nothing to do: the agent is off, as here, or the task is already scheduled.
  // The tests below see 0 when a start had to schedule the task and -3 when that failed.
  EXPECT_EQ(RegisterWithSystemAgent(Setup()), 1);
  EXPECT_EQ(TakeCalls(), "");
  EXPECT_EQ(Snapshot(Home()), before);
}

TEST_F(LinuxAgentTest, SystemdTimerAndServiceAndNothingLeftBehind) {
  // The same folder the agent uses by default, so Units() still holds; what changes is that the
  // service must now carry the variable in an Environment line.
  environment_.Set("XDG_CONFIG_HOME", (Home() / ".config").string());
  const auto before = Snapshot(Home());
  // The space, "$" and "%" each need care in a unit file: the space needs the quotes, and systemd
  // would expand a single "$" as a variable and a single "%" as a specifier. So vexa$back% has to
  // appear as vexa$$back%% in ExecStart.
  const auto on = SwitchSystemAgent(Setup("/opt/my tools/vexa$back%"), true);
  ASSERT_TRUE(on.succeeded) << on.message;
  // The exit code of "show" decides between systemd and the crontab. The reload must come before
  // "enable", or systemd would not yet know the new unit files.
  EXPECT_EQ(TakeCalls(),
            "systemctl --user show --property=Version\n"
            "systemctl --user daemon-reload\n"
            "systemctl --user enable --now vexaback-agent-1.timer\n");
  const std::string header = "# Made by the VexaBack scheduling agent; `vexaback --disable-agent` removes it.\n";
  EXPECT_EQ(ReadFile(Units() / "vexaback-agent-1.service"),
            header +
                "[Unit]\nDescription=Vexa Cross Backup Utility\n\n"
                "[Service]\nType=oneshot\nUnsetEnvironment=DISPLAY WAYLAND_DISPLAY\n"
                "Environment=\"XDG_CONFIG_HOME=" + (Home() / ".config").string() + "\"\n"
                "ExecStart=\"/opt/my tools/vexa$$back%%\" \"/SAGERUN:0\"\n");
  // Both times stand in one timer. Persistent=true lets systemd make up for a time missed while
  // the machine was off, which the crontab variant does through "--catch-up".
  EXPECT_EQ(ReadFile(Units() / "vexaback-agent-1.timer"),
            header +
                "[Unit]\nDescription=Starts vexaback-agent-1.service\n\n"
                "[Timer]\nOnCalendar=*-*-* 08:00:00\nOnCalendar=*-*-* 12:00:00\nPersistent=true\n\n"
                "[Install]\nWantedBy=timers.target\n");
  // The list is made of records of a fixed size, so this size means exactly one task.
  EXPECT_EQ(fs::file_size(Home() / ".config" / "vexaback" / "agent" / "tasks"), kTaskRecordSize);
  EXPECT_TRUE(fs::exists(Setup().registryFile));

  // The next start finds its task.
  EXPECT_EQ(RegisterWithSystemAgent(Setup("/opt/my tools/vexa$back%")), 1);
  // The task is found in the agent's own list, without asking systemctl.
  EXPECT_EQ(TakeCalls(), "");

  // systemd made this link on enabling; turning off removes it with the units.
  fs::create_directories(Units() / "timers.target.wants");
  fs::create_symlink(Units() / "vexaback-agent-1.timer", Units() / "timers.target.wants" / "vexaback-agent-1.timer");
  // Turned off with another program path than it was turned on with: removal must not depend on
  // the path.
  const auto off = SwitchSystemAgent(Setup(), false);
  ASSERT_TRUE(off.succeeded) << off.message;
  // The crontab is looked through even though systemd holds the timer, so lines from a time
  // without systemd would go too. Here "-l" finds no table, and nothing is written back.
  EXPECT_EQ(TakeCalls(),
            "systemctl --user show --property=Version\n"
            "systemctl --user disable --now vexaback-agent-1.timer\n"
            "systemctl --user show --property=Version\n"
            "systemctl --user daemon-reload\n"
            "crontab -l\n");
  EXPECT_EQ(Snapshot(Home()), before);
}

TEST_F(LinuxAgentTest, CrontabLinesWhenNoSystemdAnswers) {
  environment_.Set("VEXA_SYSTEMD_ANSWER", "1");
  // Somebody else's line, which has to come through both switches unchanged.
  WriteFile(Crontab(), "0 1 * * * other-job\n");
  const auto before = Snapshot(Home());
  const std::string program = "/opt/it's 100% mine/vexaback";
  const auto on = SwitchSystemAgent(Setup(program), true);
  ASSERT_TRUE(on.succeeded) << on.message;
  EXPECT_EQ(TakeCalls(), "systemctl --user show --property=Version\ncrontab -l\ncrontab -\n");
  // The path is in single quotes, so its apostrophe closes them, is escaped and opens them again:
  // it's becomes it'\''s. The "%" becomes "\%" because cron takes a bare one for a line break,
  // even inside quotes.
  const std::string command = "'/opt/it'\\''s 100\\% mine/vexaback' '--catch-up'";
  // Four lines for one task: its two times, the start of the machine and each quarter of an hour.
  // All run the same command, which decides itself whether a run is due; the shell ignores the tag
  // at the end, by which the agent finds its lines again.
  EXPECT_EQ(ReadFile(Crontab()), "0 1 * * * other-job\n"
                                 "0 8 * * * " + command + " # vexaback-agent-task-1\n"
                                 "0 12 * * * " + command + " # vexaback-agent-task-1\n"
                                 "@reboot " + command + " # vexaback-agent-task-1\n"
                                 "*/15 * * * * " + command + " # vexaback-agent-task-1\n");
  // What the shell makes of the line once cron has turned "\%" into "%": the two words.
  std::string asCronPasses = command;
  asCronPasses.replace(asCronPasses.find("\\%"), 2, "%");
  platform::ProcessResult words;
  // printf repeats its format for each argument, so the output has one line per word, and a path
  // broken at its space would show as more than two.
  ASSERT_EQ(platform::RunProcess({"sh", "-c", "printf '%s\\n' " + asCronPasses}, "", words), platform::kErrorSuccess);
  EXPECT_EQ(words.output, program + "\n--catch-up\n");

  EXPECT_EQ(RegisterWithSystemAgent(Setup(program)), 1);
  const auto off = SwitchSystemAgent(Setup(program), false);
  ASSERT_TRUE(off.succeeded) << off.message;
  EXPECT_EQ(Snapshot(Home()), before);

  // A crontab holding nothing but the agent's lines goes altogether.
  fs::remove(Crontab());
  ASSERT_TRUE(SwitchSystemAgent(Setup(program), true).succeeded);
  EXPECT_TRUE(fs::exists(Crontab()));
  ASSERT_TRUE(SwitchSystemAgent(Setup(program), false).succeeded);
  EXPECT_FALSE(fs::exists(Crontab()));
}

// Seconds since 1970 of a local time `days` from today.
std::int64_t LocalTime(int days, int hour, int minute) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // mktime carries a day beyond the month's end over: five days from 29 June is set as 34 June and
  // comes out as 4 July.
  local.tm_mday += days;
  local.tm_hour = hour;
  local.tm_min = minute;
  // A few seconds into the minute, as cron would start a command, so that at 08:00 the task's
  // 08:00 has already passed.
  local.tm_sec = 10;
  // Lets mktime work out daylight saving for the target day; today's flag would shift the result
  // by an hour across a clock change.
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

// cron's lines run the catch-up, which runs the task once for whatever times passed
// unseen since it last ran; the clock is the test's.
TEST_F(LinuxAgentTest, CrontabCatchUpRunsAMissedTaskOnceAndADueOneOnce) {
  environment_.Set("VEXA_SYSTEMD_ANSWER", "1");
  const auto before = Snapshot(Home());
  const fs::path program = temp_ / "bin" / "vexaback";
  // Stands in for the backup program and notes its arguments in a file of its own, next to the
  // record of systemctl and crontab calls and outside Home(), so that neither TakeCalls nor the
  // snapshots see it.
  WriteFile(program, "#!/bin/sh\necho \"$*\" >>\"$VEXA_AGENT_CALLS.runs\"\n");
  fs::permissions(program, fs::perms::owner_all);
  const auto runs = [this] {
    const fs::path file = Calls().string() + ".runs";
    return fs::exists(file) ? ReadFile(file) : std::string();
  };
  ASSERT_TRUE(SwitchSystemAgent(Setup(program.string()), true).succeeded);
  struct Step {
    int days, hour, minute;
    const char* runs;  // every run so far
  };
  // The steps build on each other, since each call depends on when the task last ran. The switch
  // above happened at the real time of day, so starting two days ahead makes sure that at least
  // tomorrow's 08:00 and 12:00 were missed, whatever the hour. The last step passes five times,
  // 08:00 and 12:00 on days 3 and 4 and 08:00 on day 5, and still adds one run.
  const Step steps[] = {
      {2, 7, 0, "/SAGERUN:0\n"},                          // times of two days missed: one run
      {2, 7, 30, "/SAGERUN:0\n"},                         // nothing due since
      {2, 8, 0, "/SAGERUN:0\n/SAGERUN:0\n"},              // the 08:00 line
      {2, 8, 0, "/SAGERUN:0\n/SAGERUN:0\n"},              // the quarter-hour line of the same minute
      {2, 13, 15, "/SAGERUN:0\n/SAGERUN:0\n/SAGERUN:0\n"},  // 12:00 was missed
      {5, 9, 0, "/SAGERUN:0\n/SAGERUN:0\n/SAGERUN:0\n/SAGERUN:0\n"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.days) + " " + std::to_string(step.hour) + ":" + std::to_string(step.minute));
    // 0 comes back whether or not a run was due; the record of runs tells the two apart.
    EXPECT_EQ(CatchUpWithSystemAgent(Setup(program.string()), LocalTime(step.days, step.hour, step.minute)), 0);
    EXPECT_EQ(runs(), step.runs);
  }
  // Cleared so that the last check below would show a run started after the agent was turned off.
  fs::remove(Calls().string() + ".runs");
  ASSERT_TRUE(SwitchSystemAgent(Setup(program.string()), false).succeeded);
  EXPECT_EQ(Snapshot(Home()), before);
  EXPECT_EQ(CatchUpWithSystemAgent(Setup(program.string()), LocalTime(9, 9, 0)), -1) << "the agent is off";
  EXPECT_EQ(runs(), "");
}

// The name must match systemd's own, or the unit would wait for a mount that does not exist.
// Slashes at the ends and doubled ones vanish and the others become "-", so a real "-" has to be
// written \x2d: "MY DISK-1" gives MY\x20DISK\x2d1. A dot is escaped just at the very start, and
// the root alone is "-".
TEST(EscapedUnitPath, NamesAPathAsSystemdNamesItsMount) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "-"},
      {"/media/alice/BACKUP/", "media-alice-BACKUP"},
      {"//mnt//usb", "mnt-usb"},
      {"/run/media/bob/MY DISK-1", "run-media-bob-MY\\x20DISK\\x2d1"},
      {"/.hidden/a.b", "\\x2ehidden-a.b"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(EscapedUnitPath(path), name) << path;
}

// The mount trigger and the login check come and go with the agent's consent; a systemd
// link to an instance is found and removed whatever mount point it was made for.
TEST_F(LinuxAgentTest, MountUnitsAndLoginCheckAndNothingLeftBehind) {
  const std::string program = "/opt/my tools/vexa$back%";
  const DesktopUnits units{program, Units().string(), (Home() / ".config" / "autostart" / "vexaback-check-overdue.desktop").string(),
                           {"/media/alice/MY BACKUP", "/run/media/bob/disk"}, "", ""};
  const auto before = Snapshot(Home());
  EXPECT_EQ(SwitchDesktopUnits(units, true), "");
  // One instance is enabled per destination. There is no "--now" as with the timer: these
  // instances wait for their drive, and starting them here would start a backup.
  EXPECT_EQ(TakeCalls(),
            "systemctl --user show --property=Version\n"
            "systemctl --user daemon-reload\n"
            "systemctl --user enable vexaback-on-mount@media-alice-MY\\x20BACKUP.service\n"
            "systemctl --user enable vexaback-on-mount@run-media-bob-disk.service\n");
  const std::string header = "# Made by the VexaBack scheduling agent; `vexaback --disable-agent` removes it.\n";
  // One template serves all drives. For the instance media-alice-MY\x20BACKUP, %i.mount is the
  // drive's mount unit and %f is the path /media/alice/MY BACKUP again. WantedBy lets the mount
  // start the service, After puts it behind the mount, and Requisite makes it fail instead of
  // mounting an absent drive.
  EXPECT_EQ(ReadFile(Units() / "vexaback-on-mount@.service"),
            header +
                "[Unit]\nDescription=VexaBack backup onto %f when its drive is mounted\n"
                "Requisite=%i.mount\nAfter=%i.mount\n\n"
                "[Service]\nType=oneshot\nUnsetEnvironment=DISPLAY WAYLAND_DISPLAY\n"
                "ExecStartPre=/bin/sleep 30\n"
                "ExecStart=\"/opt/my tools/vexa$$back%%\" \"--on-mount\" \"%f\"\n\n"
                "[Install]\nWantedBy=%i.mount\n");
  // The Exec line is unescaped twice, first as a string and then as a quoted argument, so "$"
  // needs two backslashes in the file, which are four in this literal. "%" is doubled because a
  // single one starts a field code.
  EXPECT_EQ(ReadFile(units.autostartFile),
            header +
                "[Desktop Entry]\nType=Application\nName=VexaBack overdue check\n"
                "Comment=Warns when a backup job has not completed for too long\n"
                "Exec=\"/opt/my tools/vexa\\\\$back%%\" --check-overdue\nNoDisplay=true\nX-GNOME-Autostart-Delay=60\n");

  // systemd made this link on enabling.
  const fs::path wants = Units() / "media-alice-MY\\x20BACKUP.mount.wants";
  fs::create_directories(wants);
  fs::create_symlink(Units() / "vexaback-on-mount@.service", wants / "vexaback-on-mount@media-alice-MY\\x20BACKUP.service");
  // No destinations are passed, so the instance to disable can come only from the link in the
  // wants folder. The second drive has no such link, and so there is a single "disable" call.
  EXPECT_EQ(SwitchDesktopUnits(DesktopUnits{program, Units().string(), units.autostartFile, {}, "", ""}, false), "");
  EXPECT_EQ(TakeCalls(),
            "systemctl --user show --property=Version\n"
            "systemctl --user disable vexaback-on-mount@media-alice-MY\\x20BACKUP.service\n"
            "systemctl --user daemon-reload\n");
  EXPECT_EQ(Snapshot(Home()), before);

  // Without systemd there is no mount trigger, and the user is told; the login check stays possible.
  environment_.Set("VEXA_SYSTEMD_ANSWER", "1");
  EXPECT_NE(SwitchDesktopUnits(units, true).find("no systemd user instance answers"), std::string::npos);
  EXPECT_TRUE(fs::exists(units.autostartFile));
  EXPECT_FALSE(fs::exists(Units() / "vexaback-on-mount@.service"));
  EXPECT_EQ(SwitchDesktopUnits(units, false), "");
  EXPECT_EQ(Snapshot(Home()), before);
}

// Without systemd the drive watcher's autostart entry takes the units' place, and goes
// with the consent or when systemd is there after all.
TEST_F(LinuxAgentTest, WithoutSystemdADriveWatcherStartsAtLoginAndNothingIsLeftBehind) {
  const fs::path watcher = temp_ / "lib" / "vexaback-notify";
  // An empty file is enough for the watcher to count as installed; it is not started here.
  WriteFile(watcher, "");
  const fs::path autostart = Home() / ".config" / "autostart";
  const DesktopUnits units{"/opt/vexa/vexa$back", Units().string(), (autostart / "vexaback-check-overdue.desktop").string(),
                           {"/media/alice/MY BACKUP", "/run/media/bob/100%"}, watcher.string(),
                           (autostart / "vexaback-mount-watcher.desktop").string()};
  const auto before = Snapshot(Home());
  environment_.Set("VEXA_SYSTEMD_ANSWER", "1");
  EXPECT_EQ(SwitchDesktopUnits(units, true), "");
  EXPECT_EQ(TakeCalls(), "systemctl --user show --property=Version\n");
  EXPECT_FALSE(fs::exists(Units()));
  // The watcher gets all it needs on its command line: its own autostart file, the program and the
  // destinations. Each argument is escaped by itself, so vexa$back gets its two backslashes and
  // 100% becomes 100%%.
  EXPECT_EQ(ReadFile(units.watcherFile),
            "# Made by the VexaBack scheduling agent; `vexaback --disable-agent` removes it.\n"
            "[Desktop Entry]\nType=Application\nName=VexaBack drive watcher\n"
            "Comment=Starts the backup when its destination drive is plugged in\n"
            "Exec=\"" + watcher.string() + "\" \"--watch-mounts\" \"" + units.watcherFile +
                "\" \"30\" \"/opt/vexa/vexa\\\\$back\" \"/media/alice/MY BACKUP\" \"/run/media/bob/100%%\"\n"
                "NoDisplay=true\n");
  EXPECT_TRUE(fs::exists(units.autostartFile));
  EXPECT_EQ(SwitchDesktopUnits(units, false), "");
  EXPECT_EQ(Snapshot(Home()), before);

  // Turned on again where systemd answers: its units, and no watcher besides.
  EXPECT_EQ(SwitchDesktopUnits(units, true), "");
  environment_.Set("VEXA_SYSTEMD_ANSWER", "0");
  // Turned on a second time without being turned off between: the switch itself has to clear away
  // what the other mechanism left, or both would start the backup.
  EXPECT_EQ(SwitchDesktopUnits(units, true), "");
  EXPECT_FALSE(fs::exists(units.watcherFile));
  EXPECT_TRUE(fs::exists(Units() / "vexaback-on-mount@.service"));

  // A watcher that is not installed is said, and nothing is left of the attempt.
  environment_.Set("VEXA_SYSTEMD_ANSWER", "1");
  fs::remove(watcher);
  EXPECT_NE(SwitchDesktopUnits(units, true).find("the drive watcher is not installed"), std::string::npos);
  EXPECT_FALSE(fs::exists(units.watcherFile));
}

TEST_F(LinuxAgentTest, AFailureToScheduleIsReportedAndLeavesNoTask) {
  environment_.Set("VEXA_SYSTEMCTL_REFUSES", "1");
  const auto on = SwitchSystemAgent(Setup(), true);
  EXPECT_FALSE(on.succeeded);
  // The message carries the same number that RegisterWithSystemAgent returns below.
  EXPECT_NE(on.message.find("System Agent Error Nr. -3"), std::string::npos) << on.message;
  EXPECT_FALSE(fs::exists(Units() / "vexaback-agent-1.timer"));
  // A record left in the list would make the next start believe the task is scheduled and return 1
  // without trying.
  EXPECT_FALSE(fs::exists(Home() / ".config" / "vexaback" / "agent" / "tasks"));
  // The next start tries again, and says so again.
  EXPECT_EQ(RegisterWithSystemAgent(Setup()), -3);
  environment_.Set("VEXA_SYSTEMCTL_REFUSES", std::nullopt);
  EXPECT_EQ(RegisterWithSystemAgent(Setup()), 0);
  EXPECT_TRUE(fs::exists(Units() / "vexaback-agent-1.timer"));
}

TEST_F(LinuxAgentTest, TurningOffRemovesUnitsTheTaskListLost) {
  ASSERT_TRUE(SwitchSystemAgent(Setup(), true).succeeded);
  // Without the list, the units can be found only by what lies in the unit folder.
  fs::remove(Home() / ".config" / "vexaback" / "agent" / "tasks");
  // Task 7 was not in the list either, yet its line goes because the tag ends in a number. The
  // second tag ends in "x", so that line is not the agent's and stays.
  WriteFile(Crontab(), "0 8 * * * 'x' # vexaback-agent-task-7\n5 5 * * * mine # vexaback-agent-task-x\n");
  ASSERT_TRUE(SwitchSystemAgent(Setup(), false).succeeded);
  EXPECT_FALSE(fs::exists(Units()));
  EXPECT_EQ(ReadFile(Crontab()), "5 5 * * * mine # vexaback-agent-task-x\n");
  EXPECT_FALSE(fs::exists(Home() / ".config" / "vexaback"));
}

TEST(LinuxAgentReal, TimerShowsInTheUsersList) {
  if (std::getenv("VEXA_SYSTEMD_TESTS") == nullptr)
    GTEST_SKIP() << "set VEXA_SYSTEMD_TESTS=1 to schedule a real timer in this user's systemd instance";
  platform::ProcessResult result;
  if (platform::RunProcess({"systemctl", "--user", "show", "--property=Version"}, "", result).Failed() ||
      result.exitCode != 0)
    GTEST_SKIP() << "no systemd user instance answers here";
  vexa::test::TempDir temp;
  const AgentSetup setup{(temp / "vexaback").string(), (temp / "registry.reg").string(), VEXA_AGENT_LIBRARY};
  const auto on = SwitchSystemAgent(setup, true);
  ASSERT_TRUE(on.succeeded) << on.message;
  // "--all" lists inactive timers too, so the check after turning off shows that the timer is gone
  // and not merely stopped.
  ASSERT_EQ(platform::RunProcess({"systemctl", "--user", "list-timers", "--all"}, "", result), platform::kErrorSuccess);
  EXPECT_NE(result.output.find("vexaback-agent-"), std::string::npos) << result.output;
  const auto off = SwitchSystemAgent(setup, false);
  EXPECT_TRUE(off.succeeded) << off.message;
  ASSERT_EQ(platform::RunProcess({"systemctl", "--user", "list-timers", "--all"}, "", result), platform::kErrorSuccess);
  EXPECT_EQ(result.output.find("vexaback-agent-"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace vexa::scheduler
