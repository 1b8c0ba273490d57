// What the startup sequence needs from a front end (console now, Qt later).
#pragma once

#include <string_view>

#include "app/optionssheet.h"
#include "backup/backuprun.h"
#include "backup/runview.h"

namespace vexa::app {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  /// Shows the options sheet modally; in autostart the countdown comes first. Returns
  /// true when the sheet ended with Start (after sheet.Start()).
  virtual bool ShowOptionsSheet(OptionsSheet& sheet) = 0;

  /// The view the run reports to.
  virtual backup::RunView& View() = 0;
  /// Shows the run until it has ended and its display was closed: starts it (or calls
  /// run.Execute()) and returns the modal result; run.Outcome() then says what it did.
  virtual backup::RunResult ShowProgress(backup::BackupRun& run) = 0;

  /// A message of the startup sequence itself (a file that cannot be opened, ...).
  virtual void ShowMessage(std::string_view caption, std::string_view text) = 0;
};

}  // namespace vexa::app
