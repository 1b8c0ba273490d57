// The walk of one job's source tree and the archive step of each directory.
//
// ScanDirectory enters a directory, reads its marker files, collects its directory list
// and pushes the subdirectories to visit; ArchiveDirectory opens (or makes) the
// destination directory, runs the archive engine with the entered directory as its base
// and writes the list file. RunJobs drives both and the stack. Paths are Windows-style
// ("C:\DATA"). Every directory is entered level by level from the job's source root
// without following links, so a directory swapped for a link is never followed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archiver/archiveengine.h"
#include "backup/backupjob.h"
#include "archiver/enginerequest.h"
#include "backup/destinationtree.h"
#include "backup/directorylist.h"
#include "platform/directory.h"
#include "platform/error.h"
#include "platform/listing.h"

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
  // The attribute word its parent's listing gave it (none for the root item).
  std::optional<std::uint32_t> listedAttributes;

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

/// True when the walk skips the directory `name`: it matches the run's exclude list or,
/// with auto-exclude on, the built-in one.
[[nodiscard]] bool IsExcludedDirectory(std::string_view name, const RunOptions& options);

/// Logs "Fatal Error: <text>" and, unless the run is unattended, shows the text in a box.
void ReportFatalError(BackupRun& run, const std::string& text);

/// Test hooks of the walk.
struct WalkHooks {
  /// Called just before a directory is entered.
  std::function<void(const DirectoryItem&)> beforeEntering;
};

class DirectoryWalk {
 public:
  explicit DirectoryWalk(BackupRun& run, WalkHooks hooks = {});

  /// The job's source root (the drive's directory, named "C:"); every directory of the
  /// job is entered from it.
  void StartJob(platform::Directory sourceRoot) {
    sourceRoot_ = std::move(sourceRoot);
    sourceDevice_.reset();
    openLevels_.Clear();
    current_ = nullptr;
    destinationLevels_ = {};
    destinationWritten_ = false;
  }

  /// True when the current job's steps wrote, made or removed anything in the destination.
  [[nodiscard]] bool DestinationWritten() const { return destinationWritten_; }

  /// The maximum name length of the current job's destination volume.
  void SetDestinationMaxNameLength(std::uint32_t length) { destinationMaxNameLength_ = length; }
  [[nodiscard]] DirectoryStack& Stack() { return stack_; }

  /// Archive this directory (true) or not; pushes the subdirectories to visit. A
  /// directory that cannot be entered (a link now stands in its place, or it may be
  /// listed but not searched) gets an error line and is not archived.
  [[nodiscard]] bool ScanDirectory(DirectoryItem& item);
  /// Archives the directory the last ScanDirectory entered.
  [[nodiscard]] StepResult ArchiveDirectory(const DirectoryItem& item);

 private:
  // A marker found while listing a directory.
  struct Marker {
    std::string name;  // as on disk
    std::uint32_t attributes = 0;
  };
  // What listing a directory found besides its list lines, in listing order.
  struct DirectoryScan {
    std::optional<Marker> halt, skip, include, exclude;
    std::vector<Marker> subdirectories;
    std::vector<std::string> unrepresentable, mountPoints, excluded, specialFiles, ownNames;
  };

  /// Opens the item's directory below the source root; `mountedOn` gets the path of the
  /// level on another file system, when one is, and nothing is entered.
  [[nodiscard]] platform::Win32Error Enter(const DirectoryItem& item, std::string& mountedOn);
  /// Lists the directory entered last into listing_ and directoryList_; false when it
  /// cannot be listed.
  [[nodiscard]] bool ListDirectory(const std::string& path, DirectoryScan& scan);
  /// Logs what the directory holds that is not backed up (below it only when descending).
  void LogLeftOut(const std::string& path, const DirectoryScan& scan, bool descend);
  void LogMountPoint(const std::string& path);
  /// Opens (or makes) the destination directory; a step result when the step ends here.
  [[nodiscard]] std::optional<StepResult> OpenDestination(const DirectoryItem& item, const std::string& shown,
                                                          const platform::Directory*& destination);
  /// ArchiveDirectory's step in the destination directory.
  [[nodiscard]] StepResult ArchiveInDestination(const DirectoryItem& item);
  /// The step's log and result lines for the engine's result; `done` starts the result line.
  [[nodiscard]] StepResult ReportStep(archiver::EngineResult result, const platform::Directory& destination,
                                      const std::string& shown, const std::string& sourcePath, const char* done);
  /// Lists the destination directory once: false (logged) when the archive or list file
  /// is there but not a regular file; `leftovers` gets what interrupted runs left.
  [[nodiscard]] bool OwnFilesAreUsable(const platform::Directory& destination, const std::string& shown,
                                       std::vector<std::string>& leftovers);
  void RemoveLeftovers(const platform::Directory& destination, const std::string& shown,
                       const std::vector<std::string>& leftovers);
  [[nodiscard]] bool IsCopyOfASourceFile(std::string_view name) const;
  [[nodiscard]] bool KeepDamagedArchive(const platform::Directory& destination, const std::string& shown);
  [[nodiscard]] archiver::EngineResult RunEngine(const archiver::EngineRequest& request);
  /// The engine message with the destination named as the user knows it.
  [[nodiscard]] std::string ShownMessage(const platform::Directory& destination, const std::string& shown) const;
  [[nodiscard]] platform::Win32Error WriteDirectoryList(const platform::Directory& destination,
                                                        const std::string& shown);
  void LogFileWarnings(const std::string& sourcePath);
  /// Keeps the source folder's bits and time and the step's own files beside
  /// `destination`; `written`: the engine wrote the archive or copies; `nothingDone`: the
  /// engine found nothing to do.
  [[nodiscard]] StepResult KeepFolderRecord(const platform::Directory& destination, const std::string& shown,
                                            const std::string& sourcePath, bool written, StepResult step,
                                            bool nothingDone = false);
  /// Logs that the destination ran full while `destination` was written.
  [[nodiscard]] StepResult DestinationFull(const std::string& destination);

  BackupRun& run_;
  WalkHooks hooks_;
  platform::Directory sourceRoot_;
  std::optional<std::uint64_t> sourceDevice_;  // its file system's, once a directory below is entered
  platform::OpenLevels openLevels_;  // from the source root down to the directory entered last
  const platform::Directory* current_ = nullptr;  // the directory ScanDirectory entered last, kept in openLevels_
  DestinationLevels destinationLevels_;
  DirectoryStack stack_;
  std::string directoryList_;  // the list of the directory scanned last
  DirectoryListLines listLines_;
  std::vector<platform::FindData> listing_;  // its entries, as listed
  std::optional<platform::FileStatus> currentStatus_;  // its status, when known
  // Whether the destination held an archive when the step opened it, once looked at.
  bool archiveLooked_ = false;
  bool archiveFound_ = false;
  std::uint32_t destinationMaxNameLength_ = 255;
  bool destinationWritten_ = false;
  // Files the engine warned of during one call: the start of the log line, the name.
  std::vector<std::pair<std::string_view, std::string>> fileWarnings_;
  archiver::ArchiveEngine engine_;
};

}  // namespace vexa::backup
