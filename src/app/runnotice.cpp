/*
 * Decides what the user is told about unattended runs and passes it to an external notifier
 * process. One part turns a run's outcome into a notice; another keeps a text record of completion
 * dates per job and derives the overdue notice from it. The record is read afresh on each call, so
 * nothing is cached between calls. Failures come back as texts, with empty meaning success.
 */
#include "app/runnotice.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "platform/childprocess.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace vexa::app {
namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
constexpr int kNoSessionBus = 3;  // the notifier's exit code

// firstSeen is the date to measure from while a job has no completion.
struct JobDates {
  std::int64_t completed = 0;  // 0: never
  std::int64_t firstSeen = 0;
};

// One line per job: "<completed> <first seen> <job text>", times in seconds since 1970.
std::map<std::string, JobDates> ReadRecord(const std::string& path) {
  // An unreadable file gives an empty map, the same as a record with no jobs yet.
  std::map<std::string, JobDates> jobs;
  std::string text;
  if (platform::ReadWholeFile(path, text).Failed()) return jobs;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line counts even without a line feed at its end.
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    JobDates dates;
    const char* first = line.data();
    const char* last = line.data() + line.size();
    auto parsed = std::from_chars(first, last, dates.completed);
    // The number must be followed by a blank. The end is tested before the pointer is read, since
    // a line may stop right after its digits. A malformed line is skipped and the rest still read.
    if (parsed.ec != std::errc() || parsed.ptr == last || *parsed.ptr != ' ') continue;
    parsed = std::from_chars(parsed.ptr + 1, last, dates.firstSeen);
    if (parsed.ec != std::errc() || parsed.ptr == last || *parsed.ptr != ' ') continue;
    // Everything after the second blank is the job text, so it may contain blanks itself. Of two
    // lines for one job the later one counts.
    jobs[std::string(parsed.ptr + 1, last)] = dates;
  }
  return jobs;
}

// Whole days, rounded down: 36 hours give "1 day", 48 hours "2 days".
std::string Days(std::int64_t seconds) {
  const std::int64_t days = seconds / kSecondsPerDay;
  return std::to_string(days) + (days == 1 ? " day" : " days");
}

}  // namespace

std::optional<Notice> RunNotice(const backup::RunOutcome& outcome, bool notifyOnCompletion) {
  Notice notice;
  notice.critical = outcome.end != backup::RunEnd::Completed;
  switch (outcome.end) {
    case backup::RunEnd::Completed:
      if (!notifyOnCompletion) return std::nullopt;
      notice.summary = "Backup completed";
      break;
    case backup::RunEnd::CompletedWithErrors: notice.summary = "Backup completed with errors"; break;
    case backup::RunEnd::Aborted: notice.summary = "Backup aborted"; break;
    case backup::RunEnd::NoRun: notice.summary = "Backup did not run"; break;
  }
  std::string summary = outcome.summary;
  // Drops carriage returns, so the body breaks its lines with line feeds alone, like the parts
  // appended below.
  summary.erase(std::remove(summary.begin(), summary.end(), '\r'), summary.end());
  notice.body = std::string(platform::Trim(summary));
  if (outcome.errorLines + outcome.fatalErrors > 0) {
    const int errors = outcome.errorLines + outcome.fatalErrors;
    notice.body += (notice.body.empty() ? "" : "\n") + std::to_string(errors) + (errors == 1 ? " error" : " errors") +
                   " (a full or missing destination among them, if any): the log says which.";
  }
  if (outcome.logWriteFailed) notice.body += (notice.body.empty() ? "" : "\n") + std::string("The log could not be written completely.");
  return notice;
}

// Reads the record, updates the given jobs and writes the whole map back, so the lines of other
// jobs survive.
std::string CompletionRecord::Note(const std::vector<std::string>& jobs, std::int64_t now, bool completed) const {
  auto record = ReadRecord(path_);
  for (const auto& job : jobs) {
    // A job not yet in the record is created here with both dates 0. Its firstSeen is then set
    // once and kept, while a run that did not complete leaves an earlier completion date as it
    // was.
    JobDates& dates = record[job];
    if (dates.firstSeen == 0) dates.firstSeen = now;
    if (completed) dates.completed = now;
  }
  std::string text;
  for (const auto& [job, dates] : record)
    text += std::to_string(dates.completed) + " " + std::to_string(dates.firstSeen) + " " + job + "\n";
  const auto error = platform::WriteFileAtomically(path_, text);
  return error.Failed() ? path_ + ": " + platform::DescribeError(error) : "";
}

// Reads the record without changing it; a job gets its first date from Note.
std::optional<Notice> CompletionRecord::Overdue(const std::vector<std::string>& jobs, std::int64_t now, int days) const {
  if (days <= 0) return std::nullopt;
  const auto record = ReadRecord(path_);
  Notice notice;
  for (const auto& job : jobs) {
    const auto found = record.find(job);
    if (found == record.end()) continue;  // not seen before: its time starts now
    const JobDates& dates = found->second;
    const std::int64_t since = dates.completed != 0 ? dates.completed : dates.firstSeen;
    // Strictly more than the limit: with days = 7, a job last completed exactly 604800 seconds ago
    // is not yet overdue.
    if (now - since <= days * kSecondsPerDay) continue;
    notice.body += (notice.body.empty() ? "" : "\n") + platform::EscapeControlCharacters(job) + ": " +
                   (dates.completed != 0 ? "last completed " + Days(now - since) + " ago"
                                         : "not completed in the " + Days(now - since) + " since it was first run");
  }
  if (notice.body.empty()) return std::nullopt;
  // Going through Days gives the right singular for a limit of one day.
  notice.summary = "Backup not completed for more than " + Days(days * kSecondsPerDay);
  return notice;
}

std::string SendNotice(const Notice& notice, const std::string& logPath, const std::string& notifier) {
  std::vector<std::string> argv;
  // Under systemd the run's service ends with its main process, and everything in it:
  // the notifier waiting for its action goes into a scope of its own.
  if (!platform::GetEnvironmentVariable("INVOCATION_ID").empty())
    argv = {"systemd-run", "--user", "--scope", "--quiet", "--collect", "--"};
  // The notifier takes its arguments by position. The optional log path comes last, so leaving it
  // out shifts none of the others.
  argv.insert(argv.end(), {notifier, notice.critical ? "critical" : "normal", notice.summary, notice.body});
  if (!logPath.empty()) argv.push_back(logPath);
  platform::ProcessResult result;
  // This is a failure to run the command at all. The text names argv.front(), which is systemd-run
  // instead of the notifier when a scope is used.
  if (const auto error = platform::RunProcess(argv, "", result); error.Failed())
    return argv.front() + ": " + platform::DescribeError(error);
  // No session bus counts as success, so it must be tested before the general check for a nonzero
  // exit code.
  if (result.exitCode == kNoSessionBus) return "";
  if (result.exitCode != 0) {
    const std::string said(platform::Trim(result.errors));
    // The child's own error text is preferred; the bare exit code is reported when it said
    // nothing.
    return said.empty() ? argv.front() + " ended with " + std::to_string(result.exitCode) : said;
  }
  return "";
}

}  // namespace vexa::app
