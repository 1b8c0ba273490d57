// Wildcard patterns and name comparison of the archive engine.
//
// Patterns use "?", "*", character classes "[a-z]" ("!" or "^" negates) and "\" to take
// the next character literally. Letters a-z and A-Z compare equal; all other bytes
// compare by value (so class ranges above 0x7F follow the byte order). "/" has no
// special meaning: a pattern is matched against the whole name, path included.
#pragma once

#include <cstddef>
#include <string_view>

namespace vexa::archiver {

/// True when `name` matches `pattern`. "*.*" also matches names without a dot and the
/// empty name, and "a*.*" matches "a".
[[nodiscard]] bool WildcardMatch(std::string_view pattern, std::string_view name);

/// Position of the first "?", "*" or "[" (a "\" hides the character after it), or npos.
[[nodiscard]] std::size_t FindWildcard(std::string_view text);

}  // namespace vexa::archiver
