// Cutting an engine command text into its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa::archiver {

/// Cuts a command text into arguments: words separated by blanks (0x20 only; tabs are
/// ordinary characters), a word in double quotes keeps its blanks, a word that runs into
/// a double quote ends there and the quoted text is the next argument, and "" is an
/// empty argument. A text that begins with a blank begins with an empty argument.
[[nodiscard]] std::vector<std::string> SplitCommand(std::string_view commandText);

}  // namespace vexa::archiver
