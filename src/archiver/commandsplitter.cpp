/*
 * Cuts the text in one pass from left to right, each round taking one word or quoted text and then
 * skipping the blanks behind it.
 */
#include "archiver/commandsplitter.h"

#include <algorithm>

namespace vexa::archiver {

std::vector<std::string> SplitCommand(std::string_view text) {
  std::vector<std::string> arguments;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end;
    if (text[pos] == '"') {
      ++pos;
      end = std::min(text.find('"', pos), text.size());
      arguments.emplace_back(text.substr(pos, end - pos));
      if (end < text.size()) ++end;  // past the closing quote
    } else {
      // From a"b c" d this takes a, the next round b c, the last d.
      end = std::min(text.find_first_of(" \"", pos), text.size());
      arguments.emplace_back(text.substr(pos, end - pos));
      if (end < text.size() && text[end] == ' ') ++end;  // an opening quote starts the next argument
    }
    pos = end;
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  return arguments;
}

}  // namespace vexa::archiver
