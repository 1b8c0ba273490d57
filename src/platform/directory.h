// Open directories, the base directory that relative paths resolve against, and tree
// deletion.
//
// Errors come back as Win32Error; out-values are valid only on kErrorSuccess.
//
// The current directory is never the process's: an engine call (or any other piece of
// work) installs a BaseDirectoryScope on its thread, and every platform operation that
// is given a relative path on that thread resolves it against the scope's open
// directory, as the *at() calls do. Without a scope a relative path resolves against the
// process's working directory (the developer tools and the tests' own set-up only).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"

namespace vexa::platform {

/// An open directory; closes itself when destroyed.
class Directory {
 public:
  Directory() = default;
  ~Directory();
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;

  /// Opens the directory `path`. Links on the way are followed (a drive's directory may
  /// be one). Errors: kErrorPathNotFound, kErrorDirectory (not a directory),
  /// kErrorAccessDenied, kErrorNotReady.
  [[nodiscard]] Win32Error Open(std::string_view path);

  /// Opens the subdirectory `name` (one component) of `parent` without following a link
  /// and makes sure it can be entered. Errors: kErrorStoppedOnSymlink (`name` is a
  /// link), kErrorDirectory (not a directory), kErrorFileNotFound, kErrorAccessDenied
  /// (also when it can be listed but not entered). `status`, when given, gets the status
  /// of the directory opened (the check that it can be entered takes it anyway).
  [[nodiscard]] Win32Error OpenChild(const Directory& parent, std::string_view name, FileStatus* status = nullptr);

  /// A second handle on the same directory.
  [[nodiscard]] Win32Error Duplicate(Directory& copy) const;

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  void Close();

  /// Sets the directory's permission bits (07777 of `mode`) through its handle.
  [[nodiscard]] Win32Error SetMode(std::uint32_t mode) const;

  /// The path it was opened by, for messages (a child's is its parent's joined by "\").
  [[nodiscard]] const std::string& Name() const { return name_; }

  /// A path naming `name` inside this very directory for as long as it stays open,
  /// whatever becomes of the path it was opened by; `name` empty names the directory.
  /// Any platform operation accepts it.
  [[nodiscard]] std::string PathOf(std::string_view name) const;

 private:
  friend class FileFinder;  // lists through the handle itself
  int fd_ = -1;
  std::string name_;
  // A listing through the handle, or through a duplicate (which shares its position), may
  // have moved it from the first entry; a handle just opened is there.
  mutable bool moved_ = false;
};

/// Directories opened one below the other from a root, each relative to its parent, kept
/// open so that a later path below the same parents opens only the levels that differ.
/// Copies share their levels: a copy may open other levels below the same parents on
/// another thread, and each level closes when the last copy holding it lets it go.
class OpenLevels {
 public:
  /// Keeps the open levels that `names` (a path's levels from the top) starts with, never
  /// one for its last name, and lets go of the rest; returns how many are kept.
  template <typename Names>
  std::size_t KeepShared(const Names& names) {
    std::size_t kept = 0;
    while (kept + 1 < names.size() && kept < levels_.size() && levels_[kept]->name == names[kept]) ++kept;
    levels_.resize(kept);
    return kept;
  }
  /// The parent of level `index`: `root` for the first.
  [[nodiscard]] const Directory& Parent(std::size_t index, const Directory& root) const {
    return index == 0 ? root : levels_[index - 1]->directory;
  }
  /// The deepest level open, `root` when none is.
  [[nodiscard]] const Directory& Deepest(const Directory& root) const {
    return levels_.empty() ? root : levels_.back()->directory;
  }
  void Push(std::string_view name, Directory directory) {
    levels_.push_back(std::make_shared<const Level>(Level{std::string(name), std::move(directory)}));
  }
  void Clear() { levels_.clear(); }

 private:
  struct Level {
    std::string name;
    Directory directory;
  };
  std::vector<std::shared_ptr<const Level>> levels_;
};

/// A directory a BaseDirectoryScope uses without owning it; it must outlive the scope.
struct BorrowedDirectory {
  const Directory& directory;
};

/// Tells the calling thread's PublishBatch which directory `directory`'s paths name, so
/// that each new file put in it joins the batch without the batch asking again: the
/// handle keeps its number from naming another directory. The directory's identity is
/// asked for once, when the first new file joins (a step that publishes nothing costs no
/// query). `directory` must stay open while the scope lives; scopes nest and the innermost
/// holds.
class PublishDirectoryScope {
 public:
  explicit PublishDirectoryScope(const Directory& directory);
  ~PublishDirectoryScope();
  PublishDirectoryScope(const PublishDirectoryScope&) = delete;
  PublishDirectoryScope& operator=(const PublishDirectoryScope&) = delete;

 private:
  friend struct BatchAccess;
  enum class Identity { NotAsked, Known, Unknown };
  std::string path_;  // names the directory through its handle; empty when it is not open
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  Identity identity_ = Identity::NotAsked;
  PublishDirectoryScope* outer_;
};

/// Makes `base` the calling thread's current directory until the scope ends; scopes
/// nest and the innermost holds.
class BaseDirectoryScope {
 public:
  explicit BaseDirectoryScope(Directory base);
  explicit BaseDirectoryScope(BorrowedDirectory base);
  ~BaseDirectoryScope();
  BaseDirectoryScope(const BaseDirectoryScope&) = delete;
  BaseDirectoryScope& operator=(const BaseDirectoryScope&) = delete;

  [[nodiscard]] const Directory& Base() const { return *base_; }
  /// `next` becomes the base, owned by the scope.
  void Replace(Directory next);

 private:
  Directory owned_;
  const Directory* base_;
  BaseDirectoryScope* outer_;
};

/// SetCurrentDirectoryA on the calling thread's base directory: `path` (relative to the
/// base, or absolute) becomes the base. Errors: as Directory::Open, and
/// kErrorInvalidFunction when the thread has no BaseDirectoryScope.
[[nodiscard]] Win32Error SetCurrentDirectory(std::string_view path);

/// A second handle on the calling thread's base directory (the process's working
/// directory without one), so that work handed to another thread resolves relative
/// names alike there.
[[nodiscard]] Win32Error DuplicateCurrentDirectory(Directory& copy);

/// The calling thread's base directory, for another thread to borrow
/// (BorrowedDirectory) while it stays open; null without a BaseDirectoryScope.
[[nodiscard]] const Directory* CurrentBaseDirectory();

/// GetCurrentDirectoryA: the name of the calling thread's base directory, or the
/// process's working directory (Windows style when under a mapped drive) without one.
[[nodiscard]] Win32Error GetCurrentDirectory(std::string& path);

/// Where DeleteTree stopped.
struct DeletionFailure {
  std::string path;  // the entry's path, written as the tree's path was
  bool isDirectory = false;
  bool isKept = false;  // the directory to keep: neither entered nor removed
};

/// Deletes everything below the directory `path`, depth first, then the directory
/// itself unless `keepTop`. Nothing is followed: a link (`path` itself too) is removed,
/// never its target, and a mount point of any file system (bind mounts too) is not
/// entered (its removal fails). Links in the path above its last component are
/// followed. Stops at the first entry that cannot be removed and names it in `failure`;
/// the directory `keep` (device and inode), when given, is such an entry, `path` itself
/// too (kErrorAccessDenied). A missing `path` succeeds.
[[nodiscard]] Win32Error DeleteTree(std::string_view path, bool keepTop, DeletionFailure* failure = nullptr,
                                    const FileStatus* keep = nullptr);

}  // namespace vexa::platform
