// Files and directories: POSIX only.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>
#include <future>
#include <iterator>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/directory.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/posixsupport.h"

namespace vexa::platform {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kCopyBufferSize = 1024 * 1024;

// Closes a descriptor on scope exit.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { (void)Close(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    (void)Close();
    fd_ = other.Release();
    return *this;
  }
  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] bool Valid() const { return fd_ >= 0; }
  [[nodiscard]] int Release() { return std::exchange(fd_, -1); }
  /// Closes now and reports a failed close (a late write error on some file systems).
  [[nodiscard]] Win32Error Close() {
    const int fd = Release();
    return fd >= 0 && close(fd) != 0 ? LastSystemError() : kErrorSuccess;
  }

 private:
  int fd_;
};

// Writes every byte; a write that makes no progress means the device is full.
Win32Error WriteAll(int fd, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      const Win32Error error = LastSystemError();
      if (error == kErrorOperationAborted) continue;  // interrupted
      return error;
    }
    if (written == 0) return kErrorDiskFull;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return kErrorSuccess;
}

// Reads up to `size` bytes, retrying interrupted reads.
Win32Error ReadSome(int fd, unsigned char* bytes, std::size_t size, std::size_t& read) {
  for (;;) {
    const ssize_t got = ::read(fd, bytes, size);
    if (got >= 0) {
      read = static_cast<std::size_t>(got);
      return kErrorSuccess;
    }
    const Win32Error error = LastSystemError();
    if (error != kErrorOperationAborted) return error;  // else interrupted: again
  }
}

// A name beside `target` for a file that replaces it: ".vexaback-<pid>-<n>-<t>", the
// pattern a later run recognises as left over by an interrupted one.
std::string TemporaryNameBeside(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  // Asked once: a forked child sharing it only skips the names taken already (O_EXCL).
  static const pid_t pid = getpid();
  return detail::ParentOf(target) + "/.vexaback-" + std::to_string(pid) + "-" + std::to_string(counter++) + "-" +
         std::to_string(std::time(nullptr) % 100000);
}

// Creates a new file beside `target` under a name nobody else uses (O_EXCL).
Win32Error CreateTemporaryBeside(const std::string& target, mode_t mode, std::string& temporary, UniqueFd& fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = TemporaryNameBeside(target);
    fd = UniqueFd(detail::Open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.Valid()) return kErrorSuccess;
    const Win32Error error = LastSystemError();
    if (error != kErrorAlreadyExists) return error == kErrorFileNotFound ? kErrorPathNotFound : error;
  }
  return kErrorAlreadyExists;
}

// Copies from the descriptors' current positions the `size` bytes `from` held when it
// was opened; to its end when it reported no size or has shrunk since.
Win32Error CopyBytes(int from, int to, std::uint64_t size) {
  // The kernel copies without a round trip through this process, and clones the data where
  // the file system can. Where it cannot (another file system, an old kernel, a file system
  // that refuses) or stops early, ordinary reads and writes go on from where it stopped.
  std::uint64_t copied = 0;
  while (copied < size) {
    const ssize_t done = copy_file_range(from, nullptr, to, nullptr, size - copied, 0);
    if (done > 0) {
      copied += static_cast<std::uint64_t>(done);
      continue;
    }
    if (done == 0) break;
    const Win32Error error = LastSystemError();
    if (error == kErrorOperationAborted) continue;  // interrupted
    if (error == kErrorDiskFull || error == kErrorHandleDiskFull) return error;
    break;
  }
  // Bytes appended since the file was opened are left for the next run, which sees its
  // newer time; no read is spent looking for them.
  if (size > 0 && copied == size) return kErrorSuccess;
  const std::size_t bufferSize = static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, kCopyBufferSize));
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[bufferSize]);
  for (;;) {
    std::size_t got = 0;
    if (auto error = ReadSome(from, buffer.get(), bufferSize, got); error.Failed()) return error;
    if (got == 0) return kErrorSuccess;
    if (auto error = WriteAll(to, buffer.get(), got); error.Failed()) return error;
  }
}

// Renames without replacing an existing target.
Win32Error RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kErrorSuccess;
  Win32Error error = LastSystemError();
  if (error == kErrorInvalidParameter) {  // the file system cannot do it in one step (NFS)
    // A second name made by link() is just as exclusive; a directory, or a file system
    // without links, is checked first and then renamed.
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
      if (detail::Unlink(from) == 0) return kErrorSuccess;
      error = LastSystemError();  // not moved after all: the new name goes again
      (void)detail::Unlink(to);
      return error;
    }
    if (LastSystemError() == kErrorAlreadyExists) return kErrorFileExists;
    struct stat existing;
    if (detail::Lstat(to, existing) == 0) return kErrorFileExists;
    if (detail::Rename(from, to) == 0) return kErrorSuccess;
    error = LastSystemError();
  }
  return error == kErrorAlreadyExists ? kErrorFileExists : error;
}

Win32Error SyncData(int fd) { return fdatasync(fd) != 0 ? LastSystemError() : kErrorSuccess; }

// Makes the entries of a directory durable: the renames and creations done in it so far.
Win32Error SyncDirectory(const std::string& posixDirectory) {
  UniqueFd fd(detail::Open(posixDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return LastSystemError();
  return fsync(fd.Get()) != 0 ? LastSystemError() : kErrorSuccess;
}

thread_local PublishBatch* tCurrentBatch = nullptr;
thread_local PublishDirectoryScope* tPublishDirectory = nullptr;

// Once this much new data or this many files wait, or their directories took this many
// descriptors, the batch publishes them: it bounds the room the new files take beside the
// old ones, and the descriptors held by it and by the batch still being flushed. Each
// flush writes the file system's changed metadata again, so batches are long.
constexpr std::uint64_t kBatchBytes = 64ull * 1024 * 1024;
constexpr std::size_t kBatchFiles = 2048;
constexpr std::size_t kBatchDirectories = 256;
constexpr std::size_t kBatchActions = 64;

// One flush of a file system, through a directory on it.
struct DeviceFlush {
  dev_t device = 0;
  int directory = -1;
  Win32Error error = kErrorSuccess;
};

void FlushDevices(std::vector<DeviceFlush>& devices) {
  for (DeviceFlush& device : devices) {
    if (syncfs(device.directory) != 0) device.error = LastSystemError();
  }
}

}  // namespace

struct PublishBatch::Pending {
  std::shared_ptr<UniqueFd> directory;  // shared by the files of one directory
  dev_t device = 0;
  ino_t inode = 0;        // of `directory`
  std::string temporary;  // names in `directory`
  std::string target;
};

struct BatchAccess {
  // Adds the closed file `temporary` of `size` bytes to the calling thread's batch, to
  // replace `target` in the same directory. False when there is no batch: the caller
  // publishes itself.
  static bool Defer(const std::string& temporary, const std::string& target, std::uint64_t size, Win32Error& error) {
    PublishBatch* batch = tCurrentBatch;
    if (batch == nullptr) return false;
    error = Add(*batch, temporary, target, size);
    if (!error.Failed() && (batch->pendingBytes_ >= kBatchBytes || batch->pending_.size() >= kBatchFiles ||
                            batch->pendingDirectories_ >= kBatchDirectories))
      batch->PublishInBackground();
    return true;
  }

  // The file systems holding `pending`, each with one of its directories.
  static std::vector<DeviceFlush> DevicesOf(const std::vector<PublishBatch::Pending>& pending) {
    std::vector<DeviceFlush> devices;
    for (const PublishBatch::Pending& file : pending) {
      if (std::none_of(devices.begin(), devices.end(), [&](const DeviceFlush& d) { return d.device == file.device; }))
        devices.push_back({file.device, file.directory->Get()});
    }
    return devices;
  }

  // Renames each flushed file into place. One whose file system's flush failed is
  // removed instead: data that may not have reached the device is never put in place.
  static void RenameFlushed(const std::vector<PublishBatch::Pending>& pending, const std::vector<DeviceFlush>& devices,
                            std::vector<PublishFailure>& failures) {
    for (const PublishBatch::Pending& file : pending) {
      const int fd = file.directory->Get();
      const auto device =
          std::find_if(devices.begin(), devices.end(), [&](const DeviceFlush& d) { return d.device == file.device; });
      Win32Error error = device != devices.end() ? device->error : kErrorSuccess;
      if (!error.Failed() && renameat(fd, file.temporary.c_str(), fd, file.target.c_str()) != 0)
        error = LastSystemError();
      if (error.Failed()) {
        (void)unlinkat(fd, file.temporary.c_str(), 0);
        failures.push_back({detail::RealPath(detail::DescriptorPath(fd)) + "/" + file.target, error});
      }
    }
  }

 private:
  // True with its identity in `status` when `parent` is the innermost
  // PublishDirectoryScope's directory: its own path, or that path and "/.".
  static bool KnownDirectory(const std::string& parent, struct stat& status) {
    PublishDirectoryScope* scope = tPublishDirectory;
    if (scope == nullptr || scope->path_.empty() || !parent.starts_with(scope->path_)) return false;
    const std::string_view rest = std::string_view(parent).substr(scope->path_.size());
    if (!rest.empty() && rest != "/.") return false;
    if (scope->identity_ == PublishDirectoryScope::Identity::NotAsked) {
      struct stat own;
      // Unknown, the batch asks as it would without the scope.
      scope->identity_ = PublishDirectoryScope::Identity::Unknown;
      if (detail::Stat(scope->path_, own) == 0) {
        scope->device_ = own.st_dev;
        scope->inode_ = own.st_ino;
        scope->identity_ = PublishDirectoryScope::Identity::Known;
      }
    }
    if (scope->identity_ != PublishDirectoryScope::Identity::Known) return false;
    status.st_dev = static_cast<dev_t>(scope->device_);
    status.st_ino = static_cast<ino_t>(scope->inode_);
    return true;
  }

  static Win32Error Add(PublishBatch& batch, const std::string& temporary, const std::string& target,
                        std::uint64_t size) {
    const std::string parent = detail::ParentOf(target);
    struct stat directoryStatus;
    if (!KnownDirectory(parent, directoryStatus) && detail::Stat(parent, directoryStatus) != 0)
      return LastSystemError();
    PublishBatch::Pending pending;
    // The files of one directory come one after another and share its descriptor. The
    // same name may mean another directory by now (a descriptor's number is reused).
    if (!batch.pending_.empty() && batch.pending_.back().device == directoryStatus.st_dev &&
        batch.pending_.back().inode == directoryStatus.st_ino) {
      pending.directory = batch.pending_.back().directory;
    } else {
      auto fd = std::make_shared<UniqueFd>(detail::Open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd->Valid() || fstat(fd->Get(), &directoryStatus) != 0) return LastSystemError();
      pending.directory = std::move(fd);
      ++batch.pendingDirectories_;
    }
    pending.device = directoryStatus.st_dev;
    pending.inode = directoryStatus.st_ino;
    pending.temporary = detail::LastComponent(temporary);
    pending.target = detail::LastComponent(target);
    batch.pendingBytes_ += size;
    batch.pending_.push_back(std::move(pending));
    return kErrorSuccess;
  }
};

namespace {

// Renames `temporary` over `target` once its data is durable, then makes the directory
// durable; or leaves that to the thread's batch. On failure the temporary is removed.
Win32Error PublishBeside(const std::string& temporary, const std::string& target, std::uint64_t size) {
  Win32Error error = kErrorSuccess;
  if (BatchAccess::Defer(temporary, target, size, error)) {
    if (error.Failed()) detail::Unlink(temporary);
    return error;
  }
  UniqueFd fd(detail::Open(temporary, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  error = fd.Valid() ? SyncData(fd.Get()) : LastSystemError();
  if (!error.Failed() && detail::Rename(temporary, target) != 0) error = LastSystemError();
  if (error.Failed()) {
    detail::Unlink(temporary);
    return error;
  }
  return SyncDirectory(detail::ParentOf(target));
}

}  // namespace

struct PublishBatch::Flight {
  std::vector<Pending> pending;  // holds the directories open until they are renamed
  std::future<std::vector<PublishFailure>> renamed;  // once flushed, and what could not be
};

PublishDirectoryScope::PublishDirectoryScope(const Directory& directory)
    : path_(directory.IsOpen() ? directory.PathOf("") : std::string()), outer_(tPublishDirectory) {
  tPublishDirectory = this;
}

PublishDirectoryScope::~PublishDirectoryScope() { tPublishDirectory = outer_; }

PublishBatch::PublishBatch() : outer_(tCurrentBatch) { tCurrentBatch = this; }

PublishBatch::~PublishBatch() {
  Publish();
  tCurrentBatch = outer_;
}

void PublishBatch::Land() {
  if (!flight_) return;
  const std::unique_ptr<Flight> flight = std::move(flight_);
  std::vector<PublishFailure> failures = flight->renamed.get();
  failures_.insert(failures_.end(), std::make_move_iterator(failures.begin()), std::make_move_iterator(failures.end()));
}

void PublishBatch::PublishInBackground() {
  // Work waiting for the replacements wants them all in place first.
  if (!whenPublished_.empty()) return Publish();
  Land();
  auto flight = std::make_unique<Flight>();
  flight->pending = std::exchange(pending_, {});
  pendingBytes_ = 0;
  pendingDirectories_ = 0;
  std::vector<DeviceFlush> devices = BatchAccess::DevicesOf(flight->pending);
  try {
    // The renames too, in order after the flush, while this thread goes on with the next
    // batch; nothing else touches the flight's files until Land has waited for them.
    flight->renamed = std::async(std::launch::async, [&pending = flight->pending, devices]() mutable {
      FlushDevices(devices);
      std::vector<PublishFailure> failures;
      BatchAccess::RenameFlushed(pending, devices, failures);
      return failures;
    });
  } catch (const std::system_error&) {  // no thread to be had: flushed and renamed now
    FlushDevices(devices);
    BatchAccess::RenameFlushed(flight->pending, devices, failures_);
    return;
  }
  flight_ = std::move(flight);
}

void PublishBatch::Publish() {
  const std::size_t failuresBefore = failures_.size();
  // Work waiting for the batch in flight needs its directories for the closing flush.
  std::vector<Pending> landed;
  if (flight_ && !whenPublished_.empty()) landed = flight_->pending;
  Land();
  std::vector<DeviceFlush> devices = BatchAccess::DevicesOf(pending_);
  FlushDevices(devices);
  BatchAccess::RenameFlushed(pending_, devices, failures_);
  // The renames reach the device with a second flush; only then does the work that
  // waits for them begin, and only when every one of them was made.
  if (!whenPublished_.empty()) {
    landed.insert(landed.end(), pending_.begin(), pending_.end());
    std::vector<DeviceFlush> again = BatchAccess::DevicesOf(landed);
    FlushDevices(again);
    const bool durable = failures_.size() == failuresBefore &&
                         std::none_of(again.begin(), again.end(), [](const DeviceFlush& d) { return d.error.Failed(); });
    auto actions = std::exchange(whenPublished_, {});
    if (durable) {
      for (const auto& action : actions) action();
    }
  }
  pending_.clear();
  pendingBytes_ = 0;
  pendingDirectories_ = 0;
}

void WhenPublished(std::function<void()> action) {
  PublishBatch* batch = tCurrentBatch;
  // A failure not taken yet may be one of the replacements the action waits for, put in
  // place with a batch that filled since they were made.
  if (batch != nullptr && !batch->failures_.empty()) return;
  if (batch == nullptr || !batch->HasPending()) return action();
  batch->whenPublished_.push_back(std::move(action));
  // Each waiting action may hold a directory open.
  if (batch->whenPublished_.size() >= kBatchActions) batch->Publish();
}

std::vector<PublishFailure> PublishBatch::TakeFailures() { return std::exchange(failures_, {}); }

namespace detail {

FileStatus StatusOf(const struct stat& status) {
  FileStatus out;
  out.device = status.st_dev;
  out.inode = status.st_ino;
  out.size = static_cast<std::uint64_t>(status.st_size);
  out.mode = status.st_mode;
  out.lastWriteTime = detail::FileTimeOf(status.st_mtim);
  out.isDirectory = S_ISDIR(status.st_mode);
  out.isSymbolicLink = S_ISLNK(status.st_mode);
  out.isRegular = S_ISREG(status.st_mode);
  return out;
}

Win32Error DirectoryErrorFor(const std::string& posixPath) {
  const Win32Error error = LastErrorFor(posixPath);
  struct stat status;
  if (error == kErrorPathNotFound && detail::Lstat(posixPath, status) == 0 && !S_ISDIR(status.st_mode))
    return kErrorDirectory;
  return error;
}

Win32Error LastErrorFor(const std::string& posixPath) {
  const Win32Error error = LastSystemError();
  if (error != kErrorFileNotFound) return error;
  struct stat parent;
  return Stat(ParentOf(posixPath), parent) == 0 && S_ISDIR(parent.st_mode) ? kErrorFileNotFound
                                                                                     : kErrorPathNotFound;
}

}  // namespace detail

Win32Error QueryFileStatus(std::string_view path, FileStatus& status) {
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  struct stat raw;
  if (detail::Lstat(posixPath, raw) != 0) return detail::LastErrorFor(posixPath);
  status = detail::StatusOf(raw);
  return kErrorSuccess;
}

Win32Error CreateDirectory(std::string_view path, std::uint32_t mode) {
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  if (detail::Mkdir(posixPath, static_cast<mode_t>(mode & 07777)) != 0) {
    const Win32Error error = LastSystemError();
    return error == kErrorFileNotFound ? kErrorPathNotFound : error;
  }
  // A mode given on purpose (a source directory's bits) is kept exactly, umask or not.
  if (mode != 0777 && detail::Chmod(posixPath, static_cast<mode_t>(mode & 07777)) != 0) return LastSystemError();
  return kErrorSuccess;
}

Win32Error RemoveDirectory(std::string_view path) {
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  if (rmdir(posixPath.c_str()) == 0) return kErrorSuccess;
  const Win32Error error = detail::DirectoryErrorFor(posixPath);
  return error == kErrorAlreadyExists ? kErrorDirNotEmpty : error;  // EEXIST is rmdir's other "not empty"
}

Win32Error DeleteFile(std::string_view path) {
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  // unlink never follows the last component: a link goes, its target stays.
  if (detail::Unlink(posixPath) != 0) return detail::LastErrorFor(posixPath);
  return kErrorSuccess;
}

namespace {

// A copy written beside its target and still open.
struct CopyBeside {
  std::string target;  // the target's POSIX path
  std::string temporary;
  UniqueFd output;
  std::uint64_t size = 0;
};

// Writes the copy of the regular file `source` into a new file beside `target`, with its
// modification time and permission bits, and leaves it open in `copy`; on failure the new
// file is gone. With `failIfExists` an existing target is refused first.
Win32Error WriteCopyBeside(std::string_view source, std::string_view target, bool failIfExists, CopyBeside& copy) {
  std::string from;
  if (auto error = detail::ResolvePath(source, from); error.Failed()) return error;
  if (auto error = detail::ResolvePath(target, copy.target); error.Failed()) return error;
  const std::string& to = copy.target;
  std::string& temporary = copy.temporary;
  UniqueFd& output = copy.output;
  struct stat status;
  if (detail::Lstat(from, status) != 0) return detail::LastErrorFor(from);
  if (!S_ISREG(status.st_mode)) return kErrorAccessDenied;
  struct stat existing;
  if (failIfExists && detail::Lstat(to, existing) == 0) return kErrorFileExists;
  // O_NOFOLLOW and O_NONBLOCK: a link or FIFO put in its place since is refused, never waited on.
  UniqueFd input(detail::Open(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!input.Valid()) return detail::LastErrorFor(from);
  if (fstat(input.Get(), &status) != 0) return LastSystemError();
  if (!S_ISREG(status.st_mode)) return kErrorAccessDenied;

  if (auto error = CreateTemporaryBeside(to, 0600, temporary, output); error.Failed()) return error;
  copy.size = static_cast<std::uint64_t>(status.st_size);
  Win32Error error = CopyBytes(input.Get(), output.Get(), copy.size);
  if (!error.Failed()) {
    // Permission bits only: a set-user-ID bit on a copy owned by whoever runs the backup
    // would hand that user's rights to the source's owner. File systems without
    // permission bits (FAT) refuse this; the copy is good anyway.
    (void)fchmod(output.Get(), status.st_mode & 0777);
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (futimens(output.Get(), times) != 0) error = LastSystemError();
  }
  if (error.Failed()) {
    (void)output.Close();
    detail::Unlink(temporary);
  }
  return error;
}

}  // namespace

PreparedCopy::~PreparedCopy() { Discard(); }

PreparedCopy::PreparedCopy(PreparedCopy&& other) noexcept
    : temporary_(std::exchange(other.temporary_, {})), target_(std::move(other.target_)), size_(other.size_) {}

PreparedCopy& PreparedCopy::operator=(PreparedCopy&& other) noexcept {
  if (this != &other) {
    Discard();
    temporary_ = std::exchange(other.temporary_, {});
    target_ = std::move(other.target_);
    size_ = other.size_;
  }
  return *this;
}

void PreparedCopy::Discard() {
  if (!temporary_.empty()) detail::Unlink(std::exchange(temporary_, {}));
}

Win32Error PrepareCopy(std::string_view source, std::string_view target, PreparedCopy& copy) {
  copy.Discard();
  CopyBeside written;
  if (auto error = WriteCopyBeside(source, target, false, written); error.Failed()) return error;
  if (const Win32Error closed = written.output.Close(); closed.Failed()) {
    detail::Unlink(written.temporary);
    return closed;
  }
  copy.temporary_ = std::move(written.temporary);
  copy.target_ = std::move(written.target);
  copy.size_ = written.size;
  return kErrorSuccess;
}

Win32Error PublishCopy(PreparedCopy& copy) {
  if (copy.temporary_.empty()) return kErrorInvalidParameter;
  const std::string temporary = std::exchange(copy.temporary_, {});
  const std::string target = std::exchange(copy.target_, {});
  return PublishBeside(temporary, target, copy.size_);
}

Win32Error CopyFile(std::string_view source, std::string_view target, bool failIfExists) {
  if (!failIfExists) {
    PreparedCopy copy;
    if (auto error = PrepareCopy(source, target, copy); error.Failed()) return error;
    return PublishCopy(copy);
  }
  CopyBeside written;
  if (auto error = WriteCopyBeside(source, target, true, written); error.Failed()) return error;
  Win32Error error = SyncData(written.output.Get());
  if (const Win32Error closed = written.output.Close(); !error.Failed()) error = closed;
  if (!error.Failed()) error = RenameNoReplace(written.temporary, written.target);
  if (error.Failed()) {
    detail::Unlink(written.temporary);
    return error;
  }
  return SyncDirectory(detail::ParentOf(written.target));
}

Win32Error MoveFile(std::string_view source, std::string_view target) {
  std::string from, to;
  if (auto error = detail::ResolvePath(source, from); error.Failed()) return error;
  if (auto error = detail::ResolvePath(target, to); error.Failed()) return error;
  return RenameNoReplace(from, to);
}

Win32Error ReadSymbolicLink(std::string_view path, std::string& target) {
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  struct stat status;
  if (detail::Lstat(posixPath, status) != 0) return detail::LastErrorFor(posixPath);
  if (!S_ISLNK(status.st_mode)) return kErrorInvalidParameter;
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink(posixPath.c_str(), buffer.data(), buffer.size());
    if (length < 0) return detail::LastErrorFor(posixPath);
    if (static_cast<std::size_t>(length) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(length));
      return kErrorSuccess;
    }
    buffer.resize(buffer.size() * 2);
  }
}

Win32Error CreateSymbolicLink(std::string_view linkTarget, std::string_view path) {
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  if (symlink(std::string(linkTarget).c_str(), posixPath.c_str()) != 0) return detail::LastErrorFor(posixPath);
  return kErrorSuccess;
}

Win32Error CopySymbolicLink(std::string_view source, std::string_view target) {
  std::string from, to, linkTarget;
  if (auto error = detail::ResolvePath(source, from); error.Failed()) return error;
  if (auto error = detail::ResolvePath(target, to); error.Failed()) return error;
  struct stat status;
  if (detail::Lstat(from, status) != 0) return detail::LastErrorFor(from);
  if (auto error = ReadSymbolicLink(from, linkTarget); error.Failed()) return error;
  std::string temporary;
  Win32Error error = kErrorAlreadyExists;
  for (int attempt = 0; attempt < 100 && error == kErrorAlreadyExists; ++attempt) {
    temporary = TemporaryNameBeside(to);
    error = symlink(linkTarget.c_str(), temporary.c_str()) == 0 ? kErrorSuccess : LastSystemError();
  }
  if (error.Failed()) return error == kErrorFileNotFound ? kErrorPathNotFound : error;
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  if (utimensat(AT_FDCWD, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 ||
      detail::Rename(temporary, to) != 0) {
    error = LastSystemError();
    detail::Unlink(temporary);
  }
  return error;
}

Win32Error MoveFileReplacing(std::string_view source, std::string_view target) {
  std::string from, to;
  if (auto error = detail::ResolvePath(source, from); error.Failed()) return error;
  if (auto error = detail::ResolvePath(target, to); error.Failed()) return error;
  if (detail::Rename(from, to) == 0) return kErrorSuccess;
  const Win32Error error = detail::LastErrorFor(from);
  if (error != kErrorNotSameDevice) return error;
  if (auto copied = CopyFile(from, to, false); copied.Failed()) return copied;
  return DeleteFile(from);
}

Win32Error HoldsCurrentDirectory(std::string_view path, bool& holds) {
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  struct stat target;
  if (detail::Lstat(posixPath, target) != 0) return detail::LastErrorFor(posixPath);
  holds = false;
  if (!S_ISDIR(target.st_mode)) return kErrorSuccess;
  // From the current directory up to the root, whose parent is itself.
  std::string level;
  if (auto error = detail::ResolvePath(".", level); error.Failed()) return error;
  struct stat current;
  if (detail::Stat(level, current) != 0) return LastSystemError();
  for (;;) {
    if (current.st_dev == target.st_dev && current.st_ino == target.st_ino) {
      holds = true;
      return kErrorSuccess;
    }
    level += "/..";
    struct stat parent;
    if (detail::Stat(level, parent) != 0) return LastSystemError();
    if (parent.st_dev == current.st_dev && parent.st_ino == current.st_ino) return kErrorSuccess;
    current = parent;
  }
}

Win32Error GetModuleFileName(std::string& path) {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length < 0) return LastSystemError();
  if (static_cast<std::size_t>(length) >= buffer.size()) return kErrorFilenameExcedRange;
  path.assign(buffer.data(), static_cast<std::size_t>(length));
  return kErrorSuccess;
}

bool IsWritable(std::string_view path) {
  std::string posixPath;
  return !ToPosixPath(path, posixPath).Failed() && access(posixPath.c_str(), W_OK) == 0;
}

Win32Error FlushFileSystem(std::string_view path) {
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  UniqueFd fd(detail::Open(posixPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return detail::LastErrorFor(posixPath);
  if (syncfs(fd.Get()) != 0) return LastSystemError();
  return kErrorSuccess;
}

Win32Error ReadWholeFile(std::string_view path, std::string& bytes) {
  File file;
  if (auto error = file.Open(path, OpenMode::Read); error.Failed()) return error;
  std::string out;
  char chunk[16 * 1024];
  for (;;) {
    std::size_t got = 0;
    if (auto error = file.Read(chunk, sizeof chunk, got); error.Failed()) return error;
    out.append(chunk, got);
    if (got < sizeof chunk) break;
  }
  if (auto error = file.Close(); error.Failed()) return error;
  bytes = std::move(out);
  return kErrorSuccess;
}

// Writes `bytes` into a new file beside `posixPath` (flushed when `sync`), which takes
// the bits of a file already at `posixPath`; nothing is left behind when it fails.
Win32Error WriteTemporaryBeside(const std::string& posixPath, std::string_view bytes, std::uint32_t newMode, bool sync,
                                std::string& temporary) {
  UniqueFd output;
  if (auto error = CreateTemporaryBeside(posixPath, static_cast<mode_t>(newMode & 0777), temporary, output);
      error.Failed())
    return error;
  Win32Error error = WriteAll(output.Get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  struct stat existing;
  if (!error.Failed() && detail::Lstat(posixPath, existing) == 0 && S_ISREG(existing.st_mode))
    (void)fchmod(output.Get(), existing.st_mode & 07777);  // keeps the old file's bits where the file system can
  if (!error.Failed() && sync) error = SyncData(output.Get());
  if (const Win32Error closed = output.Close(); !error.Failed()) error = closed;
  if (error.Failed()) detail::Unlink(temporary);
  return error;
}

Win32Error WriteFileAtomically(std::string_view path, std::string_view bytes, std::uint32_t newMode,
                               Durability durability) {
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  std::string temporary;
  if (auto error = WriteTemporaryBeside(posixPath, bytes, newMode, durability == Durability::Synced, temporary);
      error.Failed())
    return error;
  if (durability == Durability::Synced) {
    if (detail::Rename(temporary, posixPath) != 0) {
      const Win32Error error = LastSystemError();
      detail::Unlink(temporary);
      return error;
    }
    return SyncDirectory(detail::ParentOf(posixPath));
  }
  return PublishBeside(temporary, posixPath, bytes.size());
}

Win32Error CreateFileAtomically(std::string_view path, std::string_view bytes, std::uint32_t newMode) {
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  std::string temporary;
  if (auto error = WriteTemporaryBeside(posixPath, bytes, newMode, /*sync=*/true, temporary); error.Failed())
    return error;
  const Win32Error error = RenameNoReplace(temporary, posixPath);
  if (error.Failed()) detail::Unlink(temporary);
  return error;
}

Win32Error PublishFile(std::string_view temporary, std::string_view target) {
  std::string from, to;
  if (auto error = detail::ResolvePath(temporary, from); error.Failed()) return error;
  if (auto error = detail::ResolvePath(target, to); error.Failed()) return error;
  struct stat fromDirectory, toDirectory, file;
  if (detail::Stat(detail::ParentOf(from), fromDirectory) != 0) return detail::LastErrorFor(from);
  if (detail::Stat(detail::ParentOf(to), toDirectory) != 0) return detail::LastErrorFor(to);
  if (fromDirectory.st_dev == toDirectory.st_dev && fromDirectory.st_ino == toDirectory.st_ino) {
    if (detail::Lstat(from, file) != 0) return detail::LastErrorFor(from);
    return PublishBeside(from, to, static_cast<std::uint64_t>(file.st_size));
  }
  // Elsewhere (a directory for temporary files): copied beside the target, which
  // publishes it, and only then removed.
  if (auto error = CopyFile(from, to, false); error.Failed()) return error;
  return DeleteFile(from);
}

bool FileHolds(std::string_view path, std::string_view bytes, Win32Error& readError) {
  readError = kErrorSuccess;
  std::string posixPath;
  if (detail::ResolvePath(path, posixPath).Failed()) return false;
  UniqueFd fd(detail::Open(posixPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status;
  if (!fd.Valid() || fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) != bytes.size())
    return false;
  std::vector<unsigned char> buffer(std::min<std::size_t>(bytes.size(), kBufferSize) + 1);
  std::size_t compared = 0;
  for (;;) {
    std::size_t got = 0;
    if (readError = ReadSome(fd.Get(), buffer.data(), buffer.size(), got); readError.Failed()) return false;
    if (got == 0) return compared == bytes.size();
    if (got > bytes.size() - compared || std::memcmp(buffer.data(), bytes.data() + compared, got) != 0) return false;
    compared += got;
    // A short read of a file of the expected size ends at its end: no read more to see it.
    if (compared == bytes.size() && got < buffer.size()) return true;
  }
}

// ---- File ----

struct File::State {
  int fd = -1;
  std::unique_ptr<unsigned char[]> buffer = std::make_unique_for_overwrite<unsigned char[]>(kBufferSize);
  std::size_t readPosition = 0;  // unread bytes are buffer[readPosition, readLength)
  std::size_t readLength = 0;
  std::size_t writeLength = 0;   // pending bytes are buffer[0, writeLength)
  std::uint64_t position = 0;    // the caller's position in the file
  Win32Error writeError = kErrorSuccess;  // a failed write poisons the file until closed

  Win32Error FlushWrites() {
    if (writeLength == 0) return writeError;
    const Win32Error error = WriteAll(fd, buffer.get(), writeLength);
    writeLength = 0;
    if (error.Failed()) writeError = error;
    return writeError;
  }

  // Gives up read-ahead, putting the descriptor back at the caller's position.
  Win32Error DropReadAhead() {
    if (readPosition == readLength) {
      readPosition = readLength = 0;
      return kErrorSuccess;
    }
    readPosition = readLength = 0;
    return lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0 ? LastSystemError() : kErrorSuccess;
  }
};

File::File() = default;
File::~File() { (void)Close(); }
File::File(File&&) noexcept = default;
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    state_ = std::move(other.state_);
  }
  return *this;
}

Win32Error File::Open(std::string_view path, OpenMode mode, std::uint32_t createMode, FileStatus* opened) {
  if (auto error = Close(); error.Failed()) return error;
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::CreateAlways: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::CreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      if (createMode == 0666) createMode = 0600;
      break;
    case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  UniqueFd fd(detail::Open(posixPath, flags, static_cast<mode_t>(createMode & 07777)));
  if (!fd.Valid()) return detail::LastErrorFor(posixPath);
  struct stat status;
  if (fstat(fd.Get(), &status) != 0) return LastSystemError();
  if (S_ISDIR(status.st_mode)) return kErrorAccessDenied;
  if (opened) *opened = detail::StatusOf(status);
  auto state = std::make_unique<State>();
  state->position = mode == OpenMode::Append ? static_cast<std::uint64_t>(status.st_size) : 0;
  state->fd = fd.Release();
  state_ = std::move(state);
  return kErrorSuccess;
}

bool File::IsOpen() const { return state_ != nullptr; }

Win32Error File::Read(void* buffer, std::size_t size, std::size_t& read) {
  read = 0;
  if (!state_) return kErrorInvalidHandle;
  State& s = *state_;
  if (auto error = s.FlushWrites(); error.Failed()) return error;
  auto* out = static_cast<unsigned char*>(buffer);
  while (read < size) {
    if (s.readPosition < s.readLength) {
      const std::size_t take = std::min(size - read, s.readLength - s.readPosition);
      std::memcpy(out + read, s.buffer.get() + s.readPosition, take);
      s.readPosition += take;
      read += take;
      s.position += take;
      continue;
    }
    std::size_t got = 0;
    if (size - read >= kBufferSize) {  // large reads bypass the buffer
      if (auto error = ReadSome(s.fd, out + read, size - read, got); error.Failed()) return error;
      read += got;
      s.position += got;
    } else {
      if (auto error = ReadSome(s.fd, s.buffer.get(), kBufferSize, got); error.Failed()) return error;
      s.readPosition = 0;
      s.readLength = got;
    }
    if (got == 0) break;
  }
  return kErrorSuccess;
}

Win32Error File::ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& read) {
  read = 0;
  if (!state_) return kErrorInvalidHandle;
  if (auto error = state_->FlushWrites(); error.Failed()) return error;
  auto* out = static_cast<unsigned char*>(buffer);
  while (read < size) {
    const ssize_t got = pread(state_->fd, out + read, size - read, static_cast<off_t>(offset + read));
    if (got == 0) break;
    if (got > 0) {
      read += static_cast<std::size_t>(got);
    } else if (const Win32Error error = LastSystemError(); error != kErrorOperationAborted) {
      return error;  // else interrupted: again
    }
  }
  return kErrorSuccess;
}

Win32Error File::Write(const void* buffer, std::size_t size) {
  if (!state_) return kErrorInvalidHandle;
  State& s = *state_;
  if (s.writeError.Failed()) return s.writeError;
  if (auto error = s.DropReadAhead(); error.Failed()) return error;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  if (s.writeLength + size > kBufferSize) {
    if (auto error = s.FlushWrites(); error.Failed()) return error;
  }
  if (size >= kBufferSize) {
    if (auto error = WriteAll(s.fd, bytes, size); error.Failed()) return s.writeError = error;
  } else {
    std::memcpy(s.buffer.get() + s.writeLength, bytes, size);
    s.writeLength += size;
  }
  s.position += size;
  return kErrorSuccess;
}

Win32Error File::Seek(std::uint64_t offset) {
  if (!state_) return kErrorInvalidHandle;
  State& s = *state_;
  if (auto error = s.FlushWrites(); error.Failed()) return error;
  // A target inside the read-ahead keeps it: copying neighbouring entries of an
  // archive would otherwise read the same block again for each one.
  const std::uint64_t bufferStart = s.position - s.readPosition;
  if (s.readLength > 0 && offset >= bufferStart && offset - bufferStart <= s.readLength) {
    s.readPosition = static_cast<std::size_t>(offset - bufferStart);
    s.position = offset;
    return kErrorSuccess;
  }
  s.readPosition = s.readLength = 0;
  if (lseek(state_->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return LastSystemError();
  state_->position = offset;
  return kErrorSuccess;
}

Win32Error File::SeekToEnd() {
  if (!state_) return kErrorInvalidHandle;
  if (auto error = state_->FlushWrites(); error.Failed()) return error;
  state_->readPosition = state_->readLength = 0;
  const off_t end = lseek(state_->fd, 0, SEEK_END);
  if (end < 0) return LastSystemError();
  state_->position = static_cast<std::uint64_t>(end);
  return kErrorSuccess;
}

std::uint64_t File::Tell() const { return state_ ? state_->position : 0; }

Win32Error File::Size(std::uint64_t& size) {
  FileStatus status;
  if (auto error = Status(status); error.Failed()) return error;
  size = status.size;
  return kErrorSuccess;
}

Win32Error File::Flush() {
  if (!state_) return kErrorInvalidHandle;
  return state_->FlushWrites();
}

Win32Error File::Sync() {
  if (auto error = Flush(); error.Failed()) return error;
  return fsync(state_->fd) != 0 ? LastSystemError() : kErrorSuccess;
}

Win32Error File::Truncate(std::uint64_t size) {
  if (auto error = Flush(); error.Failed()) return error;
  return ftruncate(state_->fd, static_cast<off_t>(size)) != 0 ? LastSystemError() : kErrorSuccess;
}

Win32Error File::SetModeAndTime(std::uint32_t mode, FileTime lastWrite) {
  if (auto error = Flush(); error.Failed()) return error;
  if (fchmod(state_->fd, static_cast<mode_t>(mode & 07777)) != 0) return LastSystemError();
  const struct timespec times[2] = {detail::TimespecOf(lastWrite), detail::TimespecOf(lastWrite)};
  return futimens(state_->fd, times) != 0 ? LastSystemError() : kErrorSuccess;
}

Win32Error File::Status(FileStatus& status) {
  if (auto error = Flush(); error.Failed()) return error;
  struct stat raw;
  if (fstat(state_->fd, &raw) != 0) return LastSystemError();
  status = detail::StatusOf(raw);
  return kErrorSuccess;
}

Win32Error File::WriteError() const { return state_ ? state_->writeError : kErrorSuccess; }

Win32Error File::Close() {
  if (!state_) return kErrorSuccess;
  Win32Error error = state_->FlushWrites();
  if (close(state_->fd) != 0 && !error.Failed()) error = LastSystemError();
  state_.reset();
  return error;
}

}  // namespace vexa::platform
