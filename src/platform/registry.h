// The registry: keys and values kept in one text file in the REGEDIT4 format.
//
// Every call returns a Win32Error; out-values are valid only on kErrorSuccess. A key is
// a value naming a file and a key path ("HKEY_LOCAL_MACHINE\SOFTWARE\..."); there is
// nothing to close. Every change is written to the file at once, atomically (new file,
// renamed over the old one). Key and value names match without regard to case.
//
// The file: the line "REGEDIT4", then one section per key, "[HKEY_LOCAL_MACHINE\A\B]",
// parents before their subkeys, each followed by its values and a blank line:
//   "Name"="text"          a string (REG_SZ) whose bytes hold no zero byte and no
//                          control character; '\' and '"' are written as \\ and \"
//   "Name"=dword:0000002a  a 32-bit number (REG_DWORD, four bytes)
//   "Name"=hex(N):41,00    any other type or data, byte by byte
//   @=...                  the key's default value
// Lines end with CR LF; LF files are read too, as are ';' comments (not kept) and hex
// data continued over lines ending in '\'. A file that cannot be parsed is never
// overwritten: every call on it fails with kErrorBadDatabase. A registry without keys is
// no file: the last key deleted removes the file.
// @note Windows keeps HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER apart; here both are
//       sections of the one file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace vexa::platform {

enum class RegistryRoot { LocalMachine, CurrentUser };

inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

/// An open key (HKEY).
struct RegistryKey {
  std::string file;  // the registry file
  std::string path;  // "HKEY_LOCAL_MACHINE\SOFTWARE\..."
};

/// The root key `root` of the registry kept in `file`.
[[nodiscard]] RegistryKey RootKey(const std::string& file, RegistryRoot root);

/// RegOpenKeyA: `subKey` ("A\B") below `key`; an empty subKey opens `key` itself.
/// Errors: kErrorFileNotFound (no such key, or no registry file), kErrorBadDatabase,
/// errors reading the file.
[[nodiscard]] Win32Error RegOpenKey(const RegistryKey& key, std::string_view subKey, RegistryKey& result);

/// RegCreateKeyA: opens `subKey`, creating it and any missing key above it.
/// Errors: kErrorBadDatabase, kErrorInvalidName (an empty component or a line break in
/// the name), errors reading or writing the file (kErrorPathNotFound when its folder is missing).
[[nodiscard]] Win32Error RegCreateKey(const RegistryKey& key, std::string_view subKey, RegistryKey& result);

/// RegSetValueExA: sets value `name` ("" is the default value) of `key` to `type` and the
/// bytes of `data`, as many as the caller counts (a string without its terminating
/// zero byte is stored without it). Errors: kErrorFileNotFound (no such key), kErrorBadDatabase,
/// errors writing the file.
[[nodiscard]] Win32Error RegSetValueEx(const RegistryKey& key, std::string_view name, std::uint32_t type,
                                       std::string_view data);

/// RegQueryValueExA. Errors: kErrorFileNotFound (no such key or value), kErrorBadDatabase.
[[nodiscard]] Win32Error RegQueryValueEx(const RegistryKey& key, std::string_view name, std::uint32_t& type,
                                         std::string& data);

/// RegQueryInfoKeyA: the number of direct subkeys and of values of `key`.
[[nodiscard]] Win32Error RegQueryInfoKey(const RegistryKey& key, std::uint32_t& subKeys, std::uint32_t& values);

/// RegDeleteTreeA: deletes `subKey` of `key` with all its values and subkeys.
/// Errors: kErrorFileNotFound (no such key), kErrorAccessDenied (a root key), kErrorBadDatabase,
/// errors writing the file.
[[nodiscard]] Win32Error RegDeleteTree(const RegistryKey& key, std::string_view subKey);

}  // namespace vexa::platform
