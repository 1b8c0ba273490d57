#include "backup/backupjob.h"

#include "platform/text.h"

namespace vexa::backup {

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

std::optional<ParsedJob> ParseJobText(std::string_view text) {
  const auto colon = text.find(':');
  const auto arrow = text.find('>');
  if (colon == std::string_view::npos || arrow == std::string_view::npos) return std::nullopt;
  if (colon + 2 >= text.size() || arrow + 2 >= text.size()) return std::nullopt;
  ParsedJob job;
  job.sourceLetter = text[colon + 2];
  job.destinationLetter = text[arrow + 2];
  const auto comma = text.find(',');
  if (comma != std::string_view::npos && comma + 2 <= text.size()) job.additionalPath = text.substr(comma + 2);
  return job;
}

JobRootPaths RootPathsOf(const ParsedJob& job) {
  std::string destination = std::string(1, job.destinationLetter) + ":\\Bak_" + job.sourceLetter;
  if (!job.additionalPath.empty()) destination += "\\" + job.additionalPath;
  return {platform::ToUpperAscii(std::string(1, job.sourceLetter) + ":\\"), platform::ToUpperAscii(destination)};
}

}  // namespace vexa::backup
