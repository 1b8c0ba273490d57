// Generations of a job's backup tree.
//
// A full run moves the job's tree aside by one rename to "<tree>.<YYYY-MM-DD_HHMMSS>"
// (the local time the run started; "_2", "_3", ... added when that name is taken) and
// writes the new tree under the tree's own name. The new tree carries the marker file
// kRunMarkerName at its root until its run completed; only then are earlier generations
// deleted, down to the number the user keeps. Every generation is an ordinary tree.
//
// Nothing here follows a link: the tree's parent is opened level by level without
// following one, and every name is used relative to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/times.h"
#include "backup/treenames.h"

namespace vexa::backup {

class BackupRun;

/// The directory holding a job's tree, and the tree's own name in it.
struct TreePlace {
  platform::Directory parent;
  std::string parentShown;  // "D:" or "D:\BAK_C"
  std::string name;         // "BAK_C" or "PATH"

  /// "D:\BAK_C.2026-12-16_080000" for `entry` "BAK_C.2026-12-16_080000".
  [[nodiscard]] std::string Shown(std::string_view entry) const { return parentShown + "\\" + std::string(entry); }
};

/// Opens the parent of the tree `tree` ("D:\BAK_C" or "D:\BAK_C\PATH"), making the
/// missing levels above the tree when `create`. Errors:
/// kErrorFileNotFound when a level above the tree is missing, kErrorStoppedOnSymlink or
/// kErrorDirectory when a link or a file stands there, kErrorInvalidParameter for a
/// drive's own directory.
[[nodiscard]] platform::Win32Error OpenTreePlace(std::string_view tree, TreePlace& place, bool create);

enum class TreeState {
  Missing,
  Complete,       // a directory without the marker
  Unfinished,     // a directory with the marker: its full run did not complete
  NotADirectory,  // a link or a file
};
[[nodiscard]] TreeState StateOf(const TreePlace& place, std::string_view entry);

/// "2026-12-16_080000".
[[nodiscard]] std::string GenerationStamp(const platform::SystemTime& time);

/// True for "<tree>.<stamp>" and "<tree>.<stamp>_<n>".
[[nodiscard]] bool IsGenerationName(std::string_view tree, std::string_view name);

/// The earlier generations of the tree `tree` in `parent`, real directories only (never
/// a link), oldest first.
[[nodiscard]] std::vector<std::string> EarlierGenerations(const platform::Directory& parent, std::string_view tree);
[[nodiscard]] inline std::vector<std::string> EarlierGenerations(const TreePlace& place) {
  return EarlierGenerations(place.parent, place.name);
}

/// True when the directory `source` (device and inode) is the entry `name` of `parent`
/// or lies below it, however it is reached (a bind mount included). Links are not
/// followed, mount points not entered.
[[nodiscard]] bool TreeHoldsDirectory(const platform::Directory& parent, std::string_view name,
                                      const platform::FileStatus& source);

/// Renames the tree to "<tree>.<stamp>", or the first free "<tree>.<stamp>_<n>"; never
/// replaces an entry (a link planted there included). `moved` gets the new name.
[[nodiscard]] platform::Win32Error MoveTreeAside(const TreePlace& place, std::string_view stamp, std::string& moved);

/// Makes the new tree's directory (permission bits `mode`) and writes the marker into
/// it. Logs what fails: false.
bool StartNewTree(BackupRun& run, const TreePlace& place, std::uint32_t mode);

/// Publishes the tree as complete: everything written is flushed to the device, then the
/// marker goes, and its removal is flushed too. Logs what fails: false.
bool CompleteNewTree(BackupRun& run, const TreePlace& place);

/// After a completed full run: deletes the earlier generations but the `keep` newest,
/// oldest first, each logged. None is entered where it holds the directory `source`.
void DeleteOldGenerations(BackupRun& run, const TreePlace& place, int keep, const platform::FileStatus& source);

/// The destination is full during a full run: deletes the oldest earlier generation; the
/// last one only when `keep` is 0. Logs it with the space it freed; false when none
/// could go.
bool FreeSpaceFromGenerations(BackupRun& run, const TreePlace& place, int keep, const platform::FileStatus& source);

}  // namespace vexa::backup
