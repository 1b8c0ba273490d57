/*
 * Converts a backup job between its stored text and the root paths a run works on, and names the
 * backup methods. FormatJobText and ParseJobText share one layout held together only by character
 * positions, so a change to the separators in one needs the same change in the other. RootPathsOf
 * then takes the parsed letters and path.
 */
#include "backup/backupjob.h"

#include "platform/text.h"

namespace vexa::backup {

std::string_view MethodName(BackupMethod method) {
  switch (method) {
    case BackupMethod::Full:
      return "Full Backup";
    case BackupMethod::Update:
      return "Incremental Backup";
    case BackupMethod::ArchiveBit:
      break;
  }
  return "Differential Backup";  // as every value but the first two
}

std::string FormatJobText(std::string_view sourceText, std::string_view destinationText,
                          std::string_view additionalPath) {
  std::string text = "Backup: ";
  text += sourceText;
  text += " --> ";
  text += destinationText;
  text += ", ";
  text += additionalPath;
  return text;
}

// In "Backup: C: --> D:, path" the first ":" is at 6 and ">" at 13, so the letters are read at 8
// and 15.
std::optional<ParsedJob> ParseJobText(std::string_view text) {
  const auto colon = text.find(':');
  const auto arrow = text.find('>');
  if (colon == std::string_view::npos || arrow == std::string_view::npos) return std::nullopt;
  if (colon + 2 >= text.size() || arrow + 2 >= text.size()) return std::nullopt;
  ParsedJob job;
  job.sourceLetter = text[colon + 2];
  job.destinationLetter = text[arrow + 2];
  const auto comma = text.find(',');
  if (comma != std::string_view::npos) {
    // The blank that FormatJobText puts after the ',' (a hand-edited text may lack it).
    std::string_view path = text.substr(comma + 1);
    if (path.starts_with(' ')) path.remove_prefix(1);
    job.additionalPath = path;
  }
  return job;
}

JobRootPaths RootPathsOf(const ParsedJob& job) {
  std::string destination = std::string(1, job.destinationLetter) + ":\\Bak_" + job.sourceLetter;
  // Without an additional path no "\" is added, so the root does not end in one.
  if (!job.additionalPath.empty()) destination += "\\" + job.additionalPath;
  return {platform::ToUpperAscii(std::string(1, job.sourceLetter) + ":\\"), platform::ToUpperAscii(destination)};
}

}  // namespace vexa::backup
