/*
 * Orders archive names without regard to ASCII case and decides, by decoding the bytes, whether a
 * name must be flagged as UTF-8. Both functions work on bytes alone and keep no state.
 */
#include "zipfile/archiveentry.h"

#include <algorithm>

#include "platform/text.h"

namespace vexa::zipfile {
namespace {

// Where char is signed, bytes from 0x80 up would be negative and sort before ASCII without this
// cast.
unsigned char FoldCase(char c) { return static_cast<unsigned char>(platform::ToUpperAscii(c)); }

}  // namespace

int CompareNamesNoCase(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int difference = FoldCase(a[i]) - FoldCase(b[i]);
    if (difference != 0) return difference;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool NeedsUtf8Flag(std::string_view name) {
  bool above7F = false;
  std::size_t i = 0;
  while (i < name.size()) {
    const auto lead = static_cast<unsigned char>(name[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    above7F = true;
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    // Leads 0xC0 and 0xC1 could only begin overlong forms, so two-byte sequences need no range
    // check later.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    if (name.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // For the bytes C3 A9 the lead leaves 3, and 3 << 6 | 0x29 gives 0xE9.
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && codePoint < 0x800) || (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)) ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return above7F;
}

}  // namespace vexa::zipfile
