/*
 * Folds, compares, escapes and trims text byte by byte, using the ASCII character rules of the
 * header and no locale. Bytes from 0x80 up pass through unchanged, so UTF-8 sequences stay whole.
 */
#include "platform/text.h"

#include <algorithm>

namespace vexa::platform {

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ToLowerAscii(x) == ToLowerAscii(y); });
}

std::string EscapeControlCharacters(std::string_view text) {
  static constexpr char kNamed[] = "abtnvfr";  // 0x07 to 0x0D
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as below 0x20
    // and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (byte >= 0x07 && byte <= 0x0D) {
      out += '\\';
      // 0x0A gives index 3, the 'n' of "\n".
      out += kNamed[byte - 0x07];
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  // Blank text must leave here, since substr throws when it starts at npos.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace vexa::platform
