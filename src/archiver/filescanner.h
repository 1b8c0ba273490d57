// Turning the names of a command into work: directory scans, wildcard expansion, the
// exclude patterns, marking old entries and collecting the files that have no entry.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "archiver/enginerun.h"

namespace vexa::archiver {

/// Adds an exclude pattern (converted to internal-name form).
void AddExcludePattern(EngineRun& run, std::string_view pattern);

/// False when some exclude pattern matches the internal name.
[[nodiscard]] bool PassesExcludes(const EngineRun& run, std::string_view internalName);

/// Expands a pattern whose last component may hold wildcards, under the actions Add and
/// Update. False when nothing matched; a wildcard before the last component ends the
/// call with BadArguments. An entry that vanishes while the directory is scanned is
/// skipped; the scan goes on.
[[nodiscard]] bool ExpandPattern(EngineRun& run, std::string_view pattern);

/// Processes one name: a file is added, a directory entered under "-r", and a name
/// that does not exist is matched as a pattern against the old entries. False when that
/// pattern matched nothing.
/// Symbolic links are archived as links, never followed; special files are never
/// archived; neither are names that cannot be reached (a listing that delivers one goes
/// on with the next entry).
[[nodiscard]] bool ProcessName(EngineRun& run, std::string_view name);

/// Marks the old entry of the file, or collects it as a new found file. `listed`, when
/// given, is what the directory listing said of the file.
void AddName(EngineRun& run, std::string_view externalName, bool isDirectory, const ListedFacts* listed = nullptr);

/// The old entry that a file with this internal name updates: the entry of exactly that
/// name, else one whose name differs only in letter case, provided that entry's own file
/// is gone or is this very file (so two files whose names differ only in case keep two
/// entries, and a file renamed in case keeps its entry).
[[nodiscard]] zipfile::ArchiveEntry* FindOldEntry(EngineRun& run, std::string_view internalName,
                                                  std::string_view externalName);

/// Drops found files reached twice; false when two different files share an internal name.
[[nodiscard]] bool CheckDuplicates(EngineRun& run);

/// The next blank-separated name of `input` ("-@"), or nothing at its end. A name
/// longer than 1,024 characters ends the reading.
[[nodiscard]] std::optional<std::string> ReadNextName(std::FILE* input);

/// The name as a path the platform takes literally: a name that looks like a drive
/// ("C:x") is made explicitly relative.
[[nodiscard]] std::string LocalPath(std::string_view name);

}  // namespace vexa::archiver
