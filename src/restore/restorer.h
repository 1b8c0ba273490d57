// Bringing files back from a backup tree: archives and copies, into a target directory.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::restore {

struct RestoreOptions {
  std::string backup;  // a backup tree or a directory of one (POSIX path)
  std::string target;  // where the files go; created with its parents when missing
  std::vector<std::string> patterns;  // "*" and "?"; with a "/" matched against the path below `backup`, else the name
  /// Paths below `backup` ("docs/a.txt", "docs"): only these files and folders, a folder
  /// with everything below it; empty: everything. Patterns, when given, apply as well.
  std::vector<std::string> selection;
  bool overwrite = false;  // replace files in the target that are newer than the backup
  unsigned threads = 0;    // directories restored at once; 0: one per processor
  /// Called as the backup's directories are done, in tree order (done, total), one call at
  /// a time from the restoring threads; may be empty.
  std::function<void(std::size_t done, std::size_t total)> progress;
  const std::atomic<bool>* stop = nullptr;  // when set, the restore ends before the next file
};

struct RestoreResult {
  std::size_t restored = 0;  // files and links written
  std::size_t kept = 0;      // newer files in the target left as they were
  std::size_t failed = 0;    // entries or copies that could not be restored
  bool stopped = false;      // ended by `stop` before everything was restored
};

/// Restores the tree. Nothing is ever written outside `target`: entry names are read
/// with "\\" as a separator first, then names that are absolute, start with a drive or
/// hold an empty, "." or ".." part, and anything below a link, are refused; every
/// directory of the target is entered without following links; each file is written
/// under a temporary name and renamed into place (once on the disk when it replaces a
/// file); the restore ends with the target's file system flushed. The target is made
/// with its parents when missing; one that is the backup folder, lies inside it or holds
/// it is refused.
/// `report` receives one line per file not restored or kept, and per leftover of an
/// interrupted restore removed: one call at a time, in tree order whatever the threads.
[[nodiscard]] RestoreResult RestoreTree(const RestoreOptions& options,
                                        const std::function<void(std::string_view line)>& report);

/// "Restored N files and links into TARGET; K newer files kept; F not restored."
[[nodiscard]] std::string RestoreSummary(const RestoreResult& result, std::string_view target);

}  // namespace vexa::restore
