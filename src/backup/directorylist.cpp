/*
 * Builds the text of a directory list in memory: a header, then one line for each entry it is
 * given. DirectoryWalk starts the text with the header, appends entries while listing, and later
 * rewrites the list file only when it does not already hold this text, so a change of format here
 * makes existing lists be written anew. Names and the header's path are escaped before they go
 * into a line.
 */
#include "backup/directorylist.h"

#include <charconv>

#include "platform/attributes.h"
#include "platform/text.h"
#include "platform/times.h"

namespace vexa::backup {
namespace {

std::string AttributeLetters(std::uint32_t attributes) {
  // Each letter has a fixed place, so archive plus read-only gives "a-r-".
  std::string letters = "----";
  if (attributes & platform::kAttributeArchive) letters[0] = 'a';
  if (attributes & platform::kAttributeHidden) letters[1] = 'h';
  if (attributes & platform::kAttributeReadOnly) letters[2] = 'r';
  if (attributes & platform::kAttributeSystem) letters[3] = 's';
  return letters;
}

// `value` in decimal, right-aligned in at least `width` characters filled with `fill`.
void AppendNumber(std::string& out, std::uint64_t value, std::size_t width, char fill) {
  // The largest 64-bit value has 20 digits, so the conversion always fits and its error code needs
  // no check.
  char digits[20];
  const std::size_t length = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  // A longer value is never cut: an 11-digit size takes 11 columns and shifts the rest of its
  // line.
  if (length < width) out.append(width - length, fill);
  out.append(digits, length);
}

std::string ShortNamePart(const platform::FindData& entry) {
  return entry.shortName.empty() ? std::string() : ", \"" + platform::EscapeControlCharacters(entry.shortName) + "\"";
}

}  // namespace

std::string FormatDirectoryListHeader(std::string_view sourcePath) {
  return "Directory list of: " + platform::EscapeControlCharacters(sourcePath) + "\r\n\r\n";
}

std::string FormatDirectoryListLine(const platform::FindData& entry) {
  std::string line;
  // The temporary starts without a cached date, so each call for a dated file converts its time.
  DirectoryListLines().Append(line, entry);
  return line;
}

void DirectoryListLines::Append(std::string& out, const platform::FindData& entry) {
  if (entry.attributes & platform::kAttributeDirectory) {
    out += '[';
    out += platform::EscapeControlCharacters(entry.name);
    out += "], ";
    out += AttributeLetters(entry.attributes);
    out += ShortNamePart(entry);
    out += "\r\n";
    return;
  }
  // One line a file, so built without a format string.
  AppendNumber(out, entry.size, 10, ' ');
  // Such a line ends after the name, without attribute letters or short name, and leaves the
  // cached date untouched.
  if (entry.lastWriteTime.unixNanoseconds == 0) {
    out += " (Unknown) ";
    out += platform::EscapeControlCharacters(entry.name);
    out += "\r\n";
    return;
  }
  const std::int64_t second = platform::WholeSecond(entry.lastWriteTime);
  // The empty test matters because second_ starts at 0, itself a real second: a first file at
  // 500000000 ns would match it and get no date.
  if (dateText_.empty() || second != second_) {
    const platform::SystemTime time = platform::FileTimeToLocalSystemTime(entry.lastWriteTime);
    dateText_.clear();
    dateText_ += ' ';
    AppendNumber(dateText_, time.day, 2, '0');
    dateText_ += '/';
    AppendNumber(dateText_, time.month, 2, '0');
    dateText_ += '/';
    AppendNumber(dateText_, time.year, 4, '0');
    dateText_ += ' ';
    AppendNumber(dateText_, time.hour, 2, '0');
    dateText_ += '.';
    AppendNumber(dateText_, time.minute, 2, '0');
    second_ = second;
  }
  out += dateText_;
  out += ' ';
  out += AttributeLetters(entry.attributes);
  out += ' ';
  out += platform::EscapeControlCharacters(entry.name);
  out += ShortNamePart(entry);
  out += "\r\n";
}

}  // namespace vexa::backup
