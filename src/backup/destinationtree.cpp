#include "backup/destinationtree.h"

#include <string>

#include "backup/backuprun.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/paths.h"

namespace vexa::backup {

using platform::IsSeparator;
using platform::JoinPath;
using platform::kErrorSuccess;
using platform::Win32Error;

namespace {

Win32Error CreateIfMissing(const std::string& path, std::uint32_t mode) {
  if (path.size() <= 1 || path.back() == ':') return kErrorSuccess;
  platform::FileStatus status;
  const Win32Error query = platform::QueryFileStatus(path, status);
  if (query == kErrorSuccess) return kErrorSuccess;
  if (query != platform::kErrorFileNotFound && query != platform::kErrorPathNotFound) return query;
  return platform::CreateDirectory(path, mode);
}

}  // namespace

Win32Error CreateDirectoryChain(std::string_view path, std::uint32_t attributes, std::uint32_t mode) {
  std::string whole(path);
  while (whole.size() > 1 && IsSeparator(whole.back())) whole.pop_back();
  platform::FileStatus status;
  if (platform::QueryFileStatus(whole, status) != kErrorSuccess) {  // else every level exists already
    for (std::size_t i = 1; i < whole.size(); ++i) {
      if (!IsSeparator(whole[i]) || IsSeparator(whole[i - 1])) continue;
      if (const Win32Error error = CreateIfMissing(whole.substr(0, i), 0777); error != kErrorSuccess) return error;
    }
    if (const Win32Error error = CreateIfMissing(whole, (mode & 07777) | 0700); error != kErrorSuccess) return error;
  }
  (void)platform::SetFileAttributes(whole, attributes);
  return kErrorSuccess;
}

bool DeleteTree(BackupRun& run, std::string_view directory) {
  platform::FileFinder finder;
  platform::FindData entry;
  if (finder.First(JoinPath(directory, "*.*"), entry) != kErrorSuccess) return true;
  do {
    const std::string path = JoinPath(directory, entry.name);
    const bool isDirectory = (entry.attributes & platform::kAttributeDirectory) != 0;
    if (platform::HasUnrepresentableName(entry.name)) {
      // The path would name another file; leave this one and say so.
      run.AppendLog("Error : Cannot " + std::string(isDirectory ? "remove directory " : "delete file ") + path +
                    ".\r\n");
      return false;
    }
    if (isDirectory) {
      if (!(entry.attributes & platform::kAttributeReparsePoint)) (void)DeleteTree(run, path);
      if (platform::RemoveDirectory(path) != kErrorSuccess) {
        run.AppendLog("Error : Cannot remove directory " + path + ".\r\n");
        return false;
      }
    } else {
      constexpr std::uint32_t kProtected =
          platform::kAttributeReadOnly | platform::kAttributeHidden | platform::kAttributeSystem;
      if ((entry.attributes & kProtected) && !(entry.attributes & platform::kAttributeReparsePoint)) {
        (void)platform::SetFileAttributes(path, platform::kAttributeNormal);
      }
      if (platform::DeleteFile(path) != kErrorSuccess) {
        run.AppendLog("Error : Cannot delete file " + path + ".\r\n");
        return false;
      }
    }
  } while (finder.Next(entry) == kErrorSuccess);
  return true;
}

}  // namespace vexa::backup
