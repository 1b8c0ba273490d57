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
    const std::string path = here.path;
    const std::string relative = here.relativePath;
    std::vector<std::string> children;
    ListInto(directory, here, children);
    here.record = backup::ReadFolderRecord(directory);
    tree_.directories.push_back(std::move(here));
    for (const std::string& name : children) {
      TreeDirectory child;
      child.relativePath = platform::JoinPosixPath(relative, name);
      child.path = platform::JoinPosixPath(path, name);
      platform::Directory opened;
      Win32Error error = opened.OpenChild(directory, name);
      if (error == kErrorSuccess) error = platform::QueryFileStatus(opened.PathOf("."), child.status);
      if (error != kErrorSuccess) {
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
    for (; error == kErrorSuccess; error = finder.Next(data)) {
      TreeFile file{data.name, platform::JoinPosixPath(here.path, data.name), {}};
      if (platform::HasUnrepresentableName(data.name)) {
        tree_.unusable.push_back(file.path);
        continue;
      }
      if (platform::QueryFileStatus(directory.PathOf(data.name), file.status) != kErrorSuccess) continue;  // gone
      const bool own = backup::IsOwnName(data.name);
      if (own && !file.status.isRegular) {
        here.notFiles.push_back(std::move(file));
      } else if (file.status.isDirectory) {
        if ((data.attributes & platform::kAttributeReparsePoint) == 0) children.push_back(data.name);  // else another file system
      } else if (data.name == kArchiveName) {
        here.archive = std::move(file);
      } else if (data.name == kListName) {
        here.list = std::move(file);
      } else if (!own && (file.status.isRegular || file.status.isSymbolicLink)) {
        here.copies.push_back(std::move(file));
      }
    }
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
  if (error == kErrorSuccess) error = platform::QueryFileStatus(tree.root.PathOf("."), top.status);
  if (error != kErrorSuccess) {
    tree.missing = error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
    tree.problems.push_back({root, "cannot be opened: " + Cause(error)});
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
  for (std::size_t i = levels.KeepShared(names); i < names.size() && error == kErrorSuccess; ++i) {
    platform::Directory child;
    error = child.OpenChild(levels.Parent(i, root), names[i]);
    if (error == kErrorSuccess) levels.Push(names[i], std::move(child));
  }
  if (error == kErrorSuccess) error = levels.Deepest(root).Duplicate(directory);
  return error;
}

std::string Cause(Win32Error error) {
  switch (error) {
    case platform::kErrorDiskFull:
    case platform::kErrorHandleDiskFull: return "disk full";
    case platform::kErrorAccessDenied: return "permission denied";
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound: return "not found";
    case platform::kErrorStoppedOnSymlink: return "a link is in the way";
    case platform::kErrorDirectory: return "not a directory";
    case platform::kErrorAlreadyExists:
    case platform::kErrorFileExists: return "something of that name is in the way";
    case platform::kErrorFilenameExcedRange: return "the name is too long";
    case platform::kErrorTooManyOpenFiles: return "too many open files";
    case platform::kErrorNotEnoughMemory: return "out of memory";
    case platform::kErrorNotReady: return "the device is not ready (input/output error)";
    case platform::kErrorInvalidName: return "the name is not valid";
    default: return platform::DescribeError(error);
  }
}

}  // namespace vexa::restore
