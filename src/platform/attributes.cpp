/*
 * Turns the stored attribute record into one line of text and back. The encoder joins key=value
 * fields with spaces; the decoder splits at the spaces and fills in a default record, so a field
 * that is absent or unusable keeps its default.
 */
#include "platform/attributes.h"

#include <charconv>

#include "platform/attributesupport.h"

namespace vexa::platform::detail {
namespace {

template <typename T>
void ParseNumber(std::string_view text, T& value) {
  // When the text is no number or does not fit the type, from_chars leaves `value` alone and the
  // default stays; of "12x" it takes 12.
  std::from_chars(text.data(), text.data() + text.size(), value);
}

}  // namespace

// "h=1 s=0 c=1 m=<modification time in ns> z=<size>"
std::string EncodeStoredAttributes(const StoredAttributes& stored) {
  std::string text = "h=" + std::to_string(stored.hidden) + " s=" + std::to_string(stored.system) +
                     " c=" + std::to_string(stored.archiveCleared);
  if (stored.archiveCleared) {
    text += " m=" + std::to_string(stored.clearedModificationTime) + " z=" + std::to_string(stored.clearedSize);
  }
  return text;
}

StoredAttributes DecodeStoredAttributes(std::string_view text) {
  StoredAttributes stored;
  while (!text.empty()) {
    auto end = text.find(' ');
    std::string_view field = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The shortest usable field is "h=1"; this also drops the empty field between two adjacent
    // spaces.
    if (field.size() < 3 || field[1] != '=') continue;
    std::string_view value = field.substr(2);
    switch (field[0]) {
      case 'h': stored.hidden = value == "1"; break;
      case 's': stored.system = value == "1"; break;
      case 'c': stored.archiveCleared = value == "1"; break;
      case 'm': ParseNumber(value, stored.clearedModificationTime); break;
      case 'z': ParseNumber(value, stored.clearedSize); break;
      default: break;
    }
  }
  return stored;
}

}  // namespace vexa::platform::detail
