// File attribute words.
//
// The attribute word carries the Win32 bits below. On Linux:
// - read-only: the owner-write permission bit is clear (files only);
// - hidden: the name begins with "." or the stored hidden bit is set;
// - system: the stored system bit;
// - archive: reads as set unless it was cleared and the file's modification time and
//   size are still those recorded at clearing (user extended attribute
//   "user.vexaback.attr"); where user extended attributes are not supported the bit
//   always reads as set and clearing it does nothing;
// - directory, reparse point (symbolic links, and directories on which another file
//   system is mounted), device (FIFOs, sockets, devices);
// - normal is reported when none of read-only, hidden, system, archive, directory,
//   reparse point or device is set.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/directory.h"
#include "platform/error.h"
#include "platform/times.h"

namespace vexa::platform {

inline constexpr std::uint32_t kAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kAttributeHidden = 0x02;
inline constexpr std::uint32_t kAttributeSystem = 0x04;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;
inline constexpr std::uint32_t kAttributeDevice = 0x40;
inline constexpr std::uint32_t kAttributeNormal = 0x80;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

/// GetFileAttributesA, never following a symbolic link.
/// Errors: kErrorFileNotFound, kErrorPathNotFound, kErrorAccessDenied, ...
[[nodiscard]] Win32Error GetFileAttributes(std::string_view path, std::uint32_t& attributes);

/// SetFileAttributesA: applies read-only, hidden, system and archive; other bits are
/// ignored; 0x80 (normal) clears all four.
/// @note On a symbolic link nothing changes (the link is never followed).
/// `changed`, when given, is set when the file's stored attributes or permission bits
/// were written (also by a call that then failed); it is left alone otherwise.
/// @note Clearing the archive bit on a file system without user extended attributes
///       succeeds and does nothing; ArchiveBitSupported() tells the caller so it can log it.
[[nodiscard]] Win32Error SetFileAttributes(std::string_view path, std::uint32_t attributes, bool* changed = nullptr);

/// Clears the archive bit of the regular file `path` for the version of it that was
/// `size` bytes long and last written at `lastWrite`: a file changed since reads as
/// archive bit set, so that clearing it late never hides a change. Links and special
/// files keep theirs; so does a file system without user extended attributes.
[[nodiscard]] Win32Error ClearArchiveBitOf(std::string_view path, std::uint64_t size, FileTime lastWrite);

/// What a backup keeps of a source directory on its counterpart in the destination tree,
/// which must stay writable and changes as the backup writes into it: the source's
/// permission bits and last-write time, in a user extended attribute of its own.
struct DirectoryRecord {
  std::uint32_t mode = 0;  // 07777
  FileTime lastWriteTime;
  friend bool operator==(const DirectoryRecord&, const DirectoryRecord&) = default;
};

/// The record of `directory`; none when it has none or its file system keeps no user
/// extended attributes.
[[nodiscard]] std::optional<DirectoryRecord> ReadDirectoryRecord(const Directory& directory);
/// Writes the record of `directory` unless it holds that one already. Succeeds and does
/// nothing where the file system keeps no user extended attributes.
[[nodiscard]] Win32Error WriteDirectoryRecord(const Directory& directory, const DirectoryRecord& record);

/// True when the file system holding `path` keeps user extended attributes.
[[nodiscard]] bool ArchiveBitSupported(std::string_view path);

}  // namespace vexa::platform
