// The command handed to the archive engine for one directory.
//
// The engine reads a command in the style of a command-line archiver: program name,
// options, archive path, file pattern. It is built here as a list of words, not
// as one text: a quote or blank in a directory name or in the temporary path can then
// never split a word or add an option.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backup/backupjob.h"

namespace vexa::backup {

/// The values of one directory's command besides the run's options.
struct ArchiveCommandTarget {
  std::string target;             // "<dstdir>\$backup.zip", or "<dstdir>\" in copy mode
  std::string fileSpecification;  // "*.*", "@<include marker>" or "$backup.*"
  std::string excludeListName;    // the exclude marker's name as on disk, or empty
};

/// The words, in order: "zip.exe", "-q", "-<level>", ["-s"], ["-C"], "-u" or "-A",
/// ["-a"], ["-b", TmpPath], ["-t", date], ["-S"], ["-x@<exclude marker>"], target,
/// file pattern. The date filter is left out unless the date is valid.
[[nodiscard]] std::vector<std::string> BuildArchiveCommand(const RunOptions& options,
                                                           const ArchiveCommandTarget& values);

/// The words joined by blanks, quoting the last two as the text form of the command
/// does; for log lines and tests.
[[nodiscard]] std::string ArchiveCommandText(const std::vector<std::string>& words);

/// True when `date` is eight digits mmddyyyy naming a real day from 1980 on.
[[nodiscard]] bool IsValidFilterDate(std::string_view date);

}  // namespace vexa::backup
