/*
 * Builds the text of a directory list as strings and touches no file; the walk joins the header
 * and the entry lines in memory and writes the list only when the one in the destination differs.
 */
#include "backup/directorylist.h"

#include <cinttypes>
#include <cstdio>

#include "platform/attributes.h"
#include "platform/text.h"
#include "platform/times.h"

namespace vexa::backup {
namespace {

// Each letter has a fixed position, so hidden plus system gives "-h-s".
std::string AttributeLetters(std::uint32_t attributes) {
  std::string letters = "----";
  if (attributes & platform::kAttributeArchive) letters[0] = 'a';
  if (attributes & platform::kAttributeHidden) letters[1] = 'h';
  if (attributes & platform::kAttributeReadOnly) letters[2] = 'r';
  if (attributes & platform::kAttributeSystem) letters[3] = 's';
  return letters;
}

std::string ShortNamePart(const platform::FindData& entry) {
  return entry.shortName.empty() ? std::string() : ", \"" + platform::EscapeControlCharacters(entry.shortName) + "\"";
}

}  // namespace

std::string FormatDirectoryListHeader(std::string_view sourcePath) {
  return "Directory list of: " + platform::EscapeControlCharacters(sourcePath) + "\r\n\r\n";
}

std::string FormatDirectoryListLine(const platform::FindData& entry) {
  if (entry.attributes & platform::kAttributeDirectory) {
    return "[" + platform::EscapeControlCharacters(entry.name) + "], " + AttributeLetters(entry.attributes) + ShortNamePart(entry) + "\r\n";
  }
  char prefix[64];
  // A zero time means none is known; such a line also leaves out the attribute letters and the
  // short name.
  if (entry.lastWriteTime.unixNanoseconds == 0) {
    std::snprintf(prefix, sizeof prefix, "%10" PRIu64 " (Unknown) ", entry.size);
    return prefix + platform::EscapeControlCharacters(entry.name) + "\r\n";
  }
  const platform::SystemTime time = platform::FileTimeToLocalSystemTime(entry.lastWriteTime);
  // 1234 bytes written on 5 March 2024 at 07:09 local time give "1234" padded to ten columns, then
  // "05/03/2024 07.09". A size above ten digits widens its column instead of being cut.
  std::snprintf(prefix, sizeof prefix, "%10" PRIu64 " %2.2d/%2.2d/%4.4d %2.2d.%2.2d ", entry.size, time.day,
                time.month, time.year, time.hour, time.minute);
  return prefix + AttributeLetters(entry.attributes) + " " + platform::EscapeControlCharacters(entry.name) +
         ShortNamePart(entry) + "\r\n";
}

}  // namespace vexa::backup
