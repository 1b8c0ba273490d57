// Backup jobs and the option values of one run.
//
// A job is stored and shown as one text, "Backup: C: --> D:, path". Only the two drive
// letters and the additional path are used by a run; they are read back by position.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backup/settingkeys.h"

namespace vexa::backup {

enum class BackupMethod : int {
  Full = 0,
  Update = 1,      // incremental: new and changed files
  ArchiveBit = 2,  // differential: files whose archive attribute is set
};

/// "Full Backup", "Incremental Backup" or "Differential Backup", as the run names its method.
[[nodiscard]] std::string_view MethodName(BackupMethod method);

struct BackupJob {
  std::string sourceText;       // "C:"
  std::string destinationText;  // "D:"
  std::string additionalPath;   // relative path below the destination root, may be empty
};

/// The values a run takes from a job text.
struct ParsedJob {
  char sourceLetter = 0;
  char destinationLetter = 0;
  std::string additionalPath;
};

/// The job's source root ("C:\\") and destination root ("D:\\BAK_C", or "D:\\BAK_C\\PATH"
/// with an additional path), upper case.
struct JobRootPaths {
  std::string sourceRoot;
  std::string destinationRoot;
};
[[nodiscard]] JobRootPaths RootPathsOf(const ParsedJob& job);

/// "Backup: %s --> %s, %s".
[[nodiscard]] std::string FormatJobText(std::string_view sourceText, std::string_view destinationText,
                                        std::string_view additionalPath);
[[nodiscard]] inline std::string FormatJobText(const BackupJob& job) {
  return FormatJobText(job.sourceText, job.destinationText, job.additionalPath);
}

/// Source letter: two places after the first ':'; destination letter: two places after
/// the first '>'; path: what follows the first ',' and the one blank after it (the blank
/// may be missing; empty without a ',').
/// A text without ':' or '>', or too short to hold a letter there, is no job: nullopt.
[[nodiscard]] std::optional<ParsedJob> ParseJobText(std::string_view text);

/// The settings one run reads, copied when the run is made; the run may switch
/// CreateDirectoryList on. BackupMethod holds the method of this run, which the counter
/// may have made a full one. A new value holds every setting's default.
struct RunOptions : BackupSettings {
  RunOptions() = default;
  explicit RunOptions(const BackupSettings& settings) : BackupSettings(settings) {}

  [[nodiscard]] backup::BackupMethod Method() const { return static_cast<backup::BackupMethod>(BackupMethod); }

  /// Started automatically: error message boxes are not shown (the log has the errors).
  bool unattended = false;

  friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

}  // namespace vexa::backup
