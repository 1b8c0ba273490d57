// Text helpers with fixed ASCII rules.
//
// Names are compared and folded by ASCII rules only, never by the process locale: a
// front end that sets the locale must not change which names match.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::platform {

[[nodiscard]] constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
[[nodiscard]] constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool IsAsciiHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
[[nodiscard]] constexpr char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
[[nodiscard]] constexpr char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

[[nodiscard]] std::string ToUpperAscii(std::string_view text);
[[nodiscard]] std::string ToLowerAscii(std::string_view text);
/// Equal when only the case of ASCII letters differs.
[[nodiscard]] bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);

/// The text with every control character (below 0x20, and 0x7F) written as in C:
/// "\n", "\t", ... or "\x1b". Names shown in logs, list files and on screen go through
/// it, so that a name can never start a line of its own; other bytes stay as they are.
[[nodiscard]] std::string EscapeControlCharacters(std::string_view text);

/// The text without leading and trailing blanks (space, tab, CR, LF).
[[nodiscard]] std::string_view Trim(std::string_view text);

}  // namespace vexa::platform
