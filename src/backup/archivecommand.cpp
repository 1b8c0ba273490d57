/*
 * Builds the archiver's words in a fixed order, joins such words into one line of text, and checks
 * the date that the "-t" option needs. BuildArchiveCommand ends with the target and the file
 * pattern, and ArchiveCommandText counts on this when it picks the words to quote by their place
 * from the end.
 */
#include "backup/archivecommand.h"

#include <algorithm>

namespace vexa::backup {

std::vector<std::string> BuildArchiveCommand(const RunOptions& options, const ArchiveCommandTarget& values) {
  std::vector<std::string> words = {"zip.exe", "-q", "-" + std::to_string(options.CompressionLevel)};
  if (options.Synchronize) words.push_back("-s");
  if (options.CopyFilesOnly) words.push_back("-C");
  // Only the archive-bit method gives "-A"; a full backup and an incremental one both give "-u".
  words.push_back(options.Method() == BackupMethod::ArchiveBit ? "-A" : "-u");
  if (options.ClearArchiveAttr) words.push_back("-a");
  if (options.UseTmpPath) {
    words.push_back("-b");
    words.push_back(options.TmpPath);
  }
  if (options.ExcludeFileBefore && IsValidFilterDate(options.ExcludeFileBeforeDate)) {
    words.push_back("-t");
    words.push_back(options.ExcludeFileBeforeDate);
  }
  if (options.StoreHiddenSysFiles) words.push_back("-S");
  if (!values.excludeListName.empty()) words.push_back("-x@" + values.excludeListName);
  words.push_back(values.target);
  words.push_back(values.fileSpecification);
  return words;
}

std::string ArchiveCommandText(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    // Written as an addition because size() - 2 would wrap around for a list of fewer than two
    // words.
    const bool quoted = i + 2 >= words.size();
    if (quoted) text += '"';
    text += words[i];
    if (quoted) text += '"';
  }
  return text;
}

// The digit check comes first, as number() turns characters into values without looking at them.
bool IsValidFilterDate(std::string_view date) {
  if (date.size() != 8 || !std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (date[i] - '0');
    return value;
  };
  const int month = number(0, 2), day = number(2, 2), year = number(4, 4);
  // The years are those a DOS date can hold, and the month must be in range before it indexes
  // kDays.
  if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // kDays has 29 for February, so other years are cut here: 02292100 fails, as 2100 divides by 100
  // but not by 400.
  if (month == 2 && !leap) return day <= 28;
  return day <= kDays[month - 1];
}

}  // namespace vexa::backup
