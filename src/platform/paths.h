// Windows-style paths over POSIX paths.
//
// The program's logic speaks of paths as on Windows: "C:", "C:\", "C:\A\B", and
// relative names separated by "\". Every platform operation that takes a path accepts
// such a path and translates it with ToPosixPath(): a leading drive letter becomes the
// directory the drive map gives it, and both "\" and "/" separate components. Absolute
// POSIX paths ("/tmp/x") are accepted as they are (separators still translated).
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace vexa::platform {

/// True for both separators, "\" and "/".
[[nodiscard]] constexpr bool IsSeparator(char c) { return c == '/' || c == '\\'; }

/// `directory` and `name` joined by "\" (none added when `directory` already ends
/// with a separator; an empty directory gives "\name").
[[nodiscard]] std::string JoinPath(std::string_view directory, std::string_view name);

/// `directory` and `name` joined by "/" (either may be empty).
[[nodiscard]] std::string JoinPosixPath(std::string_view directory, std::string_view name);

/// Translates a Windows-style or POSIX path to a POSIX path.
/// Errors: kErrorNotReady when the path names a drive letter that is not mapped, or a
/// removable or CD-ROM drive whose directory is not a mount point at the moment.
/// @note A name holding "\" cannot be reached: "\" always separates.
[[nodiscard]] Win32Error ToPosixPath(std::string_view path, std::string& posixPath);

/// Translates a POSIX path to Windows style: the drive whose directory is the longest
/// prefix of the path gives the letter ("X:\rest\with\backslashes"); a path under no
/// mapped drive is returned unchanged.
[[nodiscard]] std::string ToWindowsPath(std::string_view posixPath);

/// True when the name holds a "\" and so cannot be written as a Windows-style path
/// component. Callers log such names; they are never dropped silently.
[[nodiscard]] bool HasUnrepresentableName(std::string_view name);

}  // namespace vexa::platform
