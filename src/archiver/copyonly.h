// Copy-only runs ("-C": plain copies instead of an archive) and destination pruning
// ("-s"). The destination directory is the archive name cut after its last separator.
#pragma once

#include <string>
#include <string_view>

#include "archiver/enginerun.h"

namespace vexa::archiver {

/// The destination directory of the archive name, with its final separator.
[[nodiscard]] std::string DestinationDirectory(std::string_view archiveName);

/// Keeps of the found files those due for copying: newer than their copy, or with the
/// archive bit under "-A". False when none is.
bool SelectDueCopies(EngineRun& run);

/// Copies every found file (SelectDueCopies kept only the due ones). Ok when at least one
/// file was due or `pruned` is set, else NothingToDo; a full destination ends the call with
/// WriteFailure.
[[nodiscard]] zipfile::EngineResult RunCopyOnly(EngineRun& run, bool pruned);

/// Removes from the destination every subdirectory (and, in copy-only runs, every file)
/// whose name no longer exists in the current directory. True when it removed or tried
/// to remove anything.
bool PruneDestination(EngineRun& run);

}  // namespace vexa::archiver
