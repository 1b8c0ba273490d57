/*
 * Creates a directory path from the top down, one CreateDirectory call per prefix, and finally
 * checks that the whole path is a directory.
 */
#include "platform/files.h"

namespace vexa::platform {

Win32Error CreateDirectories(std::string_view path, std::uint32_t mode) {
  // Starting at 1 skips a leading slash: "/a/b" tries "/a", then "/a/b" when no slash is left.
  for (std::size_t slash = path.find_first_of("/\\", 1);; slash = path.find_first_of("/\\", slash + 1)) {
    const std::string_view folder = path.substr(0, slash);
    if (const Win32Error error = CreateDirectory(folder, mode); error.Failed() && error != kErrorAlreadyExists)
      return error;
    if (slash == std::string_view::npos) break;
  }
  // An existing file was tolerated above like an existing folder; the status tells them apart.
  FileStatus status;
  if (const Win32Error error = QueryFileStatus(path, status); error.Failed()) return error;
  return status.isDirectory ? kErrorSuccess : kErrorAlreadyExists;
}

}  // namespace vexa::platform
