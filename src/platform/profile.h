// Profile (INI) files with the semantics of the Windows profile functions.
//
// - sections and keys are matched without regard to case; values are trimmed of
//   blanks (and of one pair of enclosing quotes);
// - a missing file, section or key gives the default;
// - strings are cut to the caller's buffer size less one (at most 4095 characters);
// - integers read as GetPrivateProfileIntA does: optional sign, decimal digits (or
//   "0x" hexadecimal), stopping at the first other character; no digits gives 0;
// - duplicate sections or keys: the first one counts;
// - writing keeps the order of first writing for sections and keys; an empty value is
//   kept as "Key="; writing a null key removes the section, a null value the key;
//   comments (";", "#") and other lines without "=" are kept; a value is cut at a line
//   break so that it can never become further lines of the file;
// - a write replaces the file atomically (new file, renamed over the old one) so a
//   crash never leaves a truncated file; both LF and CR LF files are read; new files
//   are written with CR LF line ends; a file that does not parse is never read as
//   empty, so never overwritten.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace vexa::platform {

/// An in-memory profile file.
class ProfileFile {
 public:
  struct Entry {
    std::string key;
    std::string value;     // as written, trimmed (quotes are removed on reading)
    bool verbatim = false; // a comment or other line without "=", kept as written in `key`
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  /// Reads `path`; a missing file gives an empty profile and kErrorSuccess. A text that
  /// does not parse (see TextProblem) is kErrorInvalidData, its problem in `problem`.
  [[nodiscard]] static Win32Error Load(const std::string& path, ProfileFile& profile, std::string* problem = nullptr);
  /// Why `text` cannot be read as a profile file, empty when it can: NUL bytes (UTF-16
  /// or binary), a CR that ends no CR LF line, a section header without its "]".
  [[nodiscard]] static std::string TextProblem(std::string_view text);
  /// Parses profile text.
  [[nodiscard]] static ProfileFile Parse(std::string_view text);

  [[nodiscard]] std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  [[nodiscard]] const Section* FindSection(std::string_view section) const;
  void Set(std::string_view section, std::string_view key, std::string_view value);
  void RemoveKey(std::string_view section, std::string_view key);
  void RemoveSection(std::string_view section);

  [[nodiscard]] const std::vector<Section>& Sections() const { return sections_; }
  [[nodiscard]] std::string Format() const;
  /// Writes the file atomically. Errors: kErrorAccessDenied, kErrorDiskFull, ...
  [[nodiscard]] Win32Error Save(const std::string& path) const;

 private:
  std::vector<Section> sections_;
};

/// The integer of a profile value as GetPrivateProfileIntA reads it: optional sign,
/// decimal digits or "0x" and hexadecimal digits, stopping at the first other
/// character, wrapping like a 32-bit unsigned number; no digits give 0.
[[nodiscard]] std::uint32_t ParseProfileInteger(std::string_view text);

/// GetPrivateProfileIntA.
[[nodiscard]] std::uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                                                 const std::string& path);

/// GetPrivateProfileStringA with a buffer of `bufferSize` bytes (at most 4096).
[[nodiscard]] std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                                  std::string_view defaultValue, std::size_t bufferSize,
                                                  const std::string& path);

/// WritePrivateProfileStringA: a null key removes the section, a null value the key.
[[nodiscard]] Win32Error WritePrivateProfileString(std::string_view section, const char* key, const char* value,
                                                   const std::string& path);

}  // namespace vexa::platform
