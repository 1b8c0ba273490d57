// Open directories: POSIX only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/directory.h"
#include "platform/paths.h"
#include "platform/posixsupport.h"

namespace vexa::platform {
namespace {

constexpr std::string_view kDescriptorDirectory = "/proc/self/fd/";

std::string DescriptorPath(int fd) { return std::string(kDescriptorDirectory) + std::to_string(fd); }

std::string JoinShown(const std::string& directory, std::string_view name) {
  const char separator = directory.find('\\') != std::string::npos || directory.ends_with(':') ? '\\' : '/';
  std::string path = directory;
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += separator;
  path += name;
  return path;
}

}  // namespace

Directory::~Directory() { Close(); }

Directory::Directory(Directory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

void Directory::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Win32Error Directory::Open(std::string_view path) {
  Close();
  std::string posixPath;
  if (auto error = ToPosixPath(path, posixPath); error != kErrorSuccess) return error;
  if (posixPath.empty()) return kErrorPathNotFound;
  const int fd = open(posixPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return detail::LastErrorFor(posixPath);
  fd_ = fd;
  name_ = std::string(path);
  return kErrorSuccess;
}

Win32Error Directory::OpenChild(const Directory& parent, std::string_view name) {
  if (this == &parent) return kErrorInvalidParameter;
  Close();
  if (!parent.IsOpen()) return kErrorInvalidHandle;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return kErrorInvalidName;
  const std::string child(name);
  const int fd = openat(parent.fd_, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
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
  if (fstatat(fd, ".", &status, 0) != 0) {
    const Win32Error error = LastSystemError();
    close(fd);
    return error;
  }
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
  return kErrorSuccess;
}

std::string Directory::PathOf(std::string_view name) const {
  std::string path = DescriptorPath(fd_);
  if (!name.empty()) {
    path += '/';
    path += name;
  }
  return path;
}

}  // namespace vexa::platform
