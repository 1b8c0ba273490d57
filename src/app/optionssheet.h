// The options sheet as the front ends edit it: the settings, the job list with its
// selection, and Apply/Start, which write everything to the settings file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/startmode.h"
#include "platform/error.h"

namespace vexa::app {

class OptionsSheet {
 public:
  /// An empty job list is filled from the drives (ScanDrives), as the jobs page does
  /// when it is first shown: jobs only offered, which an unattended start never runs.
  OptionsSheet(BackupSettings& settings, std::string settingsPath, std::vector<std::string> jobList, StartMode mode);

  /// Set for an unattended start; the countdown's Enter Interactive Mode clears it.
  bool autostart = false;
  /// Started to edit the scheduled settings: the sheet cannot start a run.
  bool settingsMode = false;
  int autostartDelay = 0;

  [[nodiscard]] BackupSettings& Settings() { return settings_; }
  [[nodiscard]] const std::string& SettingsPath() const { return settingsPath_; }

  /// Every job of the list, selected or not.
  [[nodiscard]] const std::vector<std::string>& JobList() const { return jobList_; }
  /// Replaces the job list (the page's working copy); nothing is selected.
  void SetJobList(std::vector<std::string> jobList);
  void SelectAll();
  void ClearSelection();
  /// Selects the job at `index` (0-based); false when there is none.
  bool Select(std::size_t index);
  [[nodiscard]] bool IsSelected(std::size_t index) const { return index < selected_.size() && selected_[index]; }

  /// True when the settings file held a job list.
  [[nodiscard]] bool HasSavedJobs() const { return hasSavedJobs_; }

  /// Apply: the run's jobs become the selected ones (at most the 50 lowest, in list
  /// order), then every setting and the whole list are saved. Returns the save's error.
  /// An unattended start without saved jobs selects, saves and runs nothing.
  [[nodiscard]] platform::Win32Error Apply();
  /// Start: Apply; the sheet then ends with Start whatever the save gave.
  [[nodiscard]] platform::Win32Error Start() { return Apply(); }

  /// The jobs of the run, as the last Apply left them.
  [[nodiscard]] const std::vector<std::string>& JobTexts() const { return jobTexts_; }

  static constexpr std::size_t kMaxRunJobs = 50;

 private:
  BackupSettings& settings_;
  std::string settingsPath_;
  std::vector<std::string> jobList_;
  std::vector<bool> selected_;
  std::vector<std::string> jobTexts_;
  bool hasSavedJobs_;
};

}  // namespace vexa::app
