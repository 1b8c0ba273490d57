/*
 * Checks the two sources of notices to the user: RunNotice, which judges a run that has just
 * ended, and CompletionRecord, which keeps in a file when jobs were first seen and last completed.
 * The record is fed by Note and asked by Overdue; both take the current time as an argument, so
 * the order of the calls and their times tell one continuous story.
 */
#include "app/runnotice.h"

#include <gtest/gtest.h>

#include "support/testsupport.h"

namespace vexa::app {
namespace {

using backup::RunEnd;

TEST(RunNotice, FailuresAlwaysAndACleanRunOnlyOnRequest) {
  struct Case {
    RunEnd end;
    bool onCompletion;
    const char* summary;  // nullptr: no notice
    bool critical;
  };
  const Case cases[] = {
      {RunEnd::Completed, false, nullptr, false},
      {RunEnd::Completed, true, "Backup completed", false},
      {RunEnd::CompletedWithErrors, false, "Backup completed with errors", true},
      {RunEnd::Aborted, false, "Backup aborted", true},
      {RunEnd::NoRun, false, "Backup did not run", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    backup::RunOutcome outcome;
    outcome.end = c.end;
    // Only the run with errors has a count, so the text "2 errors" must appear in that notice and
    // in no other.
    outcome.errorLines = c.end == RunEnd::CompletedWithErrors ? 2 : 0;
    outcome.summary = "Number of archives created/updated = 1\r\nTotal elapsed time = 00:00:01\r\n";
    const auto notice = RunNotice(outcome, c.onCompletion);
    ASSERT_EQ(notice.has_value(), c.summary != nullptr);
    // The assertion above has already settled that a missing notice is expected here.
    if (!notice) continue;
    EXPECT_EQ(notice->summary, c.summary);
    EXPECT_EQ(notice->critical, c.critical);
    // The summary comes with CR LF line ends and the notice must carry plain LF.
    EXPECT_TRUE(notice->body.starts_with("Number of archives created/updated = 1\nTotal elapsed time = 00:00:01"))
        << notice->body;
    EXPECT_EQ(notice->body.find("2 errors") != std::string::npos, c.end == RunEnd::CompletedWithErrors) << notice->body;
  }
}

// The clock is the caller's: days pass by giving later times.
TEST(CompletionRecord, AJobIsOverdueOnlyAfterTheGivenDaysWithoutACompletedRun) {
  test::TempDir temp;
  const CompletionRecord record((temp / "completed-jobs").string());
  constexpr std::int64_t kDay = 24 * 60 * 60;
  const std::int64_t start = 1'800'000'000;
  const std::vector<std::string> jobs = {"Backup: C: --> D:,", "Backup: E: --> D:,"};

  EXPECT_FALSE(record.Overdue(jobs, start, 7)) << "jobs never seen are not late";
  // Noting the jobs as not completed starts their clock at their first run.
  ASSERT_EQ(record.Note(jobs, start, false), "");
  // The limit itself is still in time: 7 days give no notice, 8 days do.
  EXPECT_FALSE(record.Overdue(jobs, start + 7 * kDay, 7));
  auto notice = record.Overdue(jobs, start + 8 * kDay, 7);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->summary, "Backup not completed for more than 7 days");
  EXPECT_EQ(notice->body,
            "Backup: C: --> D:,: not completed in the 8 days since it was first run\n"
            "Backup: E: --> D:,: not completed in the 8 days since it was first run");

  ASSERT_EQ(record.Note({jobs[0]}, start + 8 * kDay, true), "");
  // The first job completed on day 8, two days ago, and drops out; the second still counts from
  // its first run, 10 days ago.
  notice = record.Overdue(jobs, start + 10 * kDay, 7);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->body, "Backup: E: --> D:,: not completed in the 10 days since it was first run");
  // Day 17 is 9 days after the completion on day 8, so the first job is late again and its text
  // now counts from that completion.
  notice = record.Overdue(jobs, start + 17 * kDay, 7);
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->body.find("Backup: C: --> D:,: last completed 9 days ago"), std::string::npos) << notice->body;
  EXPECT_FALSE(record.Overdue(jobs, start + 17 * kDay, 0)) << "0 days: never warn";

  // A damaged line is skipped, never taken for a date.
  test::WriteFile(temp / "completed-jobs", "x y Backup: C: --> D:,\n");
  // The file was replaced behind the existing record object, and Overdue must go by its new
  // content: both jobs count as never seen, so even 100 days bring no notice.
  EXPECT_FALSE(record.Overdue(jobs, start + 100 * kDay, 7));
}

}  // namespace
}  // namespace vexa::app
