// Helpers shared by the platform's implementation files; not part of its interface.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/drives.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/times.h"

namespace vexa::platform::detail {

/// The directory part of a POSIX path ("." when it has none, "/" for "/x").
[[nodiscard]] std::string ParentOf(std::string_view posixPath);
/// The last component of a POSIX path.
[[nodiscard]] std::string_view LastComponent(std::string_view posixPath);
/// True when `path` is `directory` or lies below it (whole components).
[[nodiscard]] bool IsAtOrBelow(std::string_view path, std::string_view directory);
/// True when `posixPath` is exactly the directory of a mapped drive.
[[nodiscard]] bool IsDriveDirectory(std::string_view posixPath);

// ---- POSIX only (defined in the *_posix.cpp files) ----

/// ToPosixPath, with a relative path anchored at the calling thread's base directory
/// (a path through the base's descriptor, so it resolves as openat() would).
[[nodiscard]] Win32Error ResolvePath(std::string_view path, std::string& posixPath);

/// The path naming this process's descriptor `fd` ("/proc/self/fd/7").
[[nodiscard]] std::string DescriptorPath(int fd);

/// The descriptor of a path through one of this process's own descriptors
/// ("/proc/self/fd/7/name"), and where its number ends; -1 for any other path (a number
/// written with a leading zero, which /proc does not know, included).
[[nodiscard]] std::pair<int, std::size_t> DescriptorOf(std::string_view path);

/// The POSIX calls on a resolved path. A path through one of this process's own
/// descriptors ("/proc/self/fd/7/name", as Directory::PathOf and the base directory give
/// them) goes to the *at() call on that descriptor, which names the same file without the
/// kernel walking /proc; any other path goes as it is. Results and errno as the calls'.
int Lstat(const std::string& posixPath, struct stat& status);
/// A status query's answer as a FileStatus.
[[nodiscard]] FileStatus StatusOf(const struct stat& status);
int Stat(const std::string& posixPath, struct stat& status);
int Open(const std::string& posixPath, int flags, mode_t mode = 0);
int Rename(const std::string& from, const std::string& to);
int Unlink(const std::string& posixPath);
int Mkdir(const std::string& posixPath, mode_t mode);
int Chmod(const std::string& posixPath, mode_t mode);
/// lgetxattr: through getxattrat() where the kernel has it (Linux 6.13 on), else as it is.
[[nodiscard]] long Lgetxattr(const std::string& posixPath, const char* name, void* value, std::size_t size);

/// LastSystemError(), with "not found" told apart as Windows does: kErrorPathNotFound
/// when the directory that should hold `posixPath` is missing too.
[[nodiscard]] Win32Error LastErrorFor(const std::string& posixPath);

/// LastErrorFor, with ENOTDIR on a path that names a file or link (a directory operation
/// asked of a non-directory) as kErrorDirectory.
[[nodiscard]] Win32Error DirectoryErrorFor(const std::string& posixPath);

[[nodiscard]] FileTime FileTimeOf(const struct timespec& time);
[[nodiscard]] struct timespec TimespecOf(FileTime time);

/// The mount points of CurrentMountTable() (empty when it cannot be read).
[[nodiscard]] std::vector<std::string> CurrentMountPoints();

/// True when `mounts` names `realPath` as a mount point.
[[nodiscard]] bool IsListedMountPoint(const std::vector<MountEntry>& mounts, std::string_view realPath);

/// True when `directory` (absolute, already stat'ed as `status`) is the root of a
/// mount: its device differs from its parent's, or the mount table names it (bind mounts).
/// `real`, when given, is RealPath(directory), already known.
[[nodiscard]] bool IsMountPoint(const std::string& directory, const struct stat& status,
                                const std::string* real = nullptr);

/// True when `directory` exists and is a mount point (a medium is mounted there).
[[nodiscard]] bool IsMediumMounted(const std::string& directory);

/// True when the directory `posixPath` (lstat'ed as `status`) is a mount of another file
/// system inside a drive: a mount point that is not itself a drive's directory.
[[nodiscard]] bool IsForeignMount(const std::string& posixPath, const struct stat& status);

/// realpath(), or "" when it fails. A path naming an open directory by its descriptor
/// ("/proc/self/fd/7", also followed by "/.") takes one look at the descriptor's link.
[[nodiscard]] std::string RealPath(const std::string& path);

/// The attribute word of an lstat'ed entry; without `readStored` the bits kept in the
/// extended attribute are left out (the archive bit then reads as set).
[[nodiscard]] std::uint32_t AttributesOf(const std::string& posixPath, const struct stat& status, bool mountPoint,
                                         bool readStored = true);

}  // namespace vexa::platform::detail
