// Open directories, base directories and tree deletion: POSIX only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/directory.h"
#include "platform/paths.h"
#include "platform/posixsupport.h"

namespace vexa::platform {
namespace {

// The innermost base directory of this thread.
thread_local BaseDirectoryScope* innermostScope = nullptr;

// DescriptorPath writes paths with this prefix and DescriptorOf reads them back, so both must
// agree on it. Such a path carries an open directory through interfaces that take only a string.
constexpr std::string_view kDescriptorDirectory = "/proc/self/fd/";

// Joins paths for names and messages, not for system calls. The separator follows the directory's
// own style: "C:" and "a" give "C:\a", "/tmp" and "a" give "/tmp/a". A directory that already ends
// in a separator gets no second one.
std::string JoinShown(const std::string& directory, std::string_view name) {
  const char separator = directory.find('\\') != std::string::npos || directory.ends_with(':') ? '\\' : '/';
  std::string path = directory;
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += separator;
  path += name;
  return path;
}

// The names in a directory, read before any of them is removed.
Win32Error ReadNames(int fd, std::vector<std::string>& names) {
  // closedir() closes the descriptor its stream was made from, so the stream gets a duplicate and
  // the caller's `fd` stays usable for the removals that follow.
  const int copy = dup(fd);
  if (copy < 0) return LastSystemError();
  DIR* dir = fdopendir(copy);
  if (!dir) {
    const Win32Error error = LastSystemError();
    close(copy);
    return error;
  }
  Win32Error error = kErrorSuccess;
  for (;;) {
    // readdir() returns null both at the end and on failure, and only errno tells them apart. A
    // value left over from an earlier call would turn a normal end into an error.
    ClearSystemError();
    const dirent* entry = readdir(dir);
    if (!entry) {
      error = LastSystemError();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return error;
}

// True when the kernel marks `name` in `parent` as the root of a mount (bind mounts
// too, also those made after the mount table was read).
bool IsMountRoot(int parent, const std::string& name) {
  // A failing statx() counts as "not a mount root" here; IsMount still compares the name with the
  // mount points read beforehand.
  struct statx status;
  if (statx(parent, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0, &status) != 0) return false;
  // The mask says whether the kernel reports this attribute at all. Without that bit, a clear
  // attribute proves nothing.
  return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// What one deletion shares across all levels of its recursion. `failure` and `keep` may be null.
struct TreeDeletion {
  std::vector<std::string> mountPoints;
  DeletionFailure* failure;
  const FileStatus* keep;

  // Hands `error` back unchanged, so a caller can record the entry and return in one statement.
  Win32Error Fail(Win32Error error, std::string path, bool isDirectory, bool isKept = false) const {
    if (failure) *failure = DeletionFailure{std::move(path), isDirectory, isKept};
    return error;
  }

  // Compares identity, not spelling, so the directory is recognised under whichever path leads to
  // it.
  [[nodiscard]] bool IsKept(const struct stat& status) const {
    return keep && keep->device == status.st_dev && keep->inode == status.st_ino;
  }

  // Three tests, because each misses something. A bind mount from the same file system has its
  // parent's device number, and the kernel may not report the mount root attribute; the list of
  // mount points then decides.
  [[nodiscard]] bool IsMount(int parent, const std::string& name, const struct stat& status,
                             const struct stat& parentStatus) const {
    if (status.st_dev != parentStatus.st_dev || IsMountRoot(parent, name)) return true;
    // The list is compared as text, so the name below the descriptor first has to become a real
    // absolute path.
    const std::string real = detail::RealPath(detail::DescriptorPath(parent) + "/" + name);
    return std::find(mountPoints.begin(), mountPoints.end(), real) != mountPoints.end();
  }

  // Removes everything inside the open directory `fd`, shown as `shown`.
  Win32Error EmptyDirectory(int fd, const std::string& shown) const {
    // IsMount compares each entry's device with that of this directory.
    struct stat own;
    if (fstat(fd, &own) != 0) return Fail(LastSystemError(), shown, true);
    std::vector<std::string> names;
    if (const Win32Error error = ReadNames(fd, names); error.Failed()) return Fail(error, shown, true);
    for (const std::string& name : names) {
      const std::string path = JoinShown(shown, name);
      struct stat status;
      // A link is seen as a link here, even one to a directory, and so takes the unlink branch
      // below.
      if (fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        const Win32Error error = LastSystemError();
        // An entry that vanished after the names were read is already what the deletion wants, so
        // it is no failure.
        if (error == kErrorFileNotFound) continue;
        return Fail(error, path, false);
      }
      if (!S_ISDIR(status.st_mode)) {
        if (unlinkat(fd, name.c_str(), 0) != 0 && LastSystemError() != kErrorFileNotFound)
          return Fail(LastSystemError(), path, false);
        continue;
      }
      if (IsKept(status)) return Fail(kErrorAccessDenied, path, true, true);
      // A mount skips the descent and goes straight to the removal below, whose failure stops the
      // deletion with the mount's path.
      if (!IsMount(fd, name, status, own)) {
        // O_NOFOLLOW makes the open fail if the name has become a link since its status was taken,
        // so the recursion cannot leave the tree. One descriptor stays open for each level of
        // depth.
        const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) return Fail(LastSystemError(), path, true);
        const Win32Error error = EmptyDirectory(child, path);
        close(child);
        // The deeper call has already recorded the exact entry; calling Fail again would replace
        // it with this outer directory.
        if (error.Failed()) return error;
      }
      if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
        const Win32Error error = LastSystemError();
        // POSIX lets a removal report a directory that still has entries as "exists". Here that
        // means something was left or added inside after its names were read.
        return Fail(error == kErrorAlreadyExists ? kErrorDirNotEmpty : error, path, true);
      }
    }
    return kErrorSuccess;
  }
};

}  // namespace

namespace detail {

// Gives the path that the functions below accept. With a base open as descriptor 7, "a/b" becomes
// "/proc/self/fd/7/a/b", while an absolute path stays as it is. An empty path stays empty, because
// PathOf would turn it into the base directory itself.
Win32Error ResolvePath(std::string_view path, std::string& posixPath) {
  if (auto error = ToPosixPath(path, posixPath); error.Failed()) return error;
  if (innermostScope && !posixPath.empty() && posixPath[0] != '/') {
    posixPath = innermostScope->Base().PathOf(posixPath);
  }
  return kErrorSuccess;
}

std::string DescriptorPath(int fd) { return std::string(kDescriptorDirectory) + std::to_string(fd); }

// Returns the descriptor and the position just after its digits, or -1 when there is none. The
// prefix has 14 characters, so "/proc/self/fd/12/x" gives 12 and 16. The caller must check what
// follows the digits: "7abc" still yields 7 here.
std::pair<int, std::size_t> DescriptorOf(std::string_view path) {
  if (!path.starts_with(kDescriptorDirectory)) return {-1, 0};
  const std::size_t start = kDescriptorDirectory.size();
  std::size_t end = start;
  // At most nine digits are read, so the value stays within an int.
  int fd = 0;
  while (end < path.size() && end - start < 9 && path[end] >= '0' && path[end] <= '9') fd = fd * 10 + (path[end++] - '0');
  // A number with a leading zero is refused, as "07" is not how a descriptor is written; a lone
  // "0" is accepted.
  const bool number = end > start && (path[start] != '0' || end == start + 1);
  return {number ? fd : -1, end};
}

namespace {

// `posixPath` split for an *at() call: the descriptor it goes through and the rest.
struct AtPath {
  int directory = AT_FDCWD;
  // Points into the string given to AtPathOf, so that string must outlive the call.
  const char* rest;
};

// A path below a descriptor goes to the descriptor; the descriptor alone (a link to the
// open file) and any other path stay as they are.
AtPath AtPathOf(const std::string& posixPath) {
  const auto [fd, end] = DescriptorOf(posixPath);
  // The rest starts after every "/" (one more would make it absolute).
  const std::size_t rest = posixPath.find_first_not_of('/', end);
  // "/proc/self/fd/7//a" ends its digits at 15 and has its rest at 17, giving descriptor 7 and
  // "a". When rest equals end, something other than "/" follows the digits; npos means that
  // nothing but slashes does.
  if (fd < 0 || rest == end || rest == std::string::npos) return {AT_FDCWD, posixPath.c_str()};
  return {fd, posixPath.c_str() + rest};
}

// The descriptor that `posixPath` names exactly ("/proc/self/fd/7"), else -1.
int BareDescriptor(const std::string& posixPath) {
  const auto [fd, end] = DescriptorOf(posixPath);
  return end == posixPath.size() ? fd : -1;
}

}  // namespace

// For a bare descriptor path this describes the link in /proc, whereas Stat describes the open
// directory itself.
int Lstat(const std::string& posixPath, struct stat& status) {
  const AtPath at = AtPathOf(posixPath);
  return fstatat(at.directory, at.rest, &status, AT_SYMLINK_NOFOLLOW);
}

int Stat(const std::string& posixPath, struct stat& status) {
  if (const int fd = BareDescriptor(posixPath); fd >= 0) return fstat(fd, &status);
  const AtPath at = AtPathOf(posixPath);
  return fstatat(at.directory, at.rest, &status, 0);
}

// The shortcut needs O_DIRECTORY without O_NOFOLLOW. A caller that forbids links gets the path
// unchanged, since its last component is one. Opening "." gives a handle with a read position of
// its own, which a duplicate would share.
int Open(const std::string& posixPath, int flags, mode_t mode) {
  // Following the link to an open directory opens that directory again.
  if (const int fd = BareDescriptor(posixPath); fd >= 0 && (flags & (O_DIRECTORY | O_NOFOLLOW)) == O_DIRECTORY)
    return openat(fd, ".", flags, mode);
  const AtPath at = AtPathOf(posixPath);
  return openat(at.directory, at.rest, flags, mode);
}

// Each side is split on its own, so the two may lie below different descriptors.
int Rename(const std::string& from, const std::string& to) {
  const AtPath source = AtPathOf(from);
  const AtPath target = AtPathOf(to);
  return renameat(source.directory, source.rest, target.directory, target.rest);
}

// Without AT_REMOVEDIR this removes files and links but refuses directories.
int Unlink(const std::string& posixPath) {
  const AtPath at = AtPathOf(posixPath);
  return unlinkat(at.directory, at.rest, 0);
}

int Mkdir(const std::string& posixPath, mode_t mode) {
  const AtPath at = AtPathOf(posixPath);
  return mkdirat(at.directory, at.rest, mode);
}

// The zero flags follow a link, so the mode of its target changes.
int Chmod(const std::string& posixPath, mode_t mode) {
  const AtPath at = AtPathOf(posixPath);
  return fchmodat(at.directory, at.rest, mode, 0);
}

long Lgetxattr(const std::string& posixPath, const char* name, void* value, std::size_t size) {
  const AtPath at = AtPathOf(posixPath);
  if (at.directory != AT_FDCWD) {
    // getxattrat(2). A kernel or sandbox without it fails it (ENOSYS, EPERM): lgetxattr
    // then answers, as it does the rarer failures that map alike.
#ifdef SYS_getxattrat
    constexpr long kGetxattrat = SYS_getxattrat;
#else
    constexpr long kGetxattrat = 464;  // alike on every architecture
#endif
    // The layout is the kernel's: a 64-bit address, then size and flags of 32 bits each. The size
    // of the whole is passed as well, so fields must not be added or reordered.
    struct {
      std::uint64_t value;
      std::uint32_t size;
      std::uint32_t flags;
    } arguments{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size), 0};
    const long read = syscall(kGetxattrat, at.directory, at.rest, AT_SYMLINK_NOFOLLOW, name, &arguments,
                              sizeof arguments);
    if (read >= 0) return read;
    if (const Win32Error error = LastSystemError(); error != kErrorInvalidFunction && error != kErrorAccessDenied)
      return read;
  }
  return lgetxattr(posixPath.c_str(), name, value, size);
}

}  // namespace detail

// ---- Directory ----

Directory::~Directory() { Close(); }

Directory::Directory(Directory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)), moved_(std::exchange(other.moved_, false)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    moved_ = std::exchange(other.moved_, false);
  }
  return *this;
}

void Directory::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  moved_ = false;
}

Win32Error Directory::Open(std::string_view path) {
  // A failed Open therefore leaves the object closed, whatever it held before.
  Close();
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  if (posixPath.empty()) return kErrorPathNotFound;
  const int fd = detail::Open(posixPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return detail::DirectoryErrorFor(posixPath);
  fd_ = fd;
  // The name is built from the unresolved path, because the resolved one may run through
  // /proc/self/fd. With a base named "C:\work", "sub" is shown as "C:\work\sub".
  std::string plain;
  (void)ToPosixPath(path, plain);
  name_ = !plain.empty() && plain[0] == '/' ? ToWindowsPath(plain)
          : innermostScope                 ? JoinShown(innermostScope->Base().Name(), plain)
                                           : plain;
  return kErrorSuccess;
}

Win32Error Directory::OpenChild(const Directory& parent, std::string_view name, FileStatus* opened) {
  // Closing this object first would also close the parent that the child is opened through.
  if (this == &parent) return kErrorInvalidParameter;
  Close();
  if (!parent.IsOpen()) return kErrorInvalidHandle;
  // O_NOFOLLOW guards only the last component, so a "/" in the name would let links before it be
  // followed.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return kErrorInvalidName;
  const std::string child(name);
  const int fd = openat(parent.fd_, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved before fstatat() can overwrite errno. The failed open need not tell a link from a
    // plain file, so the entry itself is looked at next.
    const Win32Error error = LastSystemError();
    struct stat status;
    if (fstatat(parent.fd_, child.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(status.st_mode)) return kErrorStoppedOnSymlink;
      if (!S_ISDIR(status.st_mode)) return kErrorDirectory;
    }
    return error;
  }
  // A directory that may be listed but not searched cannot be worked in.
  struct stat status;
  // Looking up "." needs search permission, which fstat() on the handle would not. For an ordinary
  // user a directory of mode 0400 opens but fails here.
  if (fstatat(fd, ".", &status, 0) != 0) {
    const Win32Error error = LastSystemError();
    close(fd);
    return error;
  }
  if (opened) *opened = detail::StatusOf(status);
  fd_ = fd;
  name_ = JoinShown(parent.name_, name);
  return kErrorSuccess;
}

Win32Error Directory::Duplicate(Directory& copy) const {
  if (!IsOpen()) return kErrorInvalidHandle;
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return LastSystemError();
  copy.Close();
  copy.fd_ = fd;
  copy.name_ = name_;
  moved_ = copy.moved_ = true;
  return kErrorSuccess;
}

// The mask drops file type bits, so a full st_mode works too: 040755 becomes 0755.
Win32Error Directory::SetMode(std::uint32_t mode) const {
  if (!IsOpen()) return kErrorInvalidHandle;
  return fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0 ? LastSystemError() : kErrorSuccess;
}

// Needs an open directory. Descriptor 7 and "a" give "/proc/self/fd/7/a", which AtPathOf splits
// again. The number means something only in this process, and only until the handle is closed.
std::string Directory::PathOf(std::string_view name) const {
  std::string path = detail::DescriptorPath(fd_);
  if (!name.empty()) {
    path += '/';
    path += name;
  }
  return path;
}

// ---- Base directories ----

BaseDirectoryScope::BaseDirectoryScope(Directory base)
    : owned_(std::move(base)), base_(&owned_), outer_(innermostScope) {
  innermostScope = this;
}

BaseDirectoryScope::BaseDirectoryScope(BorrowedDirectory base) : base_(&base.directory), outer_(innermostScope) {
  innermostScope = this;
}

void BaseDirectoryScope::Replace(Directory next) {
  owned_ = std::move(next);
  base_ = &owned_;
}

BaseDirectoryScope::~BaseDirectoryScope() { innermostScope = outer_; }

Win32Error SetCurrentDirectory(std::string_view path) {
  if (!innermostScope) return kErrorInvalidFunction;
  Directory next;
  if (auto error = next.Open(path); error.Failed()) return error;
  innermostScope->Replace(std::move(next));
  return kErrorSuccess;
}

Win32Error DuplicateCurrentDirectory(Directory& copy) {
  if (innermostScope) return innermostScope->Base().Duplicate(copy);
  return copy.Open(".");
}

const Directory* CurrentBaseDirectory() { return innermostScope ? &innermostScope->Base() : nullptr; }

Win32Error GetCurrentDirectory(std::string& path) {
  if (innermostScope) {
    path = innermostScope->Base().Name();
    return kErrorSuccess;
  }
  char buffer[PATH_MAX + 1];
  if (!getcwd(buffer, sizeof buffer)) return LastSystemError();
  path = ToWindowsPath(buffer);
  return kErrorSuccess;
}

// ---- Tree deletion ----

Win32Error DeleteTree(std::string_view path, bool keepTop, DeletionFailure* failure, const FileStatus* keep) {
  const std::string shown(path);
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  // The mount points are gathered once, before anything is removed, and serve the whole recursion.
  const TreeDeletion deletion{detail::CurrentMountPoints(), failure, keep};
  struct stat status;
  if (detail::Lstat(posixPath, status) != 0) {
    const Win32Error error = detail::LastErrorFor(posixPath);
    return error == kErrorFileNotFound ? kErrorSuccess : deletion.Fail(error, shown, true);
  }
  if (!S_ISDIR(status.st_mode)) {  // a link or file where the tree was: it goes, its target stays
    if (detail::Unlink(posixPath) != 0) return deletion.Fail(LastSystemError(), shown, false);
    return kErrorSuccess;
  }
  // Checked before anything is opened, so a kept top directory loses none of its contents.
  if (deletion.IsKept(status)) return deletion.Fail(kErrorAccessDenied, shown, true, true);
  const int fd = detail::Open(posixPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return deletion.Fail(LastSystemError(), shown, true);
  const Win32Error error = deletion.EmptyDirectory(fd, shown);
  close(fd);
  // On an error EmptyDirectory has already filled in `failure`, so the code is passed on as it is.
  if (error.Failed() || keepTop) return error;
  if (rmdir(posixPath.c_str()) != 0) return deletion.Fail(LastSystemError(), shown, true);
  return kErrorSuccess;
}

}  // namespace vexa::platform
