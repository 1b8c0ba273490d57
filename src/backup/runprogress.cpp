#include "backup/runprogress.h"

#include <algorithm>
#include <cstdio>

#include "backup/directorywalk.h"
#include "platform/attributes.h"
#include "platform/drives.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace vexa::backup {

namespace {

bool IsExcluded(std::string_view name, const RunOptions& options) {
  return (!options.excludeDirs.empty() && MatchesPatternList(name, options.excludeDirs, options.excludeDirsCase)) ||
         (options.excludeDirsAuto && MatchesPatternList(name, kAutoExcludeList, options.excludeDirsCase));
}

bool IsDirectoryPath(std::string_view text) {
  return text.size() >= 2 && platform::IsAsciiLetter(text[0]) && text[1] == ':';
}

}  // namespace

RunProgress::RunProgress(const std::deque<std::string>& jobTexts, const RunOptions& options) {
  std::vector<std::string> roots;
  for (const auto& text : jobTexts) {
    if (const auto job = ParseJobText(text)) {
      roots.push_back(std::string(1, platform::ToUpperAscii(job->sourceLetter)) +
                      ":\\");
    }
  }
  counter_ = std::thread([this, roots = std::move(roots), options] { Count(roots, options); });
}

RunProgress::~RunProgress() {
  stop_.store(true);
  counter_.join();
}

void RunProgress::Count(std::vector<std::string> roots, RunOptions options) {
  for (const auto& root : roots) {
    std::uint64_t rootDevice = 0;
    if (platform::GetDeviceOf(root, rootDevice) != platform::kErrorSuccess) continue;
    std::vector<std::string> pending{root};
    while (!pending.empty() && !stop_.load()) {
      const std::string directory = std::move(pending.back());
      pending.pop_back();
      std::uint64_t device = 0;
      if (platform::GetDeviceOf(directory, device) != platform::kErrorSuccess || device != rootDevice) continue;
      ++directories_;
      platform::FileFinder finder;
      platform::FindData entry;
      // Names and types are all it needs: mostly no status query per entry.
      for (auto error = finder.First(platform::JoinPath(directory, "*.*"), entry,
                                     platform::ListingDetail::NamesAndTypes);
           error == platform::kErrorSuccess;
           error = finder.Next(entry)) {
        const bool realDirectory = (entry.attributes & platform::kAttributeDirectory) != 0 &&
                                   (entry.attributes & platform::kAttributeReparsePoint) == 0;
        if (realDirectory && !IsExcluded(entry.name, options))
          pending.push_back(platform::JoinPath(directory, entry.name));
      }
    }
  }
  counted_.store(true);
}

void RunProgress::NoteCurrentPath(std::string_view text) {
  if (IsDirectoryPath(text)) ++started_;
}

ProgressEstimate RunProgress::Estimate() const {
  if (!counted_.load()) return {};
  const std::uint64_t total = std::max<std::uint64_t>(directories_.load(), 1);
  const std::uint64_t started = std::min(started_.load(), total);
  // A directory counts as done once the next one has started.
  const std::uint64_t done = started == 0 ? 0 : started - 1;
  ProgressEstimate estimate;
  estimate.percent = static_cast<int>(done * 100 / total);
  if (done > 0) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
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
