#include "restore/backuptree.h"

#include "platform/attributes.h"
#include "platform/listing.h"
#include "platform/paths.h"

namespace vexa::restore {

BackupTree ListBackupTree(const std::string& root) {
  BackupTree tree;
  TreeDirectory top;
  top.path = root;
  if (platform::QueryFileStatus(root, top.status) != platform::kErrorSuccess || !top.status.isDirectory) {
    tree.problems.push_back(root);
    return tree;
  }
  tree.directories.push_back(std::move(top));
  for (std::size_t i = 0; i < tree.directories.size(); ++i) {
    const std::string path = tree.directories[i].path;
    const std::string relative = tree.directories[i].relativePath;
    platform::FileFinder finder;
    platform::FindData data;
    const platform::Win32Error error = finder.First(platform::JoinPosixPath(path, "*"), data);
    if (error == platform::kErrorFileNotFound) continue;  // empty
    if (error != platform::kErrorSuccess) {
      tree.problems.push_back(path);
      continue;
    }
    std::vector<TreeDirectory> children;
    do {
      TreeFile file{data.name, platform::JoinPosixPath(path, data.name), {}};
      if (platform::HasUnrepresentableName(data.name)) {
        tree.unusable.push_back(file.path);
        continue;
      }
      if (platform::QueryFileStatus(file.path, file.status) != platform::kErrorSuccess) continue;
      if (file.status.isDirectory) {
        if ((data.attributes & platform::kAttributeReparsePoint) != 0) continue;  // another file system
        children.push_back({platform::JoinPosixPath(relative, data.name), file.path, file.status, std::nullopt, {}});
      } else if (data.name == kArchiveName && file.status.isRegular) {
        tree.directories[i].archive = std::move(file);
      } else if (data.name != kListName && (file.status.isRegular || file.status.isSymbolicLink)) {
        tree.directories[i].copies.push_back(std::move(file));
      }
    } while (finder.Next(data) == platform::kErrorSuccess);
    if (tree.directories[i].archive) tree.directories[i].copies.clear();
    for (TreeDirectory& child : children) tree.directories.push_back(std::move(child));
  }
  return tree;
}

}  // namespace vexa::restore
