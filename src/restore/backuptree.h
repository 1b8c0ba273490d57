// The directories of a backup tree with their archive or copies, listed through open
// directory handles without following any link, so that no path length limits the walk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/treenames.h"
#include "platform/attributes.h"
#include "platform/directory.h"
#include "platform/files.h"

namespace vexa::restore {

using backup::kArchiveName;
using backup::kListName;

struct TreeFile {
  std::string name;
  std::string path;              // for messages
  platform::FileStatus status;  // lstat
};

struct TreeDirectory {
  std::string relativePath;  // "" for the top, "a/b" below it
  std::string path;          // for messages
  platform::FileStatus status;
  std::optional<TreeFile> archive;  // its "$backup.zip"
  std::optional<TreeFile> list;     // its "$backup.dir"
  std::optional<platform::DirectoryRecord> record;  // the source directory's bits and time, where kept
  std::vector<TreeFile> copies;     // its other files and links (copy-only backups), beside an archive too
  std::vector<TreeFile> notFiles;   // one of the program's own names that is no regular file
};

struct TreeProblem {
  std::string path;
  std::string reason;
};

struct BackupTree {
  platform::Directory root;                // open while the tree is worked on
  std::vector<TreeDirectory> directories;  // each parent right before its children
  std::vector<TreeProblem> problems;       // directories that could not be listed or entered
  std::vector<std::string> unusable;       // names holding "\", which no backup writes and no path can reach
  bool missing = false;                    // the top does not exist
};

/// Lists the tree below `root` (a POSIX path; a link there is followed). Links to
/// directories and special files are left out; other file systems mounted inside are
/// not entered.
[[nodiscard]] BackupTree ListBackupTree(const std::string& root);

/// Opens the tree's directory `relativePath`, one level below the other from `root`
/// without following a link. `levels` keeps the levels shared with the directory it
/// opened before, so that a walk in tree order opens each level once.
[[nodiscard]] platform::Win32Error OpenTreeDirectory(const platform::Directory& root, std::string_view relativePath,
                                                     platform::OpenLevels& levels, platform::Directory& directory);

/// The cause of `error`, in words ("disk full", "permission denied").
[[nodiscard]] std::string Cause(platform::Win32Error error);

}  // namespace vexa::restore
