// The archive engine's request for one directory, made from the run's options.
#pragma once

#include <string>
#include <string_view>

#include "archiver/enginerequest.h"
#include "backup/backupjob.h"

namespace vexa::backup {

/// The request for one directory: Update, or selection by the archive bit; the level,
/// Synchronize, copy only, clearing the archive bit, the temporary folder, the date
/// filter when its date is valid, hidden and system files, `ExcludeFiles`, the thread
/// count; the names: `IncludeFiles` when set, else the include marker's list, else
/// every file; the exclude marker's patterns. `archive` is the archive, or in copy mode
/// the destination directory; the marker names are as on disk, empty when absent. The
/// base directory and its listing are the caller's to add.
[[nodiscard]] archiver::EngineRequest MakeEngineRequest(const RunOptions& options, std::string archive,
                                                        std::string_view includeMarker, std::string_view excludeMarker);

}  // namespace vexa::backup
