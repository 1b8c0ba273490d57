/*
 * Walks a backup depth first and fills one shared BackupTree, which the restorer then works
 * through. ListBackupTree opens the top and hands it to TreeLister, where Visit sorts a
 * directory's names through ListInto, stores the result and recurses. A failure below the top is
 * noted in problems and the walk goes on; one at the top ends it with the root handle closed.
 * OpenTreeDirectory later reaches a directory again from such a root handle by its relative path.
 */
#include "restore/backuptree.h"

#include "platform/attributes.h"
#include "platform/listing.h"
#include "platform/paths.h"

namespace vexa::restore {
namespace {

using platform::kErrorSuccess;
using platform::Win32Error;

class TreeLister {
 public:
  explicit TreeLister(BackupTree& tree) : tree_(tree) {}

  // Lists `directory` into `here`, then each subdirectory below it, depth first.
  void Visit(const platform::Directory& directory, TreeDirectory here) {
    // Copied out because `here` is moved into the tree before the children need both paths.
    const std::string path = here.path;
    const std::string relative = here.relativePath;
    std::vector<std::string> children;
    ListInto(directory, here, children);
    here.record = backup::ReadFolderRecord(directory);
    // Stored before any child is visited: the restorer looks a parent up among the directories
    // already seen, and would start a child at once if its parent came later.
    tree_.directories.push_back(std::move(here));
    for (const std::string& name : children) {
      TreeDirectory child;
      child.relativePath = platform::JoinPosixPath(relative, name);
      child.path = platform::JoinPosixPath(path, name);
      platform::Directory opened;
      // Opened from the parent's handle, which stays open while its children are visited, so the
      // walk holds one handle for each level it is deep.
      Win32Error error = opened.OpenChild(directory, name);
      if (!error.Failed()) error = platform::QueryFileStatus(opened.PathOf("."), child.status);
      if (error.Failed()) {
        tree_.problems.push_back({child.path, "cannot be entered: " + Cause(error)});
        continue;
      }
      Visit(opened, std::move(child));
    }
  }

 private:
  void ListInto(const platform::Directory& directory, TreeDirectory& here, std::vector<std::string>& children) {
    platform::FileFinder finder;
    platform::FindData data;
    Win32Error error = finder.First(directory.PathOf("*"), data, platform::ListingDetail::WithoutStoredAttributes);
    for (; !error.Failed(); error = finder.Next(data)) {
      TreeFile file{data.name, platform::JoinPosixPath(here.path, data.name), {}};
      if (platform::HasUnrepresentableName(data.name)) {
        tree_.unusable.push_back(file.path);
        continue;
      }
      if (platform::QueryFileStatus(directory.PathOf(data.name), file.status).Failed()) continue;  // gone
      const bool own = backup::IsOwnName(data.name);
      // Tested before the directory case, so that a directory under one of the program's own names
      // is noted here and not entered.
      if (own && !file.status.isRegular) {
        here.notFiles.push_back(std::move(file));
      } else if (file.status.isDirectory) {
        if ((data.attributes & platform::kAttributeReparsePoint) == 0) children.push_back(data.name);  // else another file system
      } else if (data.name == kArchiveName) {
        here.archive = std::move(file);
      } else if (data.name == kListName) {
        here.list = std::move(file);
      } else if (!own && (file.status.isRegular || file.status.isSymbolicLink)) {
        // What matches no branch is left out without a problem noted: sockets, devices, and
        // regular files with another of the program's own names.
        here.copies.push_back(std::move(file));
      }
    }
    // The loop always ends on an error; these two only say that there was nothing, or nothing
    // more, to list. Entries found before a real failure are kept.
    if (error != platform::kErrorFileNotFound && error != platform::kErrorNoMoreFiles)
      tree_.problems.push_back({here.path, "cannot be listed: " + Cause(error)});
  }

  BackupTree& tree_;
};

}  // namespace

BackupTree ListBackupTree(const std::string& root) {
  BackupTree tree;
  TreeDirectory top;
  top.path = root;
  Win32Error error = tree.root.Open(root);
  if (!error.Failed()) error = platform::QueryFileStatus(tree.root.PathOf("."), top.status);
  if (error.Failed()) {
    tree.missing = error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
    tree.problems.push_back({root, "cannot be opened: " + Cause(error)});
    // The status query can fail with the handle already open, and the restorer takes a closed root
    // as the sign that there is no tree to work on.
    tree.root.Close();
    return tree;
  }
  TreeLister(tree).Visit(tree.root, std::move(top));
  return tree;
}

Win32Error OpenTreeDirectory(const platform::Directory& root, std::string_view relativePath,
                             platform::OpenLevels& levels, platform::Directory& directory) {
  std::vector<std::string_view> names;
  for (std::string_view rest = relativePath; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    names.push_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  Win32Error error = kErrorSuccess;
  // After "a/b", a call for "a/c" keeps the level "a" and starts at i = 1, so only "c" is opened.
  for (std::size_t i = levels.KeepShared(names); i < names.size() && !error.Failed(); ++i) {
    platform::Directory child;
    error = child.OpenChild(levels.Parent(i, root), names[i]);
    if (!error.Failed()) levels.Push(names[i], std::move(child));
  }
  // The caller gets a handle of its own, since a later call may drop this level.
  if (!error.Failed()) error = levels.Deepest(root).Duplicate(directory);
  return error;
}

std::string Cause(Win32Error error) {
  switch (error.Code()) {
    case platform::kErrorDiskFull.Code():
    case platform::kErrorHandleDiskFull.Code():
      return "disk full";
    case platform::kErrorAccessDenied.Code():
      return "permission denied";
    case platform::kErrorFileNotFound.Code():
    case platform::kErrorPathNotFound.Code():
      return "not found";
    case platform::kErrorStoppedOnSymlink.Code():
      return "a link is in the way";
    case platform::kErrorDirectory.Code():
      return "not a directory";
    case platform::kErrorAlreadyExists.Code():
    case platform::kErrorFileExists.Code():
      return "something of that name is in the way";
    case platform::kErrorFilenameExcedRange.Code():
      return "the name is too long";
    case platform::kErrorTooManyOpenFiles.Code():
      return "too many open files";
    case platform::kErrorNotEnoughMemory.Code():
      return "out of memory";
    case platform::kErrorNotReady.Code():
      return "the device is not ready (input/output error)";
    case platform::kErrorInvalidName.Code():
      return "the name is not valid";
    default: return platform::DescribeError(error);
  }
}

}  // namespace vexa::restore
