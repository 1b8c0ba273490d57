// What a backup holds, read as it is looked at: one folder at a time (its subfolders,
// and its files from the archive's central directory or its copies), the generations
// beside a tree, a search over a tree, and the versions of one file. Nothing here
// follows a link or writes anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/times.h"

namespace vexa::restore {

/// A backup tree: the current one or an earlier generation beside it.
struct Generation {
  std::string path;   // POSIX path of the tree
  std::string label;  // "current", or the generation's stamp ("2026-12-16_080000")
  bool current = false;
  bool complete = true;  // false while its full run has not completed
};

/// The tree `tree` (when it is there) and its earlier generations, newest first.
[[nodiscard]] std::vector<Generation> GenerationsOf(const std::string& tree);

/// A file (or link) the backup holds.
struct BackedUpFile {
  std::string name;  // below its folder: "a.txt" ("sub/x.txt" in an archive written elsewhere)
  std::uint64_t size = 0;
  platform::FileTime modified;
  std::uint32_t mode = 0;  // permission bits
  bool isLink = false;
  std::string linkTarget;            // for a link
  std::optional<std::uint32_t> crc;  // for an archived file
};

struct FolderListing {
  std::vector<std::string> folders;   // the subfolders' names, sorted
  std::vector<BackedUpFile> files;    // sorted by name
  std::vector<std::string> problems;  // what could not be read, in words
};

/// Lists the folder `relative` ("" for the top, "a/b" below it) of the tree `tree`.
[[nodiscard]] FolderListing ListFolder(const std::string& tree, std::string_view relative);

/// Receives a file found: its folder (relative to the tree) and the file.
using FoundFile = std::function<void(const std::string& folder, const BackedUpFile& file)>;

/// Every file of the tree `tree` at or below the folder `relative` whose name matches
/// `pattern` ("*" and "?"; with a "/" matched against the path below `relative`; empty:
/// every file), folder by folder, each folder's files before its subfolders. Returns the
/// problems met; ends early when `stop` is set.
std::vector<std::string> SearchTree(const std::string& tree, std::string_view relative, std::string_view pattern,
                                    const FoundFile& found, const std::atomic<bool>* stop = nullptr);

/// One version of a file, and the generations that hold it.
struct FileVersion {
  BackedUpFile file;
  std::vector<Generation> heldBy;  // in the order of the generations given; the first is the newest
};

/// The distinct versions of the file `relative` (its path below the tree) in
/// `generations`, in their order; two generations hold the same version when size, time
/// and CRC agree.
[[nodiscard]] std::vector<FileVersion> VersionsOf(const std::vector<Generation>& generations, std::string_view relative);

/// "2026-12-16 08:00:00" in local time; dashes when the time is not known.
[[nodiscard]] std::string LocalTimeText(platform::FileTime time);

}  // namespace vexa::restore
