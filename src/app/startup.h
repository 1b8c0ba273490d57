// The startup sequence: settings, start mode, the options sheet, the run, the exit code.
#pragma once

#include <string>
#include <vector>

#include "app/frontend.h"
#include "backup/backuprun.h"
#include "platform/drives.h"
#include "platform/machine.h"
#include "scheduler/desktopunits.h"
#include "scheduler/systemagent.h"

namespace vexa::app {

/// Where the settings file and the log are kept.
struct SettingsLocation {
  std::string settingsPath;
  std::string logPath;
  std::string lockPath;  // held while the program runs, so that a second one keeps off
};

/// Beside the program (its path with ".INI", ".LOG" and ".LCK") when a settings file is
/// there already (a portable copy), otherwise under the same names in `configDirectory`
/// (created if missing): an installed program never writes into its own folder.
[[nodiscard]] SettingsLocation LocateSettings(const std::string& programPath, const std::string& configDirectory);

struct StartupInput {
  std::string commandLine;      // the arguments after the program name, front-end options removed
  std::string programPath;      // the program file
  std::string configDirectory;  // ${XDG_CONFIG_HOME:-~/.config}/vexaback
  std::string homeDirectory;    // drive C: unless the settings map it
  std::string agentLibrary;     // the scheduling agent; empty: beside the program or in its library folder
  std::string notifier;         // the desktop notifier; empty: beside the program or in its library folder
  std::string mountPoint;       // a run started by this medium's mounting: only the jobs onto it
  std::string mountTable = platform::kProcessMountTable;
  backup::JobBody jobBody;  // the run's body; RunJobs when empty
  platform::MachineIdentity machine;  // the machine the run's tree records name; empty: this one
  bool takeOver = false;              // --take-over
};

/// A job's backup tree and the source tree it mirrors, as POSIX paths.
struct JobTree {
  std::string source;
  std::string destination;
};

/// The trees of the jobs in the settings, with the drive map of the settings installed:
/// what checking or restoring a backup works on when it is not told.
[[nodiscard]] std::vector<JobTree> ConfiguredJobTrees(const StartupInput& input);
/// The trees of `jobTexts` under the installed drive map; unreadable jobs are left out.
[[nodiscard]] std::vector<JobTree> JobTreesOf(const std::vector<std::string>& jobTexts);

/// A path the user gave, in Windows style under a mapped drive or POSIX, as a POSIX path.
[[nodiscard]] std::string PosixPathOf(const std::string& path);
/// The backup trees a check covers: each of `directories` (with the source it mirrors
/// when it lies in a job's tree, else none), or every job's tree when none is named.
[[nodiscard]] std::vector<JobTree> TreesToCheck(const std::vector<std::string>& directories,
                                                const std::vector<JobTree>& jobs);
/// The program, registry file and agent library the scheduling agent is reached with.
[[nodiscard]] scheduler::AgentSetup AgentSetupFor(const StartupInput& input);

/// Warns through a desktop notification (and on standard output) about the saved jobs
/// that have not completed for more than the setting OverdueDays; returns the exit code.
[[nodiscard]] int CheckOverdueJobs(const StartupInput& input);

/// The autostart entry, units and mount points that the agent's consent turns on with it.
[[nodiscard]] scheduler::DesktopUnits DesktopUnitsFor(const StartupInput& input);

/// Runs the whole program once and returns its exit code.
[[nodiscard]] int RunStartup(const StartupInput& input, FrontEnd& frontEnd);

}  // namespace vexa::app
