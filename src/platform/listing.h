// Directory listing in the style of FindFirstFileA / FindNextFileA.
//
// A search names a directory and a last component that may hold the wildcards "*" and
// "?" ("dir\*.*" lists everything). The listing never returns "." or "..", never
// follows symbolic links and reports each entry with its attribute word (see
// attributes.h), its 64-bit size, its last-write time and an empty short name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"
#include "platform/error.h"
#include "platform/times.h"

namespace vexa::platform {

/// WIN32_FIND_DATAA.
struct FindData {
  std::uint32_t attributes = 0;
  FileTime creationTime;
  FileTime lastAccessTime;
  FileTime lastWriteTime;
  std::uint64_t size = 0;       // 0 for directories
  std::uint32_t mode = 0;       // type and permission bits (st_mode); 0 when only types are listed
  std::string name;
  std::string shortName;        // always empty on Linux
};

/// True when `name` matches the Windows wildcard `pattern` ("*" any run, "?" one
/// character, "*.*" everything, a trailing ".*" also matches names without a dot),
/// exactly as the system's search does (bytes, case-sensitive).
[[nodiscard]] bool MatchesSearchPattern(std::string_view pattern, std::string_view name);

/// What a search reports of each entry.
enum class ListingDetail {
  Full,
  /// Type, size and times: the attribute word leaves out what only the extended attribute
  /// keeps (the stored hidden and system bits; the archive bit reads as set), so no entry
  /// costs more than one status query. For callers that look at nothing else.
  WithoutStoredAttributes,
  /// Names and the kind of each entry (directory, link, other non-file; a file with the
  /// archive bit set), as the directory itself tells them where the file system does, so
  /// that most entries cost no status query: no read-only bit, sizes and times 0, a mount
  /// point reads as a plain directory. For callers that pick entries by name.
  NamesAndTypes,
  /// As Full, except that a subdirectory the directory itself marks as one costs no status
  /// query: its size, times and permission bits read 0, and it reads as a mount point only
  /// where the mount table lists it. For callers that look at nothing else of a
  /// subdirectory and check the file system of each one they enter.
  SubdirectoriesByType,
};

/// An open search; closes itself (FindClose) when destroyed.
class FileFinder {
 public:
  FileFinder();
  ~FileFinder();
  FileFinder(FileFinder&&) noexcept;
  FileFinder& operator=(FileFinder&&) noexcept;

  /// FindFirstFileA. Errors: kErrorFileNotFound when nothing matches (or the file
  /// named without wildcards does not exist), kErrorPathNotFound when the directory
  /// does not exist, kErrorNotReady for an unmapped drive, others from opendir.
  /// A pattern without wildcards finds that one entry. `directoryStatus`, when the caller
  /// has it, is the status of the directory searched, which then is not queried again.
  /// @note Windows lists "." and ".." in every directory, so "dir\*.*" never fails there;
  ///       here an empty directory gives kErrorFileNotFound, which callers read as empty.
  [[nodiscard]] Win32Error First(std::string_view pattern, FindData& data, ListingDetail detail = ListingDetail::Full,
                                 const FileStatus* directoryStatus = nullptr);
  /// First of every entry of the open `directory`, read through its own handle from its
  /// first entry (no second handle is opened): no other listing of that handle may run
  /// until this one ends. Errors: as above, kErrorInvalidHandle when it is not open.
  [[nodiscard]] Win32Error First(const Directory& directory, FindData& data, ListingDetail detail,
                                 const FileStatus* directoryStatus = nullptr);

  /// FindNextFileA. Errors: kErrorNoMoreFiles at the end; a failing directory read
  /// returns its own error so that a cut-short listing is never taken for a complete one.
  /// @note An entry that vanishes between the directory read and its status query is
  ///       skipped; the listing goes on.
  [[nodiscard]] Win32Error Next(FindData& data);

  void Close();

 private:
  struct State;
  Win32Error Start(std::unique_ptr<State> state, FindData& data, const FileStatus* directoryStatus);
  std::unique_ptr<State> state_;
};

/// The names of the subdirectories of `directory`, links left out; as far as it could
/// be listed.
[[nodiscard]] std::vector<std::string> SubdirectoryNames(const Directory& directory);

}  // namespace vexa::platform
