#include "app/startup.h"

#include <deque>
#include <vector>

#include "app/optionssheet.h"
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
  if (error != platform::kErrorInvalidData) {
    frontEnd.ShowMessage("Settings Error", text + " cannot be read (" + platform::DescribeError(error) +
                                               "). Nothing was run.");
    return;
  }
  text += " cannot be read as settings: " + problem + ". ";
  Win32Error moved = platform::kErrorFileExists;
  std::string aside;
  for (int attempt = 1; attempt < 100 && moved == platform::kErrorFileExists; ++attempt) {
    aside = path + ".damaged" + (attempt == 1 ? "" : "-" + std::to_string(attempt));
    moved = platform::MoveFile(path, aside);
  }
  if (moved == kErrorSuccess) {
    text += "It was kept as " + platform::EscapeControlCharacters(aside) + "; the next start begins with the defaults";
  } else {
    text += "It could not be kept aside (" + platform::DescribeError(moved) + ") and stays as it is";
  }
  frontEnd.ShowMessage("Settings Error", text + ". Nothing was run.");
}

void StoreCounter(const SettingsLocation& location, const std::string& counter, FrontEnd& frontEnd) {
  if (const Win32Error error = WriteCounter(location.settingsPath, counter); error != kErrorSuccess) {
    frontEnd.ShowMessage("Error", "The counter could not be written to " + location.settingsPath + ": " +
                                      platform::DescribeError(error));
  }
}

// A run that does not end with OK writes no counter: the file keeps what Start saved, and
// the next run is the one that follows. Only a forced full run must not be lost: the
// file then gets the value whose next start forces it again.
void KeepForcedFullRunDue(const SettingsLocation& location, const BackupSettings& settings, FrontEnd& frontEnd) {
  if (DecimalValue(settings.Counter) == 0) StoreCounter(location, "1", frontEnd);
}

// An attended run asks before it takes over another machine's stale lock record.
backup::TreeLockPolicy TreeLockPolicyFor(const BackupSettings& settings, const OptionsSheet& sheet,
                                         const StartupInput& input, FrontEnd& frontEnd) {
  backup::TreeLockPolicy policy;
  policy.machine = input.machine;
  policy.takeOver = input.takeOver || settings.TakeOverBackup != 0;
  if (!sheet.autostart) {
    policy.ask = [&frontEnd](const std::string& question) {
      return frontEnd.View()
                 .ShowMessageBox({question, "Backup in use", backup::MessageIcon::Warning,
                                  backup::MessageButtons::YesNo, backup::MessagePurpose::TakeOver})
                 .answer == backup::MessageAnswer::Yes;
    };
  }
  return policy;
}

int RunTheJobs(const OptionsSheet& sheet, const BackupSettings& settings, const std::vector<std::string>& problems,
               const SettingsLocation& location, const StartupInput& input, FrontEnd& frontEnd) {
  const auto& jobs = sheet.JobTexts();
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
  if (const std::string busy = run.Locks().Acquire(jobs, TreeLockPolicyFor(settings, sheet, input, frontEnd));
      !busy.empty()) {
    frontEnd.ShowMessage("Busy", busy);
    KeepForcedFullRunDue(location, settings, frontEnd);
    return kExitUserAborted;
  }
  if (run.OpenLog(location.logPath) != kErrorSuccess) {
    frontEnd.ShowMessage("Open Error", run.OpenErrorText());
    KeepForcedFullRunDue(location, settings, frontEnd);
    return kExitUserAborted;
  }
  for (const auto& problem : problems) run.AppendLog("Error : " + problem + "\r\n");
  run.AppendLog(run.Locks().TakeNotes());
  if (frontEnd.ShowProgress(run) != backup::RunResult::Ok) {
    KeepForcedFullRunDue(location, settings, frontEnd);
    return kExitUserAborted;
  }
  StoreCounter(location, settings.Counter, frontEnd);
  const backup::RunOutcome& outcome = run.Outcome();
  return outcome.end == backup::RunEnd::CompletedWithErrors || outcome.logWriteFailed ? kExitErrorsFound
                                                                                      : kExitCompleted;
}

}  // namespace

SettingsLocation LocateSettings(const std::string& programPath, const std::string& configDirectory) {
  const SettingsLocation beside{backup::PathWithExtension(programPath, ".INI"),
                                backup::PathWithExtension(programPath, ".LOG"),
                                backup::PathWithExtension(programPath, ".LCK")};
  platform::FileStatus status;
  if (platform::QueryFileStatus(beside.settingsPath, status) == kErrorSuccess) return beside;
  (void)platform::CreateDirectories(configDirectory, 0700);  // a failure shows when the files are written
  const auto slash = programPath.rfind('/');
  const std::string base = configDirectory + "/" + (slash == std::string::npos ? programPath : programPath.substr(slash + 1));
  return {backup::PathWithExtension(base, ".INI"), backup::PathWithExtension(base, ".LOG"),
          backup::PathWithExtension(base, ".LCK")};
}

std::vector<JobTree> ConfiguredJobTrees(const StartupInput& input) {
  SettingsStore store(LocateSettings(input.programPath, input.configDirectory).settingsPath);
  (void)store.Load();  // without a settings file there are no jobs
  platform::InstallDriveMap(platform::DriveMap::Build(platform::ConfiguredDriveLines(store.Profile()), input.mountTable,
                                                      input.homeDirectory, nullptr));
  BackupSettings settings = BackupSettings::Defaults();
  std::vector<std::string> jobTexts;
  LoadSettings(store, settings, jobTexts, nullptr);
  return JobTreesOf(jobTexts);
}

std::vector<JobTree> JobTreesOf(const std::vector<std::string>& jobTexts) {
  std::vector<JobTree> trees;
  for (const std::string& text : jobTexts) {
    const auto job = backup::ParseJobText(text);
    if (!job) continue;
    const backup::JobRootPaths roots = backup::RootPathsOf(*job);
    JobTree tree;
    if (platform::ToPosixPath(roots.sourceRoot, tree.source) == kErrorSuccess &&
        platform::ToPosixPath(roots.destinationRoot, tree.destination) == kErrorSuccess)
      trees.push_back(std::move(tree));
  }
  return trees;
}

std::string PosixPathOf(const std::string& path) {
  std::string posix;
  return platform::ToPosixPath(path, posix) == kErrorSuccess ? posix : path;
}

std::vector<JobTree> TreesToCheck(const std::vector<std::string>& directories, const std::vector<JobTree>& jobs) {
  if (directories.empty()) return jobs;
  // The source a tree below a job's destination mirrors; empty when it belongs to no job.
  const auto sourceOf = [&jobs](const std::string& tree) -> std::string {
    for (const JobTree& job : jobs) {
      const std::string& root = job.destination;
      if (tree == root) return job.source;
      if (tree.size() > root.size() && tree.compare(0, root.size(), root) == 0 && tree[root.size()] == '/')
        return platform::JoinPosixPath(job.source, tree.substr(root.size() + 1));
    }
    return {};
  };
  std::vector<JobTree> trees;
  for (const std::string& directory : directories) {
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

int RunStartup(const StartupInput& input, FrontEnd& frontEnd) {
  // Nothing to do on this system for the backup privilege.
  const SettingsLocation location = LocateSettings(input.programPath, input.configDirectory);
  platform::RunLock settingsLock;
  std::string holder;
  if (settingsLock.Acquire(location.lockPath, false, holder) == platform::kErrorSharingViolation) {
    frontEnd.ShowMessage("Busy", "The settings file " + location.settingsPath + " is in use by another run (" + holder +
                                     "); nothing was done.");
    return kExitUserAborted;
  }
  if (const int registered = scheduler::RegisterWithSystemAgent(AgentSetupFor(input)); registered < 0) {
    frontEnd.ShowMessage(scheduler::kSystemAgentErrorCaption, scheduler::SystemAgentErrorText(registered));
  }

  SettingsStore store(location.settingsPath);
  std::string problem;
  if (const Win32Error error = store.Load(&problem); error != kErrorSuccess) {
    RefuseSettingsFile(location.settingsPath, error, problem, frontEnd);
    return kExitUserAborted;
  }
  InstallDriveMapFrom(store, input, frontEnd);
  BackupSettings settings = BackupSettings::Defaults();
  std::vector<std::string> jobTexts;
  std::vector<std::string> problems;
  LoadSettings(store, settings, jobTexts, &problems);
  for (const auto& problem : problems) frontEnd.ShowMessage("Settings", problem);

  OptionsSheet sheet(settings, location.settingsPath, std::move(jobTexts), ClassifyCommandLine(input.commandLine));
  if (!frontEnd.ShowOptionsSheet(sheet)) return kExitUserAborted;
  return RunTheJobs(sheet, settings, problems, location, input, frontEnd);
}

}  // namespace vexa::app
