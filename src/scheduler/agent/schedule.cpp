/*
 * Puts tasks on the user's systemd timers or, when systemd does not answer, into the user's
 * crontab, and takes them off again. Schedule picks the way and notes it in the task; Unschedule
 * goes by that note, so the task must be stored after scheduling. A crontab line starts the
 * program's catch-up rather than the task itself: CatchUp compares the latest due time with the
 * time in the task's served file and runs the command when the due time is later.
 * UnscheduleEverything needs no task records and works from unit names and crontab marks.
 */
#include "agent/schedule.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "platform/childprocess.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/process.h"
#include "platform/runlock.h"
#include "platform/text.h"
#include "scheduler/unittext.h"

namespace vexa::agent {
namespace {

using platform::kErrorSuccess;
using scheduler::SystemAgentTask;
using scheduler::SystemdQuoted;
using scheduler::SystemTime;

// UnscheduleEverything finds units by this prefix; after a change it would no longer find those
// already installed.
constexpr std::string_view kUnitPrefix = "vexaback-agent-";
// Ends each crontab line the agent writes, followed by the task's number. The blank and "#" make
// it a comment to the shell, so it does not reach the command, and DropCrontabLines knows the
// agent's lines by it.
constexpr std::string_view kCrontabMark = " # vexaback-agent-task-";
// Scheduled runs have no display: they are console runs.
constexpr std::string_view kWithoutDisplay = "UnsetEnvironment=DISPLAY WAYLAND_DISPLAY\n";

void Say(const std::string& text) { std::fprintf(stderr, "vexaback agent: %s\n", text.c_str()); }

bool HasControl(std::string_view text) {
  // The cast matters where char is signed: the bytes of UTF-8 letters would be negative and count
  // as below 0x20.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool IsAny(std::uint16_t field) { return field == SystemTime::kAnyTime; }
// A time whose month is 0 is no time at all.
bool IsSet(const SystemTime& time) { return time.month != 0; }

// The configuration folder a scheduled run must see to find the settings of an interactive one.
std::string ConfigHomeSetting() {
  // A relative value is treated as unset. FindAgentPaths, the service unit and the crontab lines
  // all ask here, so a scheduled run looks in the same folder as the agent.
  const std::string value = platform::GetEnvironmentVariable("XDG_CONFIG_HOME");
  return value.starts_with('/') ? value : "";
}

// A word for the shell cron hands the line to: single quotes, and cron's '%' escaped.
std::string ShellQuoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else if (c == '%') {
      // cron turns a bare '%' into a line end and feeds what follows to the command as input,
      // whatever the shell's quotes say.
      out += "\\%";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// `width` pads with zeros: minute 5 is "05" for systemd with width 2 and "5" for cron with width
// 1. Both read "*" as any value.
std::string Field(std::uint16_t value, int width) {
  if (IsAny(value)) return "*";
  char text[16];
  std::snprintf(text, sizeof text, "%0*u", width, static_cast<unsigned>(value));
  return text;
}

// "Mon *-*-* 08:00:00" for systemd's OnCalendar.
std::string CalendarOf(const SystemTime& time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string text;
  // A weekday of 7 or more is left out, which also keeps the index inside the table.
  if (!IsAny(time.dayOfWeek) && time.dayOfWeek < 7) text = std::string(kDays[time.dayOfWeek]) + " ";
  return text + Field(time.year, 4) + "-" + Field(time.month, 2) + "-" + Field(time.day, 2) + " " +
         Field(time.hour, 2) + ":" + Field(time.minute, 2) + ":" + Field(time.second, 2);
}

// A task has up to two times; the unset ones are dropped here, so callers need to test only for an
// empty result.
std::vector<SystemTime> TimesOf(const SystemAgentTask& task) {
  std::vector<SystemTime> times;
  for (const auto& time : {task.FirstTime(), task.SecondTime()}) {
    if (IsSet(time)) times.push_back(time);
  }
  return times;
}

// True only when the command started and ended with 0. Both kinds of failure are told on stderr
// here, so callers need not report them again. `command` is for those messages; the arguments
// themselves are passed on as separate words.
bool Run(const std::vector<std::string>& argv, std::string_view input, platform::ProcessResult& result) {
  std::string command;
  for (const auto& word : argv) command += (command.empty() ? "" : " ") + word;
  if (const auto error = platform::RunProcess(argv, input, result); error.Failed()) {
    Say(command + ": " + platform::DescribeError(error));
    return false;
  }
  if (result.exitCode != 0) {
    Say(command + " ended with " + std::to_string(result.exitCode) + ": " + std::string(platform::Trim(result.errors)));
    return false;
  }
  return true;
}

bool SystemdAnswers() {
  platform::ProcessResult result;
  // Asks without Run, because no answer is an expected outcome that leads to cron and is not worth
  // a message.
  return !platform::RunProcess({"systemctl", "--user", "show", "--property=Version"}, "", result).Failed() &&
         result.exitCode == 0;
}

// The user's crontab: empty when there is none, or no crontab command at all
// (`available` false). False when it cannot be read.
bool ReadCrontab(std::string& crontab, bool& present, bool& available) {
  platform::ProcessResult result;
  crontab.clear();
  present = false;
  available = true;
  const auto error = platform::RunProcess({"crontab", "-l"}, "", result);
  if (error == platform::kErrorFileNotFound) {
    // Having no crontab command is a success with nothing in it: DropCrontabLines then has nothing
    // to drop, while ScheduleCron looks at `available` and gives up.
    available = false;
    return true;
  }
  if (error.Failed()) {
    Say("crontab -l: " + platform::DescribeError(error));
    return false;
  }
  if (result.exitCode != 0) {
    // crontab also fails when the user simply has no table yet; only the text of its message tells
    // this from a real failure.
    if (result.errors.find("no crontab") != std::string::npos) return true;
    Say("crontab -l ended with " + std::to_string(result.exitCode) + ": " + std::string(platform::Trim(result.errors)));
    return false;
  }
  crontab = result.output;
  present = true;
  return true;
}

bool WriteCrontab(const std::string& crontab, bool present) {
  platform::ProcessResult result;
  // A table with nothing but blanks left is removed rather than installed empty, and if there was
  // none, nothing is run.
  if (crontab.find_first_not_of(" \t\r\n") == std::string::npos) return !present || Run({"crontab", "-r"}, "", result);
  return Run({"crontab", "-"}, crontab, result);
}

// Drops the lines that carry the mark of task `id` (of any task when id is 0).
bool DropCrontabLines(std::uint32_t id) {
  // Works on the whole table: reads it, copies the lines to keep byte for byte, and writes it back
  // only if a line was dropped. A failed read returns before anything is written.
  std::string crontab;
  bool present = false, available = false;
  if (!ReadCrontab(crontab, present, available)) return false;
  std::string kept;
  bool dropped = false;
  std::size_t start = 0;
  while (start < crontab.size()) {
    auto end = crontab.find('\n', start);
    // `end` lies behind the line end, so kept lines keep theirs; a last line without one runs to
    // the end of the text.
    end = end == std::string::npos ? crontab.size() : end + 1;
    const std::string_view line = std::string_view(crontab).substr(start, end - start);
    start = end;
    std::string_view body = line;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    // The mark must be the last thing on the line, so the search is from the back and only digits
    // may follow it.
    const auto mark = body.rfind(kCrontabMark);
    bool ours = false;
    if (mark != std::string_view::npos) {
      const auto number = body.substr(mark + kCrontabMark.size());
      // The whole number is compared, so dropping task 1 leaves the lines of task 12. An id of 0
      // can stand for any task because new tasks are numbered from 1.
      ours = !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
             (id == 0 || number == std::to_string(id));
    }
    if (ours) {
      dropped = true;
    } else {
      kept += line;
    }
  }
  return !dropped || WriteCrontab(kept, present);
}

// Removes the unit files of one unit name (without extension) and systemd's link to the timer.
void DeleteUnitFiles(const AgentPaths& paths, const std::string& name) {
  // Results are ignored, so this also cleans up when only some of the files exist. The link is
  // deleted by hand because systemd may not be there to disable the timer.
  for (const std::string& file : {paths.unitDirectory + "/" + name + ".timer", paths.unitDirectory + "/" + name + ".service",
                                  paths.unitDirectory + "/timers.target.wants/" + name + ".timer"})
    (void)platform::DeleteFile(file);
}

// The folders a unit file needed go again when nothing else is in them.
void RemoveEmptyUnitFolders(const AgentPaths& paths) {
  (void)platform::RemoveDirectory(paths.unitDirectory + "/timers.target.wants");
  (void)platform::RemoveDirectory(paths.unitDirectory);
  (void)platform::RemoveDirectory(paths.unitDirectory.substr(0, paths.unitDirectory.rfind('/')));
}

// When task `id` last ran or was scheduled: "<seconds since 1970>" in the agent's folder.
std::string ServedFile(const AgentPaths& paths, std::uint32_t id) {
  return paths.agentDirectory + "/served-" + std::to_string(id);
}

bool ReadServed(const std::string& file, std::int64_t& served) {
  std::string text;
  if (platform::ReadWholeFile(file, text).Failed()) return false;
  const auto trimmed = platform::Trim(text);
  // An empty file or one that does not begin with a number counts as unreadable, and CatchUp then
  // treats the mark as lost.
  return std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), served).ec == std::errc();
}

bool WriteServed(const std::string& file, std::int64_t served) {
  const auto error = platform::WriteFileAtomically(file, std::to_string(served) + "\n");
  if (error.Failed()) Say(file + ": " + platform::DescribeError(error));
  return !error.Failed();
}

bool Matches(std::uint16_t field, int value) { return IsAny(field) || field == value; }

// The latest minute at or before `now` at which one of the task's times falls (local
// time, as cron reads it), looking back at most kCatchUpWindowDays; 0 when none.
constexpr int kCatchUpWindowDays = 32;
std::int64_t LatestDueTime(const SystemAgentTask& task, std::int64_t now) {
  const auto times = TimesOf(task);
  // Steps back minute by minute from the start of the current one, so the first match is the
  // latest. At 09:10 a daily 08:00 task is found after 70 steps. The window bounds the search to
  // 32 * 1440 = 46080 minutes for each task.
  for (std::int64_t minute = now - now % 60; minute > now - kCatchUpWindowDays * 86400; minute -= 60) {
    const std::time_t at = static_cast<std::time_t>(minute);
    std::tm local{};
    // Each minute is converted on its own, so changes to and from summer time inside the window
    // are followed.
    if (localtime_r(&at, &local) == nullptr) return 0;
    for (const auto& time : times) {
      // All fields must match at once. Seconds are not compared: CrontabLines refuses a time that
      // asks for a second other than 0.
      if (Matches(time.year, local.tm_year + 1900) && Matches(time.month, local.tm_mon + 1) &&
          Matches(time.day, local.tm_mday) && Matches(time.dayOfWeek, local.tm_wday) &&
          Matches(time.hour, local.tm_hour) && Matches(time.minute, local.tm_min))
        return minute;
    }
  }
  return 0;
}

int ScheduleTimer(const AgentPaths& paths, SystemAgentTask& task, const std::vector<std::string>& words) {
  // The service and the timer share this name, which is how systemd knows what the timer starts.
  const std::string name = UnitName(task.Number(kTaskIdOffset));
  (void)platform::CreateDirectories(paths.unitDirectory, 0700);  // a failure shows when the units are written
  const std::string service = paths.unitDirectory + "/" + name + ".service";
  const std::string timer = paths.unitDirectory + "/" + name + ".timer";
  // The service is written before the timer that starts it. If either cannot be written, both are
  // deleted, so no half of a pair stays behind.
  for (const auto& [file, text] : {std::pair{service, ServiceUnit(task, words)}, std::pair{timer, TimerUnit(task)}}) {
    if (const auto error = platform::WriteFileAtomically(file, text); error.Failed()) {
      Say(file + ": " + platform::DescribeError(error));
      DeleteUnitFiles(paths, name);
      return kFileFailed;
    }
  }
  platform::ProcessResult result;
  // systemd has to reload before it knows the new files. `--now` starts the timer at once instead
  // of at the next start of the user's systemd.
  if (!Run({"systemctl", "--user", "daemon-reload"}, "", result) ||
      !Run({"systemctl", "--user", "enable", "--now", name + ".timer"}, "", result)) {
    // Undone in this order so that the second reload sees the files gone and systemd forgets the
    // units.
    DeleteUnitFiles(paths, name);
    (void)Run({"systemctl", "--user", "daemon-reload"}, "", result);
    RemoveEmptyUnitFolders(paths);
    return kSchedulerFailed;
  }
  // Set only after success and in the caller's task, which AddAt then stores; Unschedule has no
  // other way to know where to look.
  task.SetNumber(kMechanismOffset, static_cast<std::uint32_t>(Mechanism::SystemdTimer));
  return 0;
}

int ScheduleCron(const AgentPaths& paths, SystemAgentTask& task, const std::vector<std::string>& words) {
  std::string lines;
  // The lines are built before the crontab is read, so a task cron cannot hold leaves the table
  // untouched.
  if (!CrontabLines(task, words, task.Number(kTaskIdOffset), lines)) {
    Say("cron cannot start \"" + task.CommandLine() + "\" at the task's times");
    return kBadTask;
  }
  std::string crontab;
  bool present = false, available = false;
  if (!ReadCrontab(crontab, present, available)) return kSchedulerFailed;
  if (!available) {
    Say("neither a systemd user instance nor crontab is there to start tasks");
    return kNoScheduler;
  }
  // Without a line end on the last existing line, the first new one would be joined to it and
  // spoil both.
  if (!crontab.empty() && crontab.back() != '\n') crontab += '\n';
  if (!WriteCrontab(crontab + lines, present)) return kSchedulerFailed;
  // Times before now are not missed: they were before the task existed.
  (void)WriteServed(ServedFile(paths, task.Number(kTaskIdOffset)), static_cast<std::int64_t>(std::time(nullptr)));
  task.SetNumber(kMechanismOffset, static_cast<std::uint32_t>(Mechanism::Crontab));
  return 0;
}

}  // namespace

// Fills in names only and creates nothing. Without an absolute configuration or home folder it
// returns false and leaves `paths` as they were. With XDG_CONFIG_HOME set to /data/conf, the task
// file is /data/conf/vexaback/agent/tasks and the units go to /data/conf/systemd/user.
bool FindAgentPaths(AgentPaths& paths) {
  std::string configHome = ConfigHomeSetting();
  if (configHome.empty()) {
    const std::string home = platform::HomeDirectory();
    if (!home.starts_with('/')) return false;
    configHome = home + "/.config";
  }
  paths.agentDirectory = configHome + "/vexaback/agent";
  paths.consentFile = paths.agentDirectory + "/enabled";
  paths.taskFile = paths.agentDirectory + "/tasks";
  paths.unitDirectory = configHome + "/systemd/user";
  return true;
}

// Splits at blanks and tabs outside double quotes. Quotes are dropped and may begin inside a word:
// a"b c"d is the single word ab cd. A backslash has no special meaning, and an unclosed quote runs
// to the end. False means there is no program to start.
bool SplitCommandLine(std::string_view commandLine, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : commandLine) {
    if (c == '"') {
      quoted = !quoted;
      // Set by the quote itself, so that "" gives an empty word instead of nothing.
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(std::move(word));
      // A string that was moved from has no certain content, so it is cleared before the next
      // word.
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return !words.empty() && !words.front().empty();
}

std::string UnitName(std::uint32_t id) { return std::string(kUnitPrefix) + std::to_string(id); }

std::string ServiceUnit(const SystemAgentTask& task, const std::vector<std::string>& words) {
  std::string description;
  for (char c : task.FriendlyName()) {
    // A single '%' in a name would be replaced by systemd, so it is doubled: "50% done" is written
    // "50%% done".
    if (c == '%') description += '%';  // systemd's specifiers begin with '%'
    // A line end in the name would end the description and let the rest be read as another
    // setting; control characters become blanks.
    description += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  std::string text = "# Made by the VexaBack scheduling agent; `vexaback --disable-agent` removes it.\n[Unit]\nDescription=" +
                     description + "\n\n[Service]\nType=oneshot\n" + std::string(kWithoutDisplay);
  if (const std::string configHome = ConfigHomeSetting(); !configHome.empty())
    text += "Environment=" + SystemdQuoted("XDG_CONFIG_HOME=" + configHome) + "\n";
  text += "ExecStart=";
  // Each word is quoted on its own, so systemd passes on the same words that SplitCommandLine
  // found.
  for (std::size_t i = 0; i < words.size(); ++i) text += (i ? " " : "") + SystemdQuoted(words[i]);
  return text + "\n";
}

std::string TimerUnit(const SystemAgentTask& task) {
  std::string text = "# Made by the VexaBack scheduling agent; `vexaback --disable-agent` removes it.\n[Unit]\nDescription=Starts " +
                     UnitName(task.Number(kTaskIdOffset)) + ".service\n\n[Timer]\n";
  // With two OnCalendar lines the timer fires at either time.
  for (const auto& time : TimesOf(task)) text += "OnCalendar=" + CalendarOf(time) + "\n";
  // A time missed while the machine was off or asleep is caught up once at the next start.
  return text + "Persistent=true\n\n[Install]\nWantedBy=timers.target\n";
}

bool CrontabLines(const SystemAgentTask& task, const std::vector<std::string>& words, std::uint32_t id,
                  std::string& lines) {
  // Only the program, `words.front()`, goes into the line; the other words are read from the task
  // record when CatchUp runs. `words` must not be empty, which SplitCommandLine ensures for
  // Schedule. On false, `lines` may hold part of the text and must not be used.
  lines.clear();
  // cron runs the program's catch-up, which starts the task once when one of its times
  // is due: at the times themselves, at the machine's start and every quarter of an hour,
  // so that times missed while the machine was off or asleep are caught up.
  std::string command;
  if (const std::string configHome = ConfigHomeSetting(); !configHome.empty())
    command = "XDG_CONFIG_HOME=" + ShellQuoted(configHome) + " ";
  for (const auto& word : {words.front(), std::string(kCatchUpOption)}) {
    if (HasControl(word)) return false;  // a crontab line cannot hold it
    command += (word == words.front() ? "" : " ") + ShellQuoted(word);
  }
  // Tested again because the configuration folder's name has been added and may hold a control
  // character of its own.
  if (HasControl(command)) return false;
  const std::string mark = " " + command + std::string(kCrontabMark) + std::to_string(id) + "\n";
  for (const auto& time : TimesOf(task)) {
    // cron knows no years and no seconds.
    if (!IsAny(time.year) || (time.second != 0 && !IsAny(time.second))) return false;
    const std::string dayOfWeek = IsAny(time.dayOfWeek) ? "*" : std::to_string(time.dayOfWeek);
    // For 08:30 every day and task 7 this gives "30 8 * * *", the command and the mark ending in
    // 7. When both day and weekday are set, cron starts the line if either matches; LatestDueTime
    // asks for both, so the task itself does not run on the extra days.
    lines += Field(time.minute, 1) + " " + Field(time.hour, 1) + " " + Field(time.day, 1) + " " +
             Field(time.month, 1) + " " + dayOfWeek + mark;
  }
  // Tested before the two general lines are added, or a task without a time would seem to have
  // one.
  if (lines.empty()) return false;
  lines += "@reboot" + mark + "*/15 * * * *" + mark;
  return true;
}

// The choice between systemd and cron is made anew at each call, so tasks of one user can be
// spread over both.
int Schedule(const AgentPaths& paths, SystemAgentTask& task) {
  std::vector<std::string> words;
  if (!SplitCommandLine(task.CommandLine(), words) || TimesOf(task).empty()) {
    Say("a task without a command line or a time cannot be scheduled");
    return kBadTask;
  }
  return SystemdAnswers() ? ScheduleTimer(paths, task, words) : ScheduleCron(paths, task, words);
}

int Unschedule(const AgentPaths& paths, const SystemAgentTask& task) {
  const std::uint32_t id = task.Number(kTaskIdOffset);
  // Goes by how the task was scheduled, not by what answers now: a task put into the crontab is
  // taken out there even if systemd has since become available.
  switch (static_cast<Mechanism>(task.Number(kMechanismOffset))) {
    case Mechanism::SystemdTimer: {
      platform::ProcessResult result;
      bool stopped = true;
      // Disabled while its files still exist, since systemctl needs the unit to act on it. When
      // systemd does not answer, deleting the files is enough for success.
      if (SystemdAnswers()) stopped = Run({"systemctl", "--user", "disable", "--now", UnitName(id) + ".timer"}, "", result);
      DeleteUnitFiles(paths, UnitName(id));
      // Reloaded after the files are gone, so that systemd drops the unit from memory.
      if (SystemdAnswers()) (void)Run({"systemctl", "--user", "daemon-reload"}, "", result);
      RemoveEmptyUnitFolders(paths);
      return stopped ? 0 : kSchedulerFailed;
    }
    case Mechanism::Crontab:
      (void)platform::DeleteFile(ServedFile(paths, id));
      return DropCrontabLines(id) ? 0 : kSchedulerFailed;
    case Mechanism::None: return 0;
  }
  // Reached when the record holds a number that is none of the known mechanisms; there is nothing
  // to undo then.
  return 0;
}

// Carries on after a failure so that as much as possible is removed, and returns the failure at
// the end. TurnOff calls it after unscheduling the tasks it could read, and keeps the task file if
// this fails.
int UnscheduleEverything(const AgentPaths& paths) {
  int result = 0;
  // Unit files the task list may have lost track of.
  std::vector<std::string> units;
  // The names are gathered first and the files deleted afterwards, so the folder does not change
  // while it is being listed.
  platform::FileFinder finder;
  platform::FindData data;
  for (auto error = finder.First(paths.unitDirectory + "/" + std::string(kUnitPrefix) + "*", data); !error.Failed();
       error = finder.Next(data)) {
    const auto dot = data.name.rfind('.');
    // A timer and its service differ only in the ending, so each unit is taken once:
    // vexaback-agent-3.timer and vexaback-agent-3.service give one name. Other endings are left
    // alone.
    if (dot != std::string::npos && (data.name.substr(dot) == ".timer" || data.name.substr(dot) == ".service") &&
        std::find(units.begin(), units.end(), data.name.substr(0, dot)) == units.end())
      units.push_back(data.name.substr(0, dot));
  }
  if (!units.empty()) {
    const bool systemd = SystemdAnswers();
    platform::ProcessResult run;
    for (const auto& unit : units) {
      if (systemd && !Run({"systemctl", "--user", "disable", "--now", unit + ".timer"}, "", run)) result = kSchedulerFailed;
      DeleteUnitFiles(paths, unit);
    }
    if (systemd) (void)Run({"systemctl", "--user", "daemon-reload"}, "", run);
    RemoveEmptyUnitFolders(paths);
  }
  // Done even when no unit was found, as tasks may have been scheduled through cron only.
  if (!DropCrontabLines(0)) result = kSchedulerFailed;
  // The catch-up's marks and lock.
  std::vector<std::string> files = {paths.agentDirectory + "/catch-up.lock"};
  // Found by pattern rather than by task number, so that marks of tasks no longer in the list go
  // too.
  for (auto error = finder.First(paths.agentDirectory + "/served-*", data); !error.Failed(); error = finder.Next(data))
    files.push_back(paths.agentDirectory + "/" + data.name);
  for (const auto& file : files) (void)platform::DeleteFile(file);
  return result;
}

// Runs each due crontab task once, however many of its times were missed. Off from yesterday's
// 08:00 run until 09:10 today, the machine finds 08:00 due and later than the mark, starts the
// task and marks 09:10; at 09:15 the due time is older than the mark and nothing happens.
int CatchUp(const AgentPaths& paths, const std::vector<SystemAgentTask>& tasks, std::int64_t now) {
  // A second catch-up started at the same minute (a task's time and the quarter hour)
  // leaves the work to the first.
  platform::RunLock lock;
  std::string holder;
  if (lock.Acquire(paths.agentDirectory + "/catch-up.lock", false, holder).Failed()) return 0;
  int result = 0;
  for (const auto& task : tasks) {
    // systemd catches up its own timers; running those tasks here as well would start them twice.
    if (static_cast<Mechanism>(task.Number(kMechanismOffset)) != Mechanism::Crontab) continue;
    const std::string served = ServedFile(paths, task.Number(kTaskIdOffset));
    std::int64_t last = 0;
    // At 08:00:30 this gives 07:59:30, so a time of 08:00 still runs, while one of 07:59 or
    // earlier does not.
    if (!ReadServed(served, last)) last = now - 60;  // lost: only a time of this minute is due
    const std::int64_t due = LatestDueTime(task, now);
    std::vector<std::string> words;
    // A due time equal to the mark has been served already, so the comparison includes it.
    if (due == 0 || due <= last || !SplitCommandLine(task.CommandLine(), words)) continue;
    // Marked with `now` and before the start, so a task that runs for long or fails is not started
    // again for the same time.
    if (!WriteServed(served, now)) {  // a task that cannot be marked would run at every tick
      result = kFileFailed;
      continue;
    }
    platform::ProcessResult run;
    // The tasks run one after the other, each waited for while the lock is held.
    const auto error = platform::RunProcess(words, "", run);
    std::fputs(run.output.c_str(), stdout);
    std::fputs(run.errors.c_str(), stderr);
    // A program that cannot be started is reported but does not change the result, and the
    // remaining tasks still get their turn.
    if (error.Failed()) Say(words.front() + ": " + platform::DescribeError(error));
  }
  return result;
}

}  // namespace vexa::agent
