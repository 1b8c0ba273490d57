// The startup sequence: settings, start mode, the options sheet, the run, the exit code.
#pragma once

#include <string>

#include "app/frontend.h"
#include "backup/backuprun.h"
#include "platform/drives.h"
#include "scheduler/systemagent.h"

namespace vexa::app {

/// Where the settings file and the log are kept.
struct SettingsLocation {
  std::string settingsPath;
  std::string logPath;
};

/// Beside the program (its path with ".INI" and ".LOG") when a settings file is there
/// already (a portable copy), otherwise under the same names in `configDirectory`
/// (created if missing): an installed program never writes into its own folder.
[[nodiscard]] SettingsLocation LocateSettings(const std::string& programPath, const std::string& configDirectory);

struct StartupInput {
  std::string commandLine;      // the arguments after the program name, front-end options removed
  std::string programPath;      // the program file
  std::string configDirectory;  // ${XDG_CONFIG_HOME:-~/.config}/vexaback
  std::string homeDirectory;    // drive C: unless the settings map it
  std::string agentLibrary;     // the scheduling agent; empty: beside the program or in its library folder
  std::string mountTable = platform::kProcessMountTable;
  backup::JobBody jobBody;  // the run's body; RunJobs when empty
};

/// The program, registry file and agent library the scheduling agent is reached with.
[[nodiscard]] scheduler::AgentSetup AgentSetupFor(const StartupInput& input);

/// Runs the whole program once and returns its exit code.
[[nodiscard]] int RunStartup(const StartupInput& input, FrontEnd& frontEnd);

}  // namespace vexa::app
