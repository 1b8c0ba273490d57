#include "backup/backupjob.h"

#include <gtest/gtest.h>

namespace vexa::backup {
namespace {

TEST(FormatJobText, WritesTheStoredForm) {
  EXPECT_EQ(FormatJobText("C:", "D:", ""), "Backup: C: --> D:, ");
  EXPECT_EQ(FormatJobText({"E:", "F:", "Weekly\\Set1"}), "Backup: E: --> F:, Weekly\\Set1");
}

TEST(ParseJobText, ReadsLettersAndPathByPosition) {
  struct Case {
    const char* text;
    char source;
    char destination;
    const char* path;
  };
  const Case cases[] = {
      {"Backup: C: --> D:, ", 'C', 'D', ""},
      {"Backup: c: --> d:, Weekly", 'c', 'd', "Weekly"},
      // Only the first ',' and ':' count: the path keeps its own.
      {"Backup: C: --> D:, a,b", 'C', 'D', "a,b"},
      {"Backup: C: --> D:, x:y>z", 'C', 'D', "x:y>z"},
      // No ',' means no path; a ',' at the very end too.
      {"Backup: C: --> D:", 'C', 'D', ""},
      {"Backup: C: --> D:,", 'C', 'D', ""},
      // A hand-edited text without the blank after the ',' keeps the path whole; of two
      // blanks, the second belongs to the path.
      {"Backup: C: --> D:,laptop", 'C', 'D', "laptop"},
      {"Backup: C: --> D:,  two", 'C', 'D', " two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto job = ParseJobText(c.text);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->sourceLetter, c.source);
    EXPECT_EQ(job->destinationLetter, c.destination);
    EXPECT_EQ(job->additionalPath, c.path);
  }
}

TEST(ParseJobText, RoundTripsWhatFormatWrites) {
  const BackupJob job{"G:", "H:", "deep\\path, with: marks"};
  const auto parsed = ParseJobText(FormatJobText(job));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->sourceLetter, 'G');
  EXPECT_EQ(parsed->destinationLetter, 'H');
  EXPECT_EQ(parsed->additionalPath, job.additionalPath);
}

TEST(ParseJobText, RefusesTextsWithoutBothLetters) {
  for (const char* text : {"", "garbage", "Backup C --> D, x", "Backup: C: -- D:, x", "Backup: C: -->",
                           "a:", "Backup:", "Backup: C: -->X"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseJobText(text).has_value());
  }
}

}  // namespace
}  // namespace vexa::backup
