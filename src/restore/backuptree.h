// The directories of a backup tree with their archive or copies, listed without
// following any link.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace vexa::restore {

inline constexpr std::string_view kArchiveName = "$backup.zip";
inline constexpr std::string_view kListName = "$backup.dir";

struct TreeFile {
  std::string name;
  std::string path;
  platform::FileStatus status;  // lstat
};

struct TreeDirectory {
  std::string relativePath;  // "" for the top, "a/b" below it
  std::string path;
  platform::FileStatus status;
  std::optional<TreeFile> archive;  // its "$backup.zip"
  std::vector<TreeFile> copies;     // without an archive: its files and links (copy-only backups)
};

struct BackupTree {
  std::vector<TreeDirectory> directories;  // parents before their children
  std::vector<std::string> problems;       // directories that could not be listed
  std::vector<std::string> unusable;       // names holding "\\", which no backup writes and no path can reach
};

/// Lists the tree below `root` (a POSIX path). Links to directories and special files
/// are left out; other file systems mounted inside are not entered.
[[nodiscard]] BackupTree ListBackupTree(const std::string& root);

}  // namespace vexa::restore
