#include "backup/destinationtree.h"

#include <algorithm>
#include <string>
#include <vector>

#include "backup/backuprun.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace vexa::backup {

using platform::IsSeparator;
using platform::kErrorSuccess;
using platform::Win32Error;

// Runs of separators and a trailing one make no empty levels: "D:\\A\" gives only "A", and "D:"
// gives none. The path must have at least two characters, or substr(2) throws.
std::vector<std::string> SplitBelowDrive(std::string_view path, std::string& drive) {
  drive = std::string(path.substr(0, 2)) + "\\";
  std::vector<std::string> levels;
  std::string level;
  for (const char c : path.substr(2)) {
    if (!IsSeparator(c)) {
      level += c;
    } else if (!level.empty()) {
      levels.push_back(std::move(level));
      level.clear();
    }
  }
  if (!level.empty()) levels.push_back(std::move(level));
  return levels;
}

namespace {

// The drive's directory and the levels opened below it are kept while the drive's path
// still leads to that directory (a medium changed in between has another): one status
// query tells it. Otherwise the directory is opened afresh and the levels go.
Win32Error OpenDriveDirectory(const std::string& drive, DestinationLevels& opened) {
  platform::FileStatus now;
  if (opened.driveDirectory.IsOpen() && opened.drive == drive &&
      !platform::QueryFileStatus(drive + ".", now).Failed() && now.SameFileAs(opened.root))
    return kErrorSuccess;
  opened.levels.Clear();
  opened.driveDirectory.Close();
  platform::Directory root;
  if (const Win32Error error = root.Open(drive); error.Failed()) return error;
  // Without its status it is opened again next time.
  if (platform::QueryFileStatus(root.PathOf("."), opened.root).Failed()) opened.root = {};
  opened.drive = drive;
  opened.driveDirectory = std::move(root);
  return kErrorSuccess;
}

}  // namespace

Win32Error OpenDestinationDirectory(std::string_view path, std::uint32_t attributes, std::uint32_t mode,
                                    const platform::Directory*& directory, DestinationLevels& opened, bool* changed) {
  directory = nullptr;
  std::string drive;
  const std::vector<std::string> levels = SplitBelowDrive(path, drive);
  opened.madeLast = false;
  if (const Win32Error error = OpenDriveDirectory(drive, opened); error.Failed()) return error;
  const platform::Directory& root = opened.driveDirectory;
  if (levels.empty()) {
    directory = &root;
    return kErrorSuccess;
  }
  // The last level is always opened again.
  for (std::size_t i = opened.levels.KeepShared(levels); i < levels.size(); ++i) {
    const bool last = i + 1 == levels.size();
    const platform::Directory& parent = opened.levels.Parent(i, root);
    platform::Directory child;
    Win32Error error = child.OpenChild(parent, levels[i]);
    if (error == platform::kErrorFileNotFound) {
      error = platform::CreateDirectory(parent.PathOf(levels[i]), last ? (mode & 07777) | 0700 : 0777);
      if (!error.Failed() && changed) *changed = true;
      if (!error.Failed() && last) opened.madeLast = true;
      if (!error.Failed() || error == platform::kErrorAlreadyExists) error = child.OpenChild(parent, levels[i]);
    }
    if (error.Failed()) return error;
    if (last) (void)platform::SetDirectoryAttributes(child, levels[i], attributes, changed);
    opened.levels.Push(levels[i], std::move(child));
  }
  directory = &opened.levels.Deepest(root);
  return kErrorSuccess;
}

TreeDeletion DeleteEntryTree(BackupRun& run, const platform::Directory& parent, const std::string& shown,
                             std::string_view name, bool keepTop, const platform::FileStatus& source) {
  platform::DeletionFailure failure;
  // The tree is named through its parent's handle; failures are shown under its own name.
  const std::string anchor = parent.PathOf(name);
  if (!platform::DeleteTree(anchor, keepTop, &failure, &source).Failed()) return TreeDeletion::Deleted;
  if (failure.isKept) return TreeDeletion::HoldsSource;
  // The entry's path below the tree ("/A/B/F"); it stays, and so does every directory
  // between it and the tree, each with its line.
  const std::string below = failure.path.substr(std::min(anchor.size(), failure.path.size()));
  const auto shownAs = [&shown](std::string_view posix) {
    std::string path = shown + std::string(posix);
    std::replace(path.begin() + static_cast<std::ptrdiff_t>(shown.size()), path.end(), '/', '\\');
    return path;
  };
  run.AppendLog("Error : Cannot " + std::string(failure.isDirectory ? "remove directory " : "delete file ") +
                shownAs(below) + ".\r\n");
  // For "/A/B/F" this logs "/A/B", then "/A", and ends at the slash in position 0, so the top of
  // the tree gets no line. Each line counts as an error of the run.
  for (auto cut = below.rfind('/'); cut != std::string::npos && cut > 0; cut = below.rfind('/', cut - 1)) {
    run.AppendLog("Error : Cannot remove directory " + shownAs(std::string_view(below).substr(0, cut)) + ".\r\n");
  }
  return TreeDeletion::Stopped;
}

}  // namespace vexa::backup
