/*
 * Takes the program from its start to its exit code: RunStartup locks and loads the settings,
 * installs the drive map, shows the options sheet and hands over to RunTheJobs, which locks the
 * job trees, opens the log, runs the jobs and stores the counter. The drive map has to be
 * installed before job paths are translated, since the translation calls are given no map.
 * LocateSettings decides where the settings, log and lock files lie, and the records of completed
 * jobs and mount runs follow it. Queries about the saved jobs go through LoadConfiguredJobs, which
 * needs no front end.
 */
#include "app/startup.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <vector>

#include "app/optionssheet.h"
#include "app/runnotice.h"
#include "app/settings.h"
#include "app/startmode.h"
#include "backup/runlog.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/runlock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "scheduler/systemagent.h"

namespace vexa::app {

using platform::kErrorSuccess;
using platform::Win32Error;

namespace {

void InstallDriveMapFrom(const SettingsStore& store, const StartupInput& input, FrontEnd& frontEnd) {
  std::vector<std::string> problems;
  platform::InstallDriveMap(platform::DriveMap::Build(platform::ConfiguredDriveLines(store.Profile()), input.mountTable,
                                                      input.homeDirectory, &problems));
  // A bad [Drives] line is shown and the start goes on; the map built is installed already.
  for (const auto& problem : problems) {
    frontEnd.ShowMessage("Drive map", platform::EscapeControlCharacters("[Drives] of " + store.Path() + ": " + problem));
  }
}

// A settings file that cannot be read or does not parse is never used in part nor
// overwritten with defaults: one that does not parse is kept aside as
// "<name>.damaged" (or "-2", ...), and nothing runs.
void RefuseSettingsFile(const std::string& path, Win32Error error, const std::string& problem,
                        FrontEnd& frontEnd) {
  std::string text = "The settings file " + platform::EscapeControlCharacters(path);
  // Only kErrorInvalidData speaks of the content. After another error the file may be intact, so
  // it is not moved.
  if (error != platform::kErrorInvalidData) {
    frontEnd.ShowMessage("Settings Error", text + " cannot be read (" + platform::DescribeError(error) +
                                               "). Nothing was run.");
    return;
  }
  text += " cannot be read as settings: " + problem + ". ";
  // Starts as kErrorFileExists so that the loop is entered. Each taken name leads to the next,
  // from ".damaged" over ".damaged-2" to ".damaged-99"; another error ends the loop at once. With
  // 99 names taken the last error remains and is reported below.
  Win32Error moved = platform::kErrorFileExists;
  std::string aside;
  for (int attempt = 1; attempt < 100 && moved == platform::kErrorFileExists; ++attempt) {
    aside = path + ".damaged" + (attempt == 1 ? "" : "-" + std::to_string(attempt));
    moved = platform::MoveFile(path, aside);
  }
  if (!moved.Failed()) {
    text += "It was kept as " + platform::EscapeControlCharacters(aside) + "; the next start begins with the defaults";
  } else {
    text += "It could not be kept aside (" + platform::DescribeError(moved) + ") and stays as it is";
  }
  frontEnd.ShowMessage("Settings Error", text + ". Nothing was run.");
}

// A failed write is shown but not returned, so it does not change the exit code.
void StoreCounter(const SettingsLocation& location, const std::string& counter, FrontEnd& frontEnd) {
  if (const Win32Error error = WriteCounter(location.settingsPath, counter); error.Failed()) {
    frontEnd.ShowMessage("Error", "The counter could not be written to " + location.settingsPath + ": " +
                                      platform::DescribeError(error));
  }
}

// A run that does not end with OK writes no counter: the file keeps what Start saved, and
// the next run is the one that follows. Only a forced full run must not be lost: the
// file then gets the value whose next start forces it again.
void KeepForcedFullRunDue(const SettingsLocation& location, const BackupSettings& settings, FrontEnd& frontEnd) {
  // A counter of 0 means this run was due to be full. Storing "1" lets the next start count down
  // to 0 again; storing 0 would make it wrap to MaxCounter and skip the full run.
  if (DecimalValue(settings.Counter) == 0) StoreCounter(location, "1", frontEnd);
}

// An attended run asks before it takes over another machine's stale lock record.
backup::TreeLockPolicy TreeLockPolicyFor(const BackupSettings& settings, const OptionsSheet& sheet,
                                         const StartupInput& input, FrontEnd& frontEnd) {
  backup::TreeLockPolicy policy;
  policy.machine = input.machine;
  policy.takeOver = input.takeOver || settings.TakeOverBackup != 0;
  if (!sheet.autostart) {
    // The callback holds frontEnd by reference; that is the caller's object and outlives both the
    // policy and the run. An unattended run gets no callback, as nobody is there to answer.
    policy.ask = [&frontEnd](const std::string& question) {
      return frontEnd.View()
                 .ShowMessageBox({question, "Backup in use", backup::MessageIcon::Warning,
                                  backup::MessageButtons::YesNo, backup::MessagePurpose::TakeOver})
                 .answer == backup::MessageAnswer::Yes;
    };
  }
  return policy;
}

std::string NotifierPath(const StartupInput& input) {
  return input.notifier.empty() ? scheduler::ProgramLibraryFile(input.programPath, kNotifierName) : input.notifier;
}

// Beside the settings file: "<program>.JOBS".
CompletionRecord CompletionRecordOf(const StartupInput& input) {
  // The location is worked out anew, so the record follows the settings file whether that lies
  // beside the program or in the configuration directory.
  return CompletionRecord(
      backup::PathWithExtension(LocateSettings(input.programPath, input.configDirectory).settingsPath, ".JOBS"));
}

// A failed notification goes to stderr only; the outcome of the backup does not depend on it.
void Notify(const Notice& notice, const std::string& logPath, const StartupInput& input) {
  if (const std::string failed = SendNotice(notice, logPath, NotifierPath(input)); !failed.empty())
    std::fprintf(stderr, "vexaback: no desktop notification: %s\n", platform::EscapeControlCharacters(failed).c_str());
}

// Notes which jobs completed; an unattended run then tells the desktop how it ended and
// which jobs have not completed for too long.
void AfterTheRun(const backup::RunOutcome& outcome, const std::vector<std::string>& jobs, const BackupSettings& settings,
                 bool unattended, const StartupInput& input) {
  const CompletionRecord record = CompletionRecordOf(input);
  const std::int64_t now = std::time(nullptr);
  // Noted for attended runs too, and before Overdue is asked below, so that this run's completions
  // count there. A run that ended with errors passes false.
  if (const std::string failed = record.Note(jobs, now, outcome.end == backup::RunEnd::Completed); !failed.empty())
    std::fprintf(stderr, "vexaback: the completed jobs cannot be noted: %s\n", failed.c_str());
  if (!unattended) return;
  if (const auto notice = RunNotice(outcome, settings.NotifyOnCompletion != 0)) Notify(*notice, outcome.logPath, input);
  if (const auto notice = record.Overdue(jobs, now, settings.OverdueDays)) Notify(*notice, outcome.logPath, input);
}

// "<program>.MOUNTS" beside the settings: "YYYY-MM-DD <mount point>" of each medium's
// last run started by its mounting.
std::string MountRunsPath(const SettingsLocation& location) {
  return backup::PathWithExtension(location.settingsPath, ".MOUNTS");
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Three ints of at most 11 characters, two hyphens and the terminator make 36, so 40 holds even
  // odd values. An ordinary date takes 10, which NoteRunOnto relies on.
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return text;
}

bool RanTodayOnto(const SettingsLocation& location, const std::string& mountPoint) {
  std::string text;
  // An unreadable or absent record counts as "not yet today", so in doubt the backup runs.
  if (platform::ReadWholeFile(MountRunsPath(location), text).Failed()) return false;
  // The newline put in front lets the first line match like the others, and the one at the end
  // makes the match cover the whole line: "/media/usb" does not match a line for "/media/usb2".
  return ("\n" + text).find("\n" + Today() + " " + mountPoint + "\n") != std::string::npos;
}

// Rewrites the record without the old line of this mount point and adds today's, so a medium does
// not gather a line per run.
void NoteRunOnto(const SettingsLocation& location, const std::string& mountPoint, FrontEnd& frontEnd) {
  std::string text, kept;
  (void)platform::ReadWholeFile(MountRunsPath(location), text);  // none yet: a new file
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    start = end;
    // The date and its blank take 11 characters, so substr(11) is the mount point with its
    // newline. Shorter lines hold no mount point and are dropped.
    if (line.size() > 11 && line.substr(11) != mountPoint + "\n") kept += line;
  }
  if (const auto error =
          platform::WriteFileAtomically(MountRunsPath(location), kept + Today() + " " + mountPoint + "\n");
      error.Failed())
    frontEnd.ShowMessage("Error", MountRunsPath(location) + ": " + platform::DescribeError(error));
}

// The jobs whose destination lies on the medium mounted at `mountPoint`.
std::vector<std::string> JobsOnto(const std::vector<std::string>& jobs, const std::string& mountPoint) {
  std::vector<std::string> onto;
  for (const auto& job : jobs) {
    // Jobs are translated one at a time because JobTreesOf leaves out those it cannot translate,
    // and its result could then no longer be matched to the texts by position.
    const auto trees = JobTreesOf({job});
    // The added slash keeps "/media/usb2/x" from counting as lying on "/media/usb". The mount
    // point is expected without a trailing slash.
    if (!trees.empty() && (trees[0].destination == mountPoint || trees[0].destination.starts_with(mountPoint + "/")))
      onto.push_back(job);
  }
  return onto;
}

// The order is fixed: select the jobs, lock their trees, open the log, run, note the result, store
// the counter. Each exit before the run returns kExitUserAborted.
int RunTheJobs(const OptionsSheet& sheet, const BackupSettings& settings, const std::vector<std::string>& problems,
               const SettingsLocation& location, const StartupInput& input, FrontEnd& frontEnd) {
  const auto jobs = input.mountPoint.empty() ? sheet.JobTexts() : JobsOnto(sheet.JobTexts(), input.mountPoint);
  if (!input.mountPoint.empty()) {
    if (jobs.empty()) {
      frontEnd.ShowMessage("Nothing run", "No saved job writes onto " + platform::EscapeControlCharacters(input.mountPoint) + ".");
      return kExitUserAborted;
    }
  }
  if (jobs.empty()) {
    if (sheet.autostart && !sheet.HasSavedJobs()) {
      frontEnd.ShowMessage("Nothing run", "No backup job is saved in " + location.settingsPath +
                                              ": an unattended start runs only saved jobs. Start VexaBack "
                                              "interactively to make and save them.");
    } else {
      frontEnd.ShowMessage("Nothing run", "No job was selected.");
      KeepForcedFullRunDue(location, settings, frontEnd);
    }
    return kExitUserAborted;
  }
  backup::BackupRun run(std::deque<std::string>(jobs.begin(), jobs.end()), MakeRunOptions(settings, sheet.autostart),
                        frontEnd.View(), input.jobBody);
  // The locks come before the log, so a run refused as busy does not open the log file.
  if (const std::string busy = run.Locks().Acquire(jobs, TreeLockPolicyFor(settings, sheet, input, frontEnd));
      !busy.empty()) {
    frontEnd.ShowMessage("Busy", busy);
    KeepForcedFullRunDue(location, settings, frontEnd);
    return kExitUserAborted;
  }
  if (run.OpenLog(location.logPath).Failed()) {
    frontEnd.ShowMessage("Open Error", run.OpenErrorText());
    KeepForcedFullRunDue(location, settings, frontEnd);
    return kExitUserAborted;
  }
  // These were already shown at startup; the log repeats them for a run nobody watched.
  for (const auto& problem : problems) run.AppendLog("Error : " + problem + "\r\n");
  // Notes made while locking had to wait until here, since the log was not open then.
  run.AppendLog(run.Locks().TakeNotes());
  const backup::RunResult result = frontEnd.ShowProgress(run);
  const backup::RunOutcome& outcome = run.Outcome();
  AfterTheRun(outcome, jobs, settings, sheet.autostart, input);
  // A run that did not get through (aborted, the medium pulled) is tried again at the next mounting.
  const bool ranThrough = outcome.end == backup::RunEnd::Completed || outcome.end == backup::RunEnd::CompletedWithErrors;
  // Stands before the check of `result`, so a run that got through is noted for the day even when
  // `result` is not Ok.
  if (!input.mountPoint.empty() && ranThrough) NoteRunOnto(location, input.mountPoint, frontEnd);
  if (result != backup::RunResult::Ok) {
    KeepForcedFullRunDue(location, settings, frontEnd);
    return kExitUserAborted;
  }
  // Stores the value this run was made with. After a full run that is 0, and the next start steps
  // below zero and back to MaxCounter: with MaxCounter 5 the starts go 0, 5, 4 and so on.
  StoreCounter(location, settings.Counter, frontEnd);
  // A log that could not be written whole counts as an error, even when the jobs themselves
  // completed.
  return outcome.end == backup::RunEnd::CompletedWithErrors || outcome.logWriteFailed ? kExitErrorsFound
                                                                                      : kExitCompleted;
}

}  // namespace

// A settings file beside the program decides for all three paths; otherwise all three go to the
// configuration directory under the program's base name. "/opt/v/prog" with "/home/u/.config/v"
// gives "/home/u/.config/v/prog.INI". The files are thus never split between the two places.
SettingsLocation LocateSettings(const std::string& programPath, const std::string& configDirectory) {
  const SettingsLocation beside{backup::PathWithExtension(programPath, ".INI"),
                                backup::PathWithExtension(programPath, ".LOG"),
                                backup::PathWithExtension(programPath, ".LCK")};
  platform::FileStatus status;
  if (!platform::QueryFileStatus(beside.settingsPath, status).Failed()) return beside;
  (void)platform::CreateDirectories(configDirectory, 0700);  // a failure shows when the files are written
  const auto slash = programPath.rfind('/');
  const std::string base = configDirectory + "/" + (slash == std::string::npos ? programPath : programPath.substr(slash + 1));
  return {backup::PathWithExtension(base, ".INI"), backup::PathWithExtension(base, ".LOG"),
          backup::PathWithExtension(base, ".LCK")};
}

namespace {

// The saved jobs and settings, the drive map of the settings installed; without a
// settings file there are no jobs.
std::vector<std::string> LoadConfiguredJobs(const StartupInput& input, BackupSettings& settings) {
  // Problems are dropped here because the callers have no front end to show them. No settings lock
  // is taken either: saving replaces the file in one step, so a reader meets the old or the new
  // one whole.
  SettingsStore store(LocateSettings(input.programPath, input.configDirectory).settingsPath);
  (void)store.Load();
  platform::InstallDriveMap(platform::DriveMap::Build(platform::ConfiguredDriveLines(store.Profile()), input.mountTable,
                                                      input.homeDirectory, nullptr));
  settings = BackupSettings::Defaults();
  std::vector<std::string> jobTexts;
  LoadSettings(store, settings, jobTexts, nullptr);
  return jobTexts;
}

}  // namespace

std::vector<JobTree> ConfiguredJobTrees(const StartupInput& input) {
  BackupSettings settings;
  return JobTreesOf(LoadConfiguredJobs(input, settings));
}

// A text that does not parse, or a job with a root that cannot be translated, is left out, so the
// result may be shorter than the input.
std::vector<JobTree> JobTreesOf(const std::vector<std::string>& jobTexts) {
  std::vector<JobTree> trees;
  for (const std::string& text : jobTexts) {
    const auto job = backup::ParseJobText(text);
    if (!job) continue;
    const backup::JobRootPaths roots = backup::RootPathsOf(*job);
    JobTree tree;
    if (!platform::ToPosixPath(roots.sourceRoot, tree.source).Failed() &&
        !platform::ToPosixPath(roots.destinationRoot, tree.destination).Failed())
      trees.push_back(std::move(tree));
  }
  return trees;
}

// A path that cannot be translated is returned unchanged.
std::string PosixPathOf(const std::string& path) {
  std::string posix;
  return !platform::ToPosixPath(path, posix).Failed() ? posix : path;
}

// Without directories the jobs' own trees are returned. Otherwise each directory gets the source
// it mirrors: for a job from "/home/u" to "/bak/u", "/bak/u/docs" is paired with "/home/u/docs".
// The first job that fits wins.
std::vector<JobTree> TreesToCheck(const std::vector<std::string>& directories, const std::vector<JobTree>& jobs) {
  if (directories.empty()) return jobs;
  // The source a tree below a job's destination mirrors; empty when it belongs to no job.
  const auto sourceOf = [&jobs](const std::string& tree) -> std::string {
    for (const JobTree& job : jobs) {
      const std::string& root = job.destination;
      if (tree == root) return job.source;
      // The character after the root must be a slash, or "/bak/u2" would pass as part of "/bak/u".
      // The substr below skips that slash.
      if (tree.size() > root.size() && tree.compare(0, root.size(), root) == 0 && tree[root.size()] == '/')
        return platform::JoinPosixPath(job.source, tree.substr(root.size() + 1));
    }
    return {};
  };
  std::vector<JobTree> trees;
  for (const std::string& directory : directories) {
    // Trailing slashes are cut so that "/bak/u/" still equals the root "/bak/u"; a lone "/" stays.
    std::string tree = PosixPathOf(directory);
    while (tree.size() > 1 && tree.back() == '/') tree.pop_back();
    trees.push_back({sourceOf(tree), tree});
  }
  return trees;
}

scheduler::AgentSetup AgentSetupFor(const StartupInput& input) {
  return {input.programPath, input.configDirectory + "/registry.reg",
          input.agentLibrary.empty() ? scheduler::AgentLibraryPath(input.programPath) : input.agentLibrary};
}

scheduler::DesktopUnits DesktopUnitsFor(const StartupInput& input) {
  // The parent of the configuration directory, so "/home/u/.config/v" gives "/home/u/.config". A
  // trailing slash on configDirectory would yield the directory itself and put the units in the
  // wrong place.
  const std::string configHome = input.configDirectory.substr(0, input.configDirectory.rfind('/'));
  scheduler::DesktopUnits units{input.programPath,
                                configHome + "/systemd/user",
                                configHome + "/autostart/vexaback-check-overdue.desktop",
                                {},
                                NotifierPath(input),
                                configHome + "/autostart/vexaback-mount-watcher.desktop"};
  BackupSettings settings;
  // LoadConfiguredJobs runs before the first pass and installs the drive map that GetDriveType and
  // ToPosixPath need in the loop.
  for (const auto& text : LoadConfiguredJobs(input, settings)) {
    const auto job = backup::ParseJobText(text);
    if (!job) continue;
    const std::string root = std::string(1, job->destinationLetter) + ":\\";
    std::string mountPoint;
    if (platform::GetDriveType(root) != platform::DriveType::Removable ||
        platform::ToPosixPath(root, mountPoint).Failed())
      continue;
    while (mountPoint.size() > 1 && mountPoint.back() == '/') mountPoint.pop_back();
    // Several jobs may write to one medium; its mount point is listed once.
    if (std::find(units.mountPoints.begin(), units.mountPoints.end(), mountPoint) == units.mountPoints.end())
      units.mountPoints.push_back(mountPoint);
  }
  return units;
}

// Overdue jobs are printed and sent to the desktop but do not show in the exit code, which is
// kExitCompleted either way.
int CheckOverdueJobs(const StartupInput& input) {
  BackupSettings settings;
  const std::vector<std::string> jobTexts = LoadConfiguredJobs(input, settings);
  const auto notice = CompletionRecordOf(input).Overdue(jobTexts, std::time(nullptr), settings.OverdueDays);
  if (!notice) return kExitCompleted;
  std::printf("%s:\n%s\n", notice->summary.c_str(), notice->body.c_str());
  Notify(*notice, LocateSettings(input.programPath, input.configDirectory).logPath, input);
  return kExitCompleted;
}

int RunStartup(const StartupInput& input, FrontEnd& frontEnd) {
  // Nothing to do on this system for the backup privilege.
  const SettingsLocation location = LocateSettings(input.programPath, input.configDirectory);
  // Declared at function level so that it lives until RunStartup returns, through the options
  // sheet and the run.
  platform::RunLock settingsLock;
  std::string holder;
  if (settingsLock.Acquire(location.lockPath, false, holder) == platform::kErrorSharingViolation) {
    frontEnd.ShowMessage("Busy", "The settings file " + location.settingsPath + " is in use by another run (" + holder +
                                     "); nothing was done.");
    return kExitUserAborted;
  }
  // A negative value is a failure. It is shown and the start goes on, since backing up does not
  // need the registration.
  if (const int registered = scheduler::RegisterWithSystemAgent(AgentSetupFor(input)); registered < 0) {
    frontEnd.ShowMessage(scheduler::kSystemAgentErrorCaption, scheduler::SystemAgentErrorText(registered));
  }

  SettingsStore store(location.settingsPath);
  std::string problem;
  if (const Win32Error error = store.Load(&problem); error.Failed()) {
    RefuseSettingsFile(location.settingsPath, error, problem, frontEnd);
    return kExitUserAborted;
  }
  InstallDriveMapFrom(store, input, frontEnd);
  BackupSettings settings = BackupSettings::Defaults();
  std::vector<std::string> jobTexts;
  std::vector<std::string> problems;
  // The counter advances in `settings` only, not in the file, so the return for a medium already
  // served today uses up no step.
  LoadSettings(store, settings, jobTexts, &problems);
  for (const auto& problem : problems) frontEnd.ShowMessage("Settings", problem);

  // Needs the loaded settings, so it cannot come earlier. The record file is read last, only for a
  // start by mounting with the option on. The day's backup exists, hence kExitCompleted.
  if (!input.mountPoint.empty() && settings.MountRunOncePerDay != 0 && RanTodayOnto(location, input.mountPoint)) {
    frontEnd.ShowMessage("Nothing run", "A backup onto " + platform::EscapeControlCharacters(input.mountPoint) +
                                            " already ran today (MountRunOncePerDay).");
    return kExitCompleted;
  }
  OptionsSheet sheet(settings, location.settingsPath, std::move(jobTexts), ClassifyCommandLine(input.commandLine));
  // False means that no run is wanted. Otherwise the jobs are taken from the sheet, as jobTexts
  // was moved into it.
  if (!frontEnd.ShowOptionsSheet(sheet)) return kExitUserAborted;
  return RunTheJobs(sheet, settings, problems, location, input, frontEnd);
}

}  // namespace vexa::app
