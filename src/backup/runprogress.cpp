/*
 * Estimates a run's progress by comparing the directories it has entered with a total counted on a
 * second thread. The constructor starts that count and the destructor stops and joins it. Until
 * the total is complete, Estimate returns its defaults and StatusText says so. The counts and
 * flags are atomic, while the pause times share pauseMutex_, so the pace leaves out time spent
 * paused.
 */
#include "backup/runprogress.h"

#include <algorithm>
#include <cstdio>

#include "backup/backuprun.h"
#include "backup/directorywalk.h"
#include "platform/attributes.h"
#include "platform/drives.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace vexa::backup {

RunProgress::RunProgress(BackupRun& run, Clock clock) : run_(run), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  start_ = clock_();
  std::vector<std::string> roots;
  for (const auto& text : run.Jobs()) {
    if (const auto job = ParseJobText(text))
      roots.push_back(std::string(1, platform::ToUpperAscii(job->sourceLetter)) + ":\\");
  }
  // Started last, once the clock and start time are set; the thread gets its own copies of the
  // roots and options.
  counter_ = std::thread([this, roots = std::move(roots), options = run.Options()] { Count(roots, options); });
}

RunProgress::~RunProgress() {
  // The flag is looked at between directories, so the join waits for the listing in progress to
  // end.
  stop_.store(true);
  counter_.join();
}

void RunProgress::Count(std::vector<std::string> roots, RunOptions options) {
  for (const auto& root : roots) {
    std::uint64_t rootDevice = 0;
    if (platform::GetDeviceOf(root, rootDevice).Failed()) continue;
    std::vector<std::string> pending{root};
    while (!pending.empty() && !stop_.load()) {
      const std::string directory = std::move(pending.back());
      pending.pop_back();
      std::uint64_t device = 0;
      // A directory on another device is a mounted file system: neither it nor what lies below it
      // is counted.
      if (platform::GetDeviceOf(directory, device).Failed() || device != rootDevice) continue;
      ++directories_;
      platform::FileFinder finder;
      platform::FindData entry;
      // Names and types are all it needs: mostly no status query per entry.
      for (auto error =
               finder.First(platform::JoinPath(directory, "*.*"), entry, platform::ListingDetail::NamesAndTypes);
           !error.Failed(); error = finder.Next(entry)) {
        // Links to directories are left out, which also keeps the walk from going round in a loop.
        const bool realDirectory = (entry.attributes & platform::kAttributeDirectory) != 0 &&
                                   (entry.attributes & platform::kAttributeReparsePoint) == 0;
        if (realDirectory && !IsExcludedDirectory(entry.name, options))
          pending.push_back(platform::JoinPath(directory, entry.name));
      }
    }
  }
  // Set after the last increment, so a reader that sees true also sees the final total.
  counted_.store(true);
}

void RunProgress::PauseClock() {
  std::lock_guard lock(pauseMutex_);
  // A second pause without a resume keeps the first start time.
  if (!pausedSince_) pausedSince_ = clock_();
}

void RunProgress::ResumeClock() {
  std::lock_guard lock(pauseMutex_);
  if (pausedSince_) paused_ += clock_() - *pausedSince_;
  pausedSince_.reset();
}

std::chrono::steady_clock::duration RunProgress::ActiveTime() const {
  std::lock_guard lock(pauseMutex_);
  // During a pause the time stands still at pausedSince_.
  return (pausedSince_ ? *pausedSince_ : clock_()) - start_ - paused_;
}

ProgressEstimate RunProgress::Estimate() const {
  if (!counted_.load()) return {};
  const std::uint64_t total = std::max<std::uint64_t>(directories_.load(), 1);
  // The run may enter more directories than were counted, so the number is capped at the total.
  const std::uint64_t started = std::min(run_.DirectoriesEntered(), total);
  // A directory counts as done once the next one has started.
  const std::uint64_t done = started == 0 ? 0 : started - 1;
  ProgressEstimate estimate;
  estimate.percent = static_cast<int>(done * 100 / total);
  if (done > 0) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(ActiveTime()).count();
    // With 200 directories, 51 started and 30 s active, 50 are done: 25 percent, and 30 * 150 / 50
    // = 90 s left.
    estimate.secondsLeft = static_cast<int>(static_cast<double>(elapsed) * static_cast<double>(total - done) /
                                            static_cast<double>(done) / 1000.0);
  }
  return estimate;
}

std::string RunProgress::StatusText() const {
  const ProgressEstimate estimate = Estimate();
  if (estimate.percent < 0) return " counting ...";
  char text[64];
  if (estimate.secondsLeft < 0) {
    std::snprintf(text, sizeof text, " %d%%", estimate.percent);
  } else {
    const int s = estimate.secondsLeft;
    std::snprintf(text, sizeof text, " %d%% %2.2d:%2.2d:%2.2d left", estimate.percent, s / 3600, s / 60 % 60, s % 60);
  }
  return text;
}

}  // namespace vexa::backup
