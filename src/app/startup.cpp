#include "app/startup.h"

#include <deque>
#include <vector>

#include "app/optionssheet.h"
#include "app/settings.h"
#include "app/startmode.h"
#include "backup/runlog.h"
#include "platform/drives.h"
#include "platform/files.h"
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
    frontEnd.ShowMessage("Drive map", "[Drives] of " + store.Path() + ": " + problem);
  }
}

int RunTheJobs(const OptionsSheet& sheet, const BackupSettings& settings, const std::vector<std::string>& problems,
               const SettingsLocation& location, const StartupInput& input, FrontEnd& frontEnd) {
  const auto& jobs = sheet.JobTexts();
  backup::BackupRun run(std::deque<std::string>(jobs.begin(), jobs.end()), MakeRunOptions(settings, sheet.autostart),
                        frontEnd.View(), input.jobBody);
  if (run.OpenLog(location.logPath) != kErrorSuccess) {
    frontEnd.ShowMessage("Open Error", run.OpenErrorText());
    return kExitUserAborted;
  }
  for (const auto& problem : problems) run.AppendLog("Error : " + problem + "\r\n");
  if (frontEnd.ShowProgress(run) != backup::RunResult::Ok) return kExitUserAborted;
  if (const Win32Error error = WriteCounter(location.settingsPath, settings.Counter); error != kErrorSuccess) {
    frontEnd.ShowMessage("Error", "The counter could not be written to " + location.settingsPath + ": " +
                                      platform::DescribeError(error));
  }
  return run.LogWriteFailed() ? kExitErrorsFound : kExitCompleted;
}

}  // namespace

SettingsLocation LocateSettings(const std::string& programPath, const std::string& configDirectory) {
  const SettingsLocation beside{backup::PathWithExtension(programPath, ".INI"),
                                backup::PathWithExtension(programPath, ".LOG")};
  platform::FileStatus status;
  if (platform::QueryFileStatus(beside.settingsPath, status) == kErrorSuccess) return beside;
  (void)platform::CreateDirectories(configDirectory, 0700);  // a failure shows when the files are written
  const auto slash = programPath.rfind('/');
  const std::string base = configDirectory + "/" + (slash == std::string::npos ? programPath : programPath.substr(slash + 1));
  return {backup::PathWithExtension(base, ".INI"), backup::PathWithExtension(base, ".LOG")};
}

scheduler::AgentSetup AgentSetupFor(const StartupInput& input) {
  return {input.programPath, input.configDirectory + "/registry.reg",
          input.agentLibrary.empty() ? scheduler::AgentLibraryPath(input.programPath) : input.agentLibrary};
}

int RunStartup(const StartupInput& input, FrontEnd& frontEnd) {
  // Nothing to do on this system for the backup privilege.
  const SettingsLocation location = LocateSettings(input.programPath, input.configDirectory);
  if (const int registered = scheduler::RegisterWithSystemAgent(AgentSetupFor(input)); registered < 0) {
    frontEnd.ShowMessage(scheduler::kSystemAgentErrorCaption, scheduler::SystemAgentErrorText(registered));
  }

  SettingsStore store(location.settingsPath);
  if (const Win32Error error = store.Load(); error != kErrorSuccess) {
    frontEnd.ShowMessage("Error", "The settings file " + location.settingsPath + " cannot be read (" +
                                      platform::DescribeError(error) + "); the defaults are used.");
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
