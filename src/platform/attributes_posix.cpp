// Attribute words: POSIX only.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <optional>

#include "platform/attributes.h"
#include "platform/attributesupport.h"
#include "platform/paths.h"
#include "platform/posixsupport.h"

namespace vexa::platform {
namespace {

using detail::StoredAttributes;

// The stored record; `error` is kErrorNotFound when there is none and kErrorNotSupported
// when the file system keeps no user extended attributes.
StoredAttributes ReadStored(const std::string& path, Win32Error& error) {
  // An attribute value has no terminating null, so the returned length alone says where the record
  // ends.
  char buffer[256];
  const long length = detail::Lgetxattr(path, detail::kAttributeRecordName, buffer, sizeof buffer);
  // Callers that ignore `error` get an empty record, the same as for a file that has none.
  if (length < 0) {
    error = LastSystemError();
    return {};
  }
  error = kErrorSuccess;
  return detail::DecodeStoredAttributes(std::string_view(buffer, static_cast<std::size_t>(length)));
}

Win32Error WriteStored(const std::string& path, const StoredAttributes& stored) {
  // An empty record is kept as no attribute at all, so a file with nothing to remember carries
  // none.
  if (stored == StoredAttributes{}) {
    if (lremovexattr(path.c_str(), detail::kAttributeRecordName) == 0) return kErrorSuccess;
    const Win32Error error = LastSystemError();
    // Nothing there to remove is already the wanted state.
    return error == kErrorNotFound ? kErrorSuccess : error;
  }
  const std::string text = detail::EncodeStoredAttributes(stored);
  if (lsetxattr(path.c_str(), detail::kAttributeRecordName, text.data(), text.size(), 0) == 0) return kErrorSuccess;
  return LastSystemError();
}

// Writes the record of a file or directory whose status is `status`.
Win32Error ReplaceStored(const std::string& path, const struct stat& status, const StoredAttributes& next) {
  // The plain write is tried first; the mode is touched only after a refusal, and only for a
  // regular file of this user that lacks the owner-write bit.
  Win32Error error = WriteStored(path, next);
  const mode_t current = status.st_mode & 07777;
  // Writing a user attribute needs write permission, which a read-only file lacks.
  if (error == kErrorAccessDenied && S_ISREG(status.st_mode) && (current & S_IWUSR) == 0 &&
      status.st_uid == geteuid() && detail::Chmod(path, current | S_IWUSR) == 0) {
    // The write bit is lent for this one write: 0444 becomes 0644, the record is written, and 0444
    // comes back. The old mode is put back even when the second write failed; a failure to do so
    // is reported only if no earlier error stands.
    error = WriteStored(path, next);
    if (detail::Chmod(path, current) != 0 && !error.Failed()) error = LastSystemError();
  }
  return error == kErrorNotSupported ? kErrorSuccess : error;
}

// The clearing holds for one version of the file. Cleared at 100 bytes, a file that has grown to
// 120 no longer matches and reads as archive bit set again, without anyone touching the record.
// The same goes for a rewrite of equal size with a new modification time.
bool ArchiveBitCleared(const StoredAttributes& stored, const struct stat& status) {
  return stored.archiveCleared && stored.clearedSize == static_cast<std::uint64_t>(status.st_size) &&
         stored.clearedModificationTime == detail::FileTimeOf(status.st_mtim).unixNanoseconds;
}

// Looks at the last component only: "/home/u/.profile" is hidden, "/home/u/.config/app" is not.
// "." and ".." are directory references, not hidden names.
bool HasHiddenName(std::string_view path) {
  const std::string_view name = detail::LastComponent(path);
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

// The record's hidden and system bits for `attributes` of the file named `path`.
StoredAttributes HiddenAndSystemOf(std::uint32_t attributes, std::string_view path) {
  // The archive fields stay at their defaults; a caller that clears the bit fills them in
  // afterwards.
  StoredAttributes stored;
  stored.hidden = (attributes & kAttributeHidden) != 0 && !HasHiddenName(path);  // a dot-name says it already
  stored.system = (attributes & kAttributeSystem) != 0;
  return stored;
}

}  // namespace

namespace detail {

// Links and special files return before the record is read, so they report no stored bits. With
// `readStored` false the record is taken as empty: hidden then comes from the name alone, and a
// regular file reads as archive bit set.
std::uint32_t AttributesOf(const std::string& posixPath, const struct stat& status, bool mountPoint,
                           bool readStored) {
  std::uint32_t attributes = HasHiddenName(posixPath) ? kAttributeHidden : 0;
  if (S_ISLNK(status.st_mode)) return attributes | kAttributeReparsePoint;
  if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) return attributes | kAttributeDevice;

  Win32Error error;
  const StoredAttributes stored = readStored ? ReadStored(posixPath, error) : StoredAttributes{};
  if (stored.hidden) attributes |= kAttributeHidden;
  if (stored.system) attributes |= kAttributeSystem;
  // Directories leave here, so they never report read-only or archive, whatever their permission
  // bits say.
  if (S_ISDIR(status.st_mode)) {
    attributes |= kAttributeDirectory;
    if (mountPoint) attributes |= kAttributeReparsePoint;
    return attributes;
  }
  if ((status.st_mode & S_IWUSR) == 0) attributes |= kAttributeReadOnly;
  if (!ArchiveBitCleared(stored, status)) attributes |= kAttributeArchive;
  // Normal stands only alone: a writable "notes.txt" with its archive bit cleared and unchanged
  // since gives 0 and so 0x80; once modified it gives 0x20.
  return attributes == 0 ? kAttributeNormal : attributes;
}

bool IsForeignMount(const std::string& posixPath, const struct stat& status) {
  if (!S_ISDIR(status.st_mode)) return false;
  // A drive's own directory is that drive, not a foreign mount inside it.
  const std::string real = RealPath(posixPath);
  // Both spellings are tested because the given path may reach a drive's directory through a
  // symbolic link in a parent.
  return !IsDriveDirectory(posixPath) && !IsDriveDirectory(real) && IsMountPoint(real, status, &real);
}

}  // namespace detail

// One status query serves both results, so they describe the same moment. On failure neither
// output is written.
Win32Error GetFileAttributes(std::string_view path, std::uint32_t& attributes, FileStatus* found) {
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  struct stat status;
  if (detail::Lstat(posixPath, status) != 0) return detail::LastErrorFor(posixPath);
  attributes = detail::AttributesOf(posixPath, status, detail::IsForeignMount(posixPath, status));
  if (found) *found = detail::StatusOf(status);
  return kErrorSuccess;
}

Win32Error SetFileAttributes(std::string_view path, std::uint32_t attributes, bool* changed) {
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  struct stat status;
  if (detail::Lstat(posixPath, status) != 0) return detail::LastErrorFor(posixPath);
  const bool isFile = S_ISREG(status.st_mode);
  if (!isFile && !S_ISDIR(status.st_mode)) return kErrorSuccess;  // links and special files keep theirs

  Win32Error readError;
  const StoredAttributes old = ReadStored(posixPath, readError);
  StoredAttributes next = HiddenAndSystemOf(attributes, posixPath);
  // Records the size and time just queried. With the archive bit requested the fields stay at
  // their defaults, which drops an earlier clearing.
  if (isFile && (attributes & kAttributeArchive) == 0) {
    next.archiveCleared = true;
    next.clearedModificationTime = detail::FileTimeOf(status.st_mtim).unixNanoseconds;
    next.clearedSize = static_cast<std::uint64_t>(status.st_size);
  }

  mode_t mode = status.st_mode & 07777;
  if (isFile) {
    // The two directions are not mirror images: read-only takes write permission from everyone,
    // its removal returns it to the owner only. 0664 becomes 0444, and then 0644.
    if (attributes & kAttributeReadOnly) {
      mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
      mode |= S_IWUSR;
    }
  }

  // Without user extended attributes there is nowhere to keep them: nothing to do.
  if (next != old && readError != kErrorNotSupported) {
    // Set before the attempt, because ReplaceStored may have altered the file even when it fails.
    if (changed) *changed = true;
    if (const Win32Error error = ReplaceStored(posixPath, status, next); error.Failed()) return error;
  }
  // The mode comes after the record: ReplaceStored may put the mode from `status` back, which
  // would undo a change made earlier. Neither step alters the modification time, so the clearing
  // just recorded still matches.
  if (mode == (status.st_mode & 07777)) return kErrorSuccess;
  if (changed) *changed = true;
  return detail::Chmod(posixPath, mode) != 0 ? LastSystemError() : kErrorSuccess;
}

Win32Error SetDirectoryAttributes(const Directory& directory, std::string_view name, std::uint32_t attributes,
                                  bool* changed) {
  // This path ends in ".", which says nothing about a leading dot, so the directory's own name
  // comes in as `name`.
  const std::string path = directory.PathOf(".");
  Win32Error readError;
  const StoredAttributes old = ReadStored(path, readError);
  const StoredAttributes next = HiddenAndSystemOf(attributes, name);
  if (next == old || readError == kErrorNotSupported) return kErrorSuccess;
  if (changed) *changed = true;
  const Win32Error error = WriteStored(path, next);
  return error == kErrorNotSupported ? kErrorSuccess : error;
}

// Stores the caller's size and time, not the current ones. If 100 bytes were copied and the file
// has 120 by now, the record does not match and the bit still reads as set.
Win32Error ClearArchiveBitOf(std::string_view path, std::uint64_t size, FileTime lastWrite) {
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  struct stat status;
  if (detail::Lstat(posixPath, status) != 0) return detail::LastErrorFor(posixPath);
  if (!S_ISREG(status.st_mode)) return kErrorSuccess;
  Win32Error readError;
  StoredAttributes next = ReadStored(posixPath, readError);
  if (readError == kErrorNotSupported) return kErrorSuccess;
  // The update starts from the existing record to keep its hidden and system bits. After any other
  // read error those are unknown, and writing would replace them with defaults; a missing record
  // simply starts empty.
  if (readError.Failed() && readError != kErrorNotFound) return readError;
  next.archiveCleared = true;
  next.clearedModificationTime = lastWrite.unixNanoseconds;
  next.clearedSize = size;
  return ReplaceStored(posixPath, status, next);
}

// Reads a value of at most 256 bytes; `value` is left alone when the result is false.
bool ReadDirectoryAttribute(const Directory& directory, const char* name, std::string& value) {
  char buffer[256];
  const long length = detail::Lgetxattr(directory.PathOf("."), name, buffer, sizeof buffer);
  if (length < 0) return false;
  value.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

Win32Error WriteDirectoryAttribute(const Directory& directory, const char* name, std::string_view value) {
  // Through the handle itself (every Directory is opened for reading): no path to walk.
  const int fd = detail::DescriptorOf(directory.PathOf("")).first;
  if (fd < 0) return kErrorInvalidHandle;
  // The flags of 0 create the attribute or replace an existing one.
  const Win32Error error = fsetxattr(fd, name, value.data(), value.size(), 0) == 0 ? kErrorSuccess : LastSystemError();
  return error == kErrorNotSupported ? kErrorSuccess : error;
}

bool ArchiveBitSupported(std::string_view path) {
  std::string posixPath;
  if (detail::ResolvePath(path, posixPath).Failed()) return false;
  Win32Error error;
  (void)ReadStored(posixPath, error);
  // Only the explicit "not supported" counts as a no: a file without a record, or one that may not
  // be read, still answers true.
  return error != kErrorNotSupported;
}

}  // namespace vexa::platform
