// Files and directories.
//
// Paths are Windows-style or POSIX (see paths.h). Errors come back as Win32Error;
// out-values are valid only on kErrorSuccess. No operation here follows a symbolic
// link it could act on instead: deleting a link removes the link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/times.h"

namespace vexa::platform {

/// The status of one directory entry (lstat).
struct FileStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // st_mode
  FileTime lastWriteTime;
  bool isDirectory = false;
  bool isSymbolicLink = false;
  bool isRegular = false;

  /// True when both describe the same file.
  [[nodiscard]] bool SameFileAs(const FileStatus& other) const {
    return device == other.device && inode == other.inode;
  }
};

/// lstat. Errors: kErrorFileNotFound, kErrorPathNotFound, kErrorAccessDenied, ...
[[nodiscard]] Win32Error QueryFileStatus(std::string_view path, FileStatus& status);

/// CreateDirectoryA. Errors: kErrorAlreadyExists, kErrorPathNotFound, kErrorAccessDenied,
/// kErrorDiskFull. The new directory gets mode 0777 minus the umask, or `mode` when given.
[[nodiscard]] Win32Error CreateDirectory(std::string_view path, std::uint32_t mode = 0777);

/// Creates `path` and every missing folder above it with `mode`; folders that exist are
/// left as they are. Errors: those of CreateDirectory for the first folder that could
/// not be made (kErrorAlreadyExists only when `path` is a file).
[[nodiscard]] Win32Error CreateDirectories(std::string_view path, std::uint32_t mode = 0777);

/// RemoveDirectoryA. Errors: kErrorDirNotEmpty, kErrorFileNotFound, kErrorDirectory
/// (a link or a file), kErrorAccessDenied.
[[nodiscard]] Win32Error RemoveDirectory(std::string_view path);

/// DeleteFileA: unlinks a file, link or special file (never a directory, never a
/// link's target). Errors: kErrorFileNotFound, kErrorAccessDenied (also for a directory).
/// @note Windows refuses to delete a read-only file; Linux does not, and neither does this.
[[nodiscard]] Win32Error DeleteFile(std::string_view path);

/// CopyFileA: copies a regular file's bytes, keeping its modification time and
/// permission bits (as CopyFileA keeps time and attributes). With `failIfExists` an
/// existing target gives kErrorFileExists; otherwise the target is replaced (through a
/// temporary file beside it, renamed over it, so a failed copy never leaves a
/// truncated target). The source is never a link or special file: kErrorAccessDenied.
/// Errors: kErrorFileNotFound, kErrorPathNotFound, kErrorAccessDenied, kErrorDiskFull.
/// @note CopyFileA refuses to replace a read-only target; this replaces it, so that a
///       copy made read-only by an earlier run still follows its source.
[[nodiscard]] Win32Error CopyFile(std::string_view source, std::string_view target, bool failIfExists);

/// CopyFile (replacing) in two steps: PrepareCopy writes the copy of `source` beside
/// `target`, with its time and bits, on any thread; PublishCopy puts it in place, durably
/// as CopyFile does (with the calling thread's PublishBatch), and leaves `copy` empty
/// whatever it returns. Errors: as CopyFile; kErrorInvalidParameter when `copy` holds
/// nothing.
class PreparedCopy;
[[nodiscard]] Win32Error PrepareCopy(std::string_view source, std::string_view target, PreparedCopy& copy);
[[nodiscard]] Win32Error PublishCopy(PreparedCopy& copy);

/// A copy written and closed beside its target, not yet in place; removed unless published.
class PreparedCopy {
 public:
  PreparedCopy() = default;
  ~PreparedCopy();
  PreparedCopy(PreparedCopy&& other) noexcept;
  PreparedCopy& operator=(PreparedCopy&& other) noexcept;

 private:
  friend Win32Error PrepareCopy(std::string_view source, std::string_view target, PreparedCopy& copy);
  friend Win32Error PublishCopy(PreparedCopy& copy);
  void Discard();
  std::string temporary_;  // empty once published or removed
  std::string target_;
  std::uint64_t size_ = 0;
};

/// MoveFileA: renames without ever replacing an existing target (kErrorFileExists).
/// Errors: kErrorFileNotFound, kErrorPathNotFound, kErrorAccessDenied, kErrorNotSameDevice.
[[nodiscard]] Win32Error MoveFile(std::string_view source, std::string_view target);

/// The target of the symbolic link `path` (the link itself is never followed).
/// Errors: kErrorFileNotFound, kErrorPathNotFound, kErrorInvalidParameter (not a link).
[[nodiscard]] Win32Error ReadSymbolicLink(std::string_view path, std::string& target);
/// symlink: a new link `path` pointing at `linkTarget`; an existing `path` is never
/// replaced. Errors: kErrorAlreadyExists, kErrorPathNotFound, kErrorAccessDenied.
[[nodiscard]] Win32Error CreateSymbolicLink(std::string_view linkTarget, std::string_view path);
/// Makes `target` a symbolic link with the target and modification time of the link
/// `source`: a new link beside `target`, renamed over whatever `target` names (a file or
/// link is replaced, never written through). Errors: as ReadSymbolicLink, and
/// kErrorAccessDenied, kErrorDiskFull.
[[nodiscard]] Win32Error CopySymbolicLink(std::string_view source, std::string_view target);
/// MoveFileExA with replace: an atomic rename; across file systems the file is first
/// copied beside the target under a temporary name, then renamed, then the source is
/// removed. Errors as CopyFile, and kErrorAccessDenied.
[[nodiscard]] Win32Error MoveFileReplacing(std::string_view source, std::string_view target);

/// `holds` is true when `path` is the current directory or a directory above it (the
/// same device and inode, whatever names lead there; a link at the end of `path` is not
/// followed). Errors: those of lstat on `path` or on a directory above the current one;
/// a caller about to delete `path` keeps it then.
[[nodiscard]] Win32Error HoldsCurrentDirectory(std::string_view path, bool& holds);

/// GetModuleFileNameA: the absolute path of the running program (/proc/self/exe).
[[nodiscard]] Win32Error GetModuleFileName(std::string& path);

/// True when this process may write in `path` (access with W_OK). A convenience: the
/// caller only chooses another place when it may not, whatever the reason.
[[nodiscard]] bool IsWritable(std::string_view path);

/// Flushes the file system holding `path` to its device (syncfs).
[[nodiscard]] Win32Error FlushFileSystem(std::string_view path);

/// Reads a whole file into `bytes`. Errors: as File::Open and File::Read.
[[nodiscard]] Win32Error ReadWholeFile(std::string_view path, std::string& bytes);

/// When a replaced file reaches its device. Either way its data is there before the
/// rename that puts it in place, so a power cut leaves the old file or the new one.
enum class Durability {
  Synced,   // the data and the directory's new entry before the call returns
  Batched,  // with the calling thread's PublishBatch, where there is one; else Synced
};

/// Replaces `path` by a file holding `bytes`: a new file beside it is written and renamed
/// over it, durably as `durability` says. The new file keeps the old one's
/// permission bits (a new one gets `newMode` minus the umask). A link at `path` is
/// replaced, never written through.
/// Errors: kErrorPathNotFound, kErrorAccessDenied, kErrorDiskFull, ...
[[nodiscard]] Win32Error WriteFileAtomically(std::string_view path, std::string_view bytes,
                                             std::uint32_t newMode = 0666,
                                             Durability durability = Durability::Synced);

/// Creates `path` holding `bytes` unless something is there (kErrorFileExists): a file
/// beside it is written, flushed and renamed into place without replacing, so the file is
/// whole or absent at every moment, after a crash or a power cut too.
/// Errors: as WriteFileAtomically, and kErrorFileExists.
[[nodiscard]] Win32Error CreateFileAtomically(std::string_view path, std::string_view bytes, std::uint32_t newMode);

/// Puts the complete, closed file `temporary` in the place of `target` so that a power
/// cut at any moment leaves one of the two there, whole: the new data reaches the device
/// before the rename, the directory's new entry before the call returns. Inside a
/// PublishBatch on the calling thread the rename waits for the batch instead. A temporary
/// on another file system is copied beside `target` first, then removed.
/// Errors: as rename, and as CopyFile.
[[nodiscard]] Win32Error PublishFile(std::string_view temporary, std::string_view target);

/// A replacement that a PublishBatch could not put in place; its new file is gone.
struct PublishFailure {
  std::string path;  // the file that stays as it was (its real path)
  Win32Error error = kErrorSuccess;
};

/// Replacements published together, so that a run over many small directories pays one
/// device flush per batch rather than several per file. While it lives, PublishFile,
/// CopyFile (replacing) and WriteFileAtomically (Durability::Batched) on its thread only
/// write their new files beside their targets; once enough is pending, each file system
/// holding them is flushed once (syncfs) and only after that are they renamed into place.
/// That flush, and then the batch's renames, run on a thread of its own while the next
/// batch's new files are written; the next one to fill, or Publish (called by the
/// destructor too), waits for them, and Publish then flushes and renames what is pending. The directories'
/// new entries reach the device with the next flush of their file system: the next
/// batch's, or the owner's FlushFileSystem at the end of its work, which is when the work
/// counts as done.
/// Does `action` once the replacements now pending in the calling thread's batch are in
/// place and on the disk; dropped when one of them fails, or when any replacement failed
/// since the batch's failures were last taken (it may be one of them). Without a batch,
/// or with nothing pending, at once: the caller's replacements were then made durable as
/// they were made. Call it right after the replacement that it waits for.
void WhenPublished(std::function<void()> action);

class PublishBatch {
 public:
  PublishBatch();
  /// Publishes what is pending; failures not taken by then are lost.
  ~PublishBatch();
  PublishBatch(const PublishBatch&) = delete;
  PublishBatch& operator=(const PublishBatch&) = delete;

  /// Flushes and renames everything pending now; then, when work waits for that, flushes
  /// again and does it (WhenPublished).
  void Publish();
  [[nodiscard]] bool HasPending() const { return !pending_.empty() || flight_ != nullptr; }
  /// The replacements that failed since the last call.
  [[nodiscard]] std::vector<PublishFailure> TakeFailures();

 private:
  friend struct BatchAccess;
  friend void WhenPublished(std::function<void()> action);
  struct Pending;
  struct Flight;
  // Flushes what is pending on another thread, after landing the batch flushed before.
  void PublishInBackground();
  // Waits for the batch in flight and renames its files.
  void Land();
  std::vector<Pending> pending_;
  std::unique_ptr<Flight> flight_;  // the batch being flushed, renamed by Land
  std::size_t pendingDirectories_ = 0;
  std::vector<std::function<void()>> whenPublished_;
  std::vector<PublishFailure> failures_;
  std::uint64_t pendingBytes_ = 0;
  PublishBatch* outer_;
};

/// True when `path` is a regular file (not a link) holding exactly `bytes`. A file that
/// cannot be read counts as different, and its caller writes it anew; `readError` gets
/// why it could not be read (a missing file or one of another size is no error).
[[nodiscard]] bool FileHolds(std::string_view path, std::string_view bytes, Win32Error& readError);

/// How File::Open opens a file.
enum class OpenMode {
  Read,             // existing file, read only
  ReadWrite,        // existing file, read and write, no truncation
  CreateAlways,     // create or truncate, write only
  CreateNew,        // create exclusively (O_EXCL), never an existing file or link
  Append,           // create if missing, write at the end, no truncation
};

/// A buffered binary file; closes itself when destroyed. Every failing call returns
/// its error and leaves the file usable for Close().
/// @note Files created by CreateNew get mode 0600 unless `createMode` is given other
///       than its default. A failed write is reported again by every later Write,
///       Flush and Close, so a damaged file is never closed as good.
class File {
 public:
  File();
  ~File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;

  /// `opened`, when given, receives the status the opening took of the file.
  [[nodiscard]] Win32Error Open(std::string_view path, OpenMode mode, std::uint32_t createMode = 0666,
                                FileStatus* opened = nullptr);
  [[nodiscard]] bool IsOpen() const;

  /// Reads up to `size` bytes; `read` < `size` only at the end of the file.
  [[nodiscard]] Win32Error Read(void* buffer, std::size_t size, std::size_t& read);
  /// Reads up to `size` bytes at `offset`, leaving the position where it is (no seek);
  /// `read` < `size` only at the end of the file.
  [[nodiscard]] Win32Error ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& read);
  /// Writes all bytes or fails (kErrorDiskFull when the device is full).
  [[nodiscard]] Win32Error Write(const void* buffer, std::size_t size);
  [[nodiscard]] Win32Error Seek(std::uint64_t offset);
  [[nodiscard]] Win32Error SeekToEnd();
  [[nodiscard]] std::uint64_t Tell() const;
  [[nodiscard]] Win32Error Size(std::uint64_t& size);
  /// Writes the buffer to the operating system.
  [[nodiscard]] Win32Error Flush();
  /// Flush + fsync.
  [[nodiscard]] Win32Error Sync();
  [[nodiscard]] Win32Error Truncate(std::uint64_t size);
  [[nodiscard]] Win32Error Status(FileStatus& status);
  /// Sets the permission bits (07777 of `mode`) and the last-write and last-access times.
  [[nodiscard]] Win32Error SetModeAndTime(std::uint32_t mode, FileTime lastWrite);
  /// Flushes and closes; reports a failed final write. Closing a closed file succeeds.
  [[nodiscard]] Win32Error Close();
  /// The error of the write that failed on this open file; kErrorSuccess when none did.
  [[nodiscard]] Win32Error WriteError() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vexa::platform
