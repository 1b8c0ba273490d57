// Desktop notices of unattended runs: what to tell the user when such a run ends, the
// jobs that have not completed for too long, and handing a notice to the notifier (a
// program of its own, so that a run never loads a window system's libraries).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backup/runview.h"

namespace vexa::app {

/// The notifier program, beside the program or in its library folder.
inline constexpr std::string_view kNotifierName = "vexaback-notify";

struct Notice {
  bool critical = false;
  std::string summary;
  std::string body;
};

/// The notice for an unattended run that ended as `outcome`: one for errors, an abort or
/// no run; for a clean run only when `notifyOnCompletion`.
[[nodiscard]] std::optional<Notice> RunNotice(const backup::RunOutcome& outcome, bool notifyOnCompletion);

/// When each job last completed without errors (and when it was first seen, for a job
/// that never has), kept in a small file of the configuration folder.
class CompletionRecord {
 public:
  explicit CompletionRecord(std::string path) : path_(std::move(path)) {}

  /// Notes that `jobs` were seen at `now` and, when `completed`, that they completed then.
  /// Returns a failure text, empty on success.
  [[nodiscard]] std::string Note(const std::vector<std::string>& jobs, std::int64_t now, bool completed) const;

  /// The notice for those of `jobs` that have not completed for more than `days` days, or
  /// none (also when `days` is 0).
  [[nodiscard]] std::optional<Notice> Overdue(const std::vector<std::string>& jobs, std::int64_t now, int days) const;

 private:
  std::string path_;
};

/// Shows `notice` through the notifier at `notifier`, with an action that opens `logPath`
/// when given. Returns what failed, empty when it was shown or when no session bus
/// answers (nobody is there to see it: a run from cron without a desktop session).
[[nodiscard]] std::string SendNotice(const Notice& notice, const std::string& logPath, const std::string& notifier);

}  // namespace vexa::app
