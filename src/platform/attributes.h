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
#include <string>
#include <string_view>

#include "platform/directory.h"
#include "platform/error.h"
#include "platform/files.h"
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

/// GetFileAttributesA, never following a symbolic link; `status`, when given, gets the
/// status the same query found. Errors: kErrorFileNotFound, kErrorPathNotFound,
/// kErrorAccessDenied, ...
[[nodiscard]] Win32Error GetFileAttributes(std::string_view path, std::uint32_t& attributes,
                                           FileStatus* status = nullptr);

/// SetFileAttributesA: applies read-only, hidden, system and archive; other bits are
/// ignored; 0x80 (normal) clears all four.
/// @note On a symbolic link nothing changes (the link is never followed).
/// `changed`, when given, is set when the file's stored attributes or permission bits
/// were written (also by a call that then failed); it is left alone otherwise.
/// @note Clearing the archive bit on a file system without user extended attributes
///       succeeds and does nothing; ArchiveBitSupported() tells the caller so it can log it.
[[nodiscard]] Win32Error SetFileAttributes(std::string_view path, std::uint32_t attributes, bool* changed = nullptr);

/// SetFileAttributesA for the open directory `directory` whose own name is `name`: applies
/// hidden and system, the only bits a directory keeps, without querying its status.
/// `changed` as for SetFileAttributes.
[[nodiscard]] Win32Error SetDirectoryAttributes(const Directory& directory, std::string_view name,
                                                std::uint32_t attributes, bool* changed = nullptr);

/// Clears the archive bit of the regular file `path` for the version of it that was
/// `size` bytes long and last written at `lastWrite`: a file changed since reads as
/// archive bit set, so that clearing it late never hides a change. Links and special
/// files keep theirs; so does a file system without user extended attributes.
[[nodiscard]] Win32Error ClearArchiveBitOf(std::string_view path, std::uint64_t size, FileTime lastWrite);

/// The user extended attribute `name` ("user." and more) of `directory`: false when it
/// has none or its file system keeps no user extended attributes.
[[nodiscard]] bool ReadDirectoryAttribute(const Directory& directory, const char* name, std::string& value);
/// Sets it; succeeds and does nothing where the file system keeps no user extended attributes.
[[nodiscard]] Win32Error WriteDirectoryAttribute(const Directory& directory, const char* name, std::string_view value);

/// True when the file system holding `path` keeps user extended attributes.
[[nodiscard]] bool ArchiveBitSupported(std::string_view path);

}  // namespace vexa::platform
