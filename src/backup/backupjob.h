// Backup jobs and the option values of one run.
//
// A job is stored and shown as one text, "Backup: C: --> D:, path". Only the two drive
// letters and the additional path are used by a run; they are read back by position.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

/// The option values one run reads, copied from the settings when the run is made. The
/// defaults are the settings' defaults (app/settings.h declares them; a test keeps the
/// two equal).
struct RunOptions {
  BackupMethod backupMethod = BackupMethod::Full;
  bool clearArchiveAttr = false;

  std::string excludeDirs = "Bak*;Recycled;Temp";
  std::string excludeFiles;
  std::string includeFiles;
  bool storeHiddenSysFiles = true;
  bool excludeFileBefore = false;
  std::string excludeFileBeforeDate;  // "MMDDYYYY"

  // The run's own copies; the run may switch createDirectoryList on.
  bool createDirectoryList = true;
  bool excludeDirsAuto = true;
  bool excludeDirsCase = false;
  bool closeProgressDialog = true;
  int keepGenerations = 0;  // earlier complete full backups kept beside the current tree

  // Compression values.
  bool synchronize = false;
  bool copyFilesOnly = false;
  bool useTmpPath = false;
  std::string tmpPath;
  int compressionLevel = 6;
  int compressionThreads = 0;  // threads packing files at once; 0: one per core

  /// Started automatically: error message boxes are not shown (the log has the errors).
  bool unattended = false;

  friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

}  // namespace vexa::backup
