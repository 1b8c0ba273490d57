// Directory listing: POSIX only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/attributes.h"
#include "platform/drivesupport.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/posixsupport.h"

namespace vexa::platform {
namespace {

bool HasWildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

std::string Join(const std::string& directory, std::string_view name) {
  return directory == "/" ? "/" + std::string(name) : directory + "/" + std::string(name);
}

void Fill(FindData& data, std::string_view name, const std::string& path, const struct stat& status, bool mountPoint,
          ListingDetail reported) {
  data = FindData{};
  data.attributes = detail::AttributesOf(path, status, mountPoint,
                                         reported == ListingDetail::Full || reported == ListingDetail::SubdirectoriesByType);
  data.lastWriteTime = detail::FileTimeOf(status.st_mtim);
  data.lastAccessTime = detail::FileTimeOf(status.st_atim);
  data.creationTime = data.lastWriteTime;  // no creation time is kept portably
  data.size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
  data.mode = status.st_mode;
  data.name = std::string(name);
}

void FillType(FindData& data, std::string_view name, unsigned char type) {
  data = FindData{};
  data.attributes = type == DT_DIR   ? kAttributeDirectory
                    : type == DT_LNK ? kAttributeReparsePoint
                    : type == DT_REG ? kAttributeArchive
                                     : kAttributeDevice;
  if (name.front() == '.') data.attributes |= kAttributeHidden;
  data.name = std::string(name);
}

}  // namespace

struct FileFinder::State {
  int fd = -1;
  bool ownsFd = true;  // false: a Directory's handle, listed through
  // What one getdents64 read: big directories are read in few calls. Only what a read
  // filled is looked at, so the buffer is not cleared first.
  std::unique_ptr<char[]> entries;
  std::size_t capacity = 0, filled = 0, next = 0;
  std::string directory;  // as searched (may be relative)
  // For the mount-table look-up, once a subdirectory needs it.
  std::optional<std::string> realDirectory;
  std::shared_ptr<const std::vector<MountEntry>> mounts;
  std::string pattern;
  std::optional<std::uint64_t> device;  // the listed directory's, once needed
  ListingDetail reported = ListingDetail::Full;

  ~State() {
    if (fd >= 0 && ownsFd) close(fd);
  }

  // The next entry; nullptr at the end or on a failed read (errno set).
  const dirent64* Read() {
    if (next >= filled) {
      const ssize_t read = getdents64(fd, entries.get(), capacity);
      if (read <= 0) return nullptr;
      filled = static_cast<std::size_t>(read);
      next = 0;
    }
    const auto* entry = reinterpret_cast<const dirent64*>(entries.get() + next);
    next += entry->d_reclen;
    return entry;
  }

  // The listed directory's device; 0 when it cannot be queried.
  std::uint64_t Device() {
    if (!device) {
      struct stat status;
      device = fstat(fd, &status) == 0 ? status.st_dev : 0;
    }
    return *device;
  }

  // A subdirectory the mount table lists (the only sign of a bind mount of the listed
  // directory's own file system).
  bool IsListedMount(std::string_view name) {
    if (!mounts) mounts = detail::CurrentMountTable();
    // Only a mount point whose last component is `name` can be this one: the listed
    // directory's own path is needed for no other.
    const bool named = std::any_of(mounts->begin(), mounts->end(), [name](const MountEntry& mount) {
      const std::string_view point = mount.mountPoint;
      return point.size() > name.size() && point.ends_with(name) && point[point.size() - name.size() - 1] == '/';
    });
    if (!named) return false;
    if (!realDirectory) realDirectory = detail::RealPath(detail::DescriptorPath(fd));
    return !realDirectory->empty() && detail::IsListedMountPoint(*mounts, Join(*realDirectory, name));
  }
};

FileFinder::FileFinder() = default;
FileFinder::~FileFinder() = default;
FileFinder::FileFinder(FileFinder&&) noexcept = default;
FileFinder& FileFinder::operator=(FileFinder&&) noexcept = default;

void FileFinder::Close() { state_.reset(); }

Win32Error FileFinder::First(std::string_view pattern, FindData& data, ListingDetail reported,
                             const FileStatus* directoryStatus) {
  Close();
  std::string posixPath;
  if (auto error = detail::ResolvePath(pattern, posixPath); error.Failed()) return error;
  const std::string directory = detail::ParentOf(posixPath);
  const std::string_view name = detail::LastComponent(posixPath);
  if (name.empty() || name == "." || name == "..") return kErrorFileNotFound;

  if (!HasWildcards(name)) {
    struct stat status;
    if (detail::Lstat(posixPath, status) != 0) return detail::LastErrorFor(posixPath);
    Fill(data, name, posixPath, status, detail::IsForeignMount(posixPath, status), reported);
    return kErrorSuccess;  // Next() finds no more: state_ stays empty
  }

  auto state = std::make_unique<State>();
  state->fd = detail::Open(directory, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (state->fd < 0) {
    const Win32Error error = LastSystemError();
    return error == kErrorFileNotFound ? kErrorPathNotFound : error;
  }
  state->directory = directory;
  state->pattern = std::string(name);
  state->reported = reported;
  return Start(std::move(state), data, directoryStatus);
}

Win32Error FileFinder::First(const Directory& directory, FindData& data, ListingDetail reported,
                             const FileStatus* directoryStatus) {
  Close();
  if (!directory.IsOpen()) return kErrorInvalidHandle;
  // From the first entry, wherever a listing before left the handle.
  if (directory.moved_ && lseek(directory.fd_, 0, SEEK_SET) < 0) return LastSystemError();
  directory.moved_ = true;
  auto state = std::make_unique<State>();
  state->fd = directory.fd_;
  state->ownsFd = false;
  state->directory = directory.PathOf("");
  state->pattern = "*";
  state->reported = reported;
  return Start(std::move(state), data, directoryStatus);
}

Win32Error FileFinder::Start(std::unique_ptr<State> state, FindData& data, const FileStatus* directoryStatus) {
  // A listing of names and types needs the directory's status only for an entry whose
  // type the directory does not tell.
  std::uint64_t size = 0;
  if (directoryStatus) {
    state->device = directoryStatus->device;
    size = directoryStatus->size;
  } else if (state->reported != ListingDetail::NamesAndTypes) {
    struct stat status;
    if (fstat(state->fd, &status) != 0) return LastSystemError();
    state->device = status.st_dev;
    size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
  }
  // A directory's size is about what its entries take: one read for most.
  constexpr std::uint64_t kLeast = 32 * 1024, kMost = 1024 * 1024;
  state->capacity = static_cast<std::size_t>(std::clamp(size + 1024, kLeast, kMost));
  state->entries = std::make_unique_for_overwrite<char[]>(state->capacity);
  state_ = std::move(state);

  const Win32Error error = Next(data);
  if (error.Failed()) Close();
  return error == kErrorNoMoreFiles ? kErrorFileNotFound : error;
}

Win32Error FileFinder::Next(FindData& data) {
  if (!state_) return kErrorNoMoreFiles;
  for (;;) {
    ClearSystemError();
    const dirent64* entry = state_->Read();
    if (!entry) {
      const Win32Error error = LastSystemError();
      return error.Failed() ? error : kErrorNoMoreFiles;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !MatchesSearchPattern(state_->pattern, name)) continue;

    if (state_->reported == ListingDetail::NamesAndTypes && entry->d_type != DT_UNKNOWN) {
      FillType(data, name, entry->d_type);
      return kErrorSuccess;
    }
    if (state_->reported == ListingDetail::SubdirectoriesByType && entry->d_type == DT_DIR) {
      struct stat status {};
      status.st_mode = S_IFDIR;
      Fill(data, name, Join(state_->directory, name), status, state_->IsListedMount(name), state_->reported);
      return kErrorSuccess;
    }
    struct stat status {};
    if (fstatat(state_->fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (LastSystemError() == kErrorFileNotFound) continue;  // removed since the directory was read
      // It cannot be examined: list it as the directory says rather than lose it.
      status = {};
      status.st_mode = entry->d_type == DT_DIR ? S_IFDIR : S_IFREG;
      status.st_dev = state_->Device();
    }
    const bool mountPoint =
        S_ISDIR(status.st_mode) && (status.st_dev != state_->Device() || state_->IsListedMount(name));
    Fill(data, name, Join(state_->directory, name), status, mountPoint, state_->reported);
    return kErrorSuccess;
  }
}

}  // namespace vexa::platform
