/*
 * Keeps the editable job list beside one selection flag per job, and on Apply picks the run's jobs
 * before saving. Code that replaces the list also resets the flags, so both vectors keep one
 * length and can be indexed together.
 */
#include "app/optionssheet.h"

#include "app/drivescan.h"

namespace vexa::app {

// By the time jobTexts_ is initialized the parameter has been moved from, so it copies the member.
// hasSavedJobs_ is taken before the drive scan fills an empty list.
OptionsSheet::OptionsSheet(BackupSettings& settings, std::string settingsPath, std::vector<std::string> jobList,
                           StartMode mode)
    : autostart(mode == StartMode::Autostart),
      settingsMode(mode == StartMode::ScheduledSettings),
      autostartDelay(settings.AutoStartDelay),
      settings_(settings),
      settingsPath_(std::move(settingsPath)),
      jobList_(std::move(jobList)),
      jobTexts_(jobList_),
      hasSavedJobs_(!jobList_.empty()) {
  selected_.assign(jobList_.size(), false);
  if (jobList_.empty()) {
    jobList_ = ScanDrives();
    selected_.assign(jobList_.size(), false);
    if (!selected_.empty()) selected_[0] = true;
  }
}

void OptionsSheet::SetJobList(std::vector<std::string> jobList) {
  jobList_ = std::move(jobList);
  selected_.assign(jobList_.size(), false);
}

void OptionsSheet::SelectAll() {
  selected_.assign(jobList_.size(), true);
}

void OptionsSheet::ClearSelection() {
  selected_.assign(jobList_.size(), false);
}

bool OptionsSheet::Select(std::size_t index) {
  if (index >= selected_.size()) return false;
  selected_[index] = true;
  return true;
}

platform::Win32Error OptionsSheet::Apply() {
  jobTexts_.clear();
  if (autostart && !hasSavedJobs_) return platform::kErrorSuccess;
  // The cap limits the run, not the save: of 60 selected jobs the first 50 run and all 60 are
  // stored.
  for (std::size_t i = 0; i < jobList_.size() && jobTexts_.size() < kMaxRunJobs; ++i) {
    if (selected_[i]) jobTexts_.push_back(jobList_[i]);
  }
  return SaveSettings(settingsPath_, settings_, jobList_);
}

}  // namespace vexa::app
