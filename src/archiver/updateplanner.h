// The run proper of an archive call: which old entries are copied, packed again or
// dropped, which found files are added; writing the new archive beside the old one and
// putting it in the old one's place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archiver/enginerun.h"

namespace vexa::archiver {

/// True when the options leave the call free to end with nothing to do and nothing
/// touched: the update, freshen and archive-bit runs without repair, test, verbose, move,
/// time-stamping or comment options. Only then is the old archive's central directory
/// read alone at first.
[[nodiscard]] bool MayEndWithNothingToDo(const EngineOptions& options);

/// Reads the rest of an old archive that was read from its central directory alone; a
/// damaged archive ends the call with the code reading it whole gives.
void CheckOldArchive(EngineRun& run);

/// Everything after the arguments were read and checked. Returns the result code.
[[nodiscard]] zipfile::EngineResult RunUpdate(EngineRun& run);

/// The closing steps of every run that does not end in a fatal error: the archive's
/// time ("-o"), and, when asked, the deletion of moved files ("-m").
void FinishRun(EngineRun& run, bool deleteMovedFiles);

/// "-a": the archive bits of the files this call packed or copied unchanged go once the
/// archive or the copies are in place and on the disk (with the caller's PublishBatch,
/// after its flush), so that a call cut short never leaves a file marked as backed up.
void ClearArchiveBitsOnceInPlace(EngineRun& run);

/// Sets the file's modification and access times to the DOS date-time (local time).
void StampArchiveTime(std::string_view fileName, std::uint32_t dosDateTime);

/// Deletes the files (and then empty directories) of the entries packed or already
/// up to date ("-m").
void DeleteMovedFiles(EngineRun& run);

/// The directory part of a path: the text before its last "/" (or "\"), or up to and
/// including a drive's ":"; empty when there is none.
[[nodiscard]] std::string DirectoryPart(std::string_view path);

}  // namespace vexa::archiver
