/*
 * Judges names by their form alone, without looking at the files.
 */
#include "backup/treenames.h"

#include "platform/text.h"

namespace vexa::backup {
namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return platform::IsAsciiDigit(c); });
}

}  // namespace

bool IsLeftoverName(std::string_view name) {
  // The size is tested first, which makes name[2] valid. "_Za12345" passes, "_ZA12345" does not.
  if (name.size() == 8 && name.starts_with("_Z") && name[2] >= 'a' && name[2] <= 'z' && AllDigits(name.substr(3)))
    return true;
  constexpr std::string_view kReplacing = ".vexaback-";
  if (!name.starts_with(kReplacing)) return false;
  name.remove_prefix(kReplacing.size());
  // Strips two digit groups with their dashes: "12-3-4" becomes "3-4", then "4", which must be
  // digits too.
  for (int part = 0; part < 2; ++part) {
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || !AllDigits(name.substr(0, dash))) return false;
    name.remove_prefix(dash + 1);
  }
  return AllDigits(name);
}

}  // namespace vexa::backup
