// How the program was started, and the exit code it ends with.
#pragma once

#include <string>

namespace vexa::app {

enum class StartMode {
  Interactive,        // the options sheet with Start and Quit
  Autostart,          // countdown, then every job runs unattended
  ScheduledSettings,  // the sheet edits the settings only; no run
};

/// Upper-cases the text, then: "/SAGESET" anywhere → ScheduledSettings; a first
/// character 'A' or 'S', a leading "/A" or "/SAGERUN" anywhere → Autostart;
/// anything else → Interactive.
[[nodiscard]] StartMode ClassifyCommandLine(std::string text);

/// The process exit codes, as the scheduler reads them.
enum ExitCode : int {
  kExitCompleted = 0,
  kExitErrorsFound = 1,
  kExitUserAborted = 2,  // also: no run took place
};

}  // namespace vexa::app
