/*
 * Quotes a word for systemd unit text byte by byte: a tab becomes \x09 and 50% becomes 50%%.
 */
#include "scheduler/unittext.h"

#include <cstdio>

namespace vexa::scheduler {

std::string SystemdQuoted(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '%' || c == '$') {
      out += c;
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace vexa::scheduler
