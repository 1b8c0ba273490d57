// How far a run has got: a background count of its source trees' directories (from the
// listings' names and types alone) against the directories the run has entered.
//
// The count runs on its own thread from construction on, walks every job's source tree
// as the run will (no links, no other file systems, the walk's own excluded directories)
// and ends when done or when the object is destroyed. A front end asks it, on its
// display thread, for the percent and the time left; the time the run spends waiting
// for the user does not count towards the pace.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup/backupjob.h"

namespace vexa::backup {

class BackupRun;

struct ProgressEstimate {
  int percent = -1;      // -1: still counting
  int secondsLeft = -1;  // -1: not known yet
};

class RunProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  /// Counts the trees of `run`'s jobs, made before the run starts; `clock` defaults to
  /// the steady clock.
  explicit RunProgress(BackupRun& run, Clock clock = {});
  ~RunProgress();
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  /// Percent of the counted directories entered, and the time left at the pace so far.
  [[nodiscard]] ProgressEstimate Estimate() const;
  /// " 42% 00:01:10 left", " counting ..." for a status line.
  [[nodiscard]] std::string StatusText() const;

  /// The run waits for the user from now until ResumeClock: the pace leaves that time out.
  void PauseClock();
  void ResumeClock();

  [[nodiscard]] bool Counted() const { return counted_.load(); }
  [[nodiscard]] std::uint64_t Directories() const { return directories_.load(); }

 private:
  void Count(std::vector<std::string> roots, RunOptions options);
  [[nodiscard]] std::chrono::steady_clock::duration ActiveTime() const;

  const BackupRun& run_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  mutable std::mutex pauseMutex_;
  std::chrono::steady_clock::duration paused_{};
  std::optional<std::chrono::steady_clock::time_point> pausedSince_;
  std::atomic<std::uint64_t> directories_{0};
  std::atomic<bool> counted_{false};
  std::atomic<bool> stop_{false};
  std::thread counter_;
};

}  // namespace vexa::backup
