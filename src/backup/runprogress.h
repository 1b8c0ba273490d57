// How far a run has got: a background count of its source trees' directories (from the
// listings' names and types alone) against the directories the run has started.
//
// The count runs on its own thread from construction on, walks every job's source tree
// as the run will (no links, no other file systems, no excluded directories) and ends
// when done or when the object is destroyed. A front end feeds it the run's current
// paths and asks it, on its display thread, for the percent and the time left.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backup/backupjob.h"

namespace vexa::backup {

struct ProgressEstimate {
  int percent = -1;      // -1: still counting
  int secondsLeft = -1;  // -1: not known yet
};

class RunProgress {
 public:
  RunProgress(const std::deque<std::string>& jobTexts, const RunOptions& options);
  ~RunProgress();
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  /// Any thread: the run shows `text` as its current path; a directory ("C:\...")
  /// counts as started.
  void NoteCurrentPath(std::string_view text);

  /// Percent of the counted directories started, and the time left at the pace so far.
  [[nodiscard]] ProgressEstimate Estimate() const;
  /// " 42% 00:01:10 left", " counting ..." for a status line.
  [[nodiscard]] std::string StatusText() const;

  [[nodiscard]] bool Counted() const { return counted_.load(); }
  [[nodiscard]] std::uint64_t Directories() const { return directories_.load(); }

 private:
  void Count(std::vector<std::string> roots, RunOptions options);

  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> directories_{0};
  std::atomic<std::uint64_t> started_{0};
  std::atomic<bool> counted_{false};
  std::atomic<bool> stop_{false};
  std::thread counter_;
};

}  // namespace vexa::backup
