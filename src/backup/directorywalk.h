// The walk of one job's source tree and the archive step of each directory.
//
// ScanDirectory reads a directory's marker files, collects its directory list and
// pushes the subdirectories to visit; ArchiveDirectory makes the destination directory,
// runs the archive engine there and writes the list file. RunJobs drives both and the
// stack. Paths are Windows-style ("C:\DATA"); the process's current directory follows
// the walk, since the engine works relative to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/archiveengine.h"
#include "platform/error.h"

namespace vexa::backup {

class BackupRun;

/// One pending directory.
struct DirectoryItem {
  std::string destinationParent;  // the parent's destination directory (root item: the job's destination root)
  std::string sourceParent;       // the parent's source path (root item: the drive, "C:")
  std::string name;               // empty for the root item
  // Set by the scan when the directory holds the marker: its name as on disk.
  std::string includeListName;
  std::string excludeListName;

  [[nodiscard]] std::string SourcePath() const;
  [[nodiscard]] std::string DestinationDirectory() const;
};

/// Pending directories; the most recently pushed comes out first.
class DirectoryStack {
 public:
  void Push(DirectoryItem item) { items_.push_back(std::move(item)); }
  [[nodiscard]] DirectoryItem Pop();
  [[nodiscard]] bool Empty() const { return items_.empty(); }
  void Clear() { items_.clear(); }

 private:
  std::vector<DirectoryItem> items_;
};

enum class StepResult {
  Done,      // go on with the next directory (also after errors that were logged)
  DiskFull,  // the destination medium is full: change it and repeat the step
  Fatal,     // the job cannot go on
};

/// The built-in list of directory names that are never visited while the run's
/// auto-exclude switch is on.
inline constexpr std::string_view kAutoExcludeList = "Bak*;Tmp;Temp;Recycle;Recycled";

/// True when `name` matches a pattern of the ';'-separated `list`: "Abc*" matches names
/// beginning with "Abc", any other pattern the equal name ("*" alone matches nothing).
[[nodiscard]] bool MatchesPatternList(std::string_view name, std::string_view list, bool caseSensitive);

/// Logs "Fatal Error: <text>" and, unless the run is unattended, shows the text in a box.
void ReportFatalError(BackupRun& run, const std::string& text);

class DirectoryWalk {
 public:
  explicit DirectoryWalk(BackupRun& run);

  /// The maximum name length of the current job's destination volume.
  void SetDestinationMaxNameLength(std::uint32_t length) { destinationMaxNameLength_ = length; }
  [[nodiscard]] DirectoryStack& Stack() { return stack_; }

  /// Archive this directory (true) or not; pushes the subdirectories to visit.
  [[nodiscard]] bool ScanDirectory(DirectoryItem& item);
  [[nodiscard]] StepResult ArchiveDirectory(const DirectoryItem& item);

 private:
  [[nodiscard]] platform::Win32Error WriteDirectoryList(const std::string& path);
  /// Logs that the destination ran full while `destination` was written.
  [[nodiscard]] StepResult DestinationFull(const std::string& destination);
  void LogUnreadFiles(const std::string& sourcePath);

  BackupRun& run_;
  DirectoryStack stack_;
  std::string directoryList_;  // the list of the directory scanned last
  std::uint32_t destinationMaxNameLength_ = 255;
  std::vector<std::string> unreadFiles_;  // reported by the engine during one call
  archiver::ArchiveEngine engine_;
};

}  // namespace vexa::backup
