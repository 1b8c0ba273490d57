// The state of one archive engine call, shared by argument reading, scanning, update
// planning and copy-only runs. Created at the start of a call and dropped at its end;
// only the engine message outlives it (it belongs to the ArchiveEngine).
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archiver/engineoptions.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/times.h"
#include "zipfile/engineresult.h"
#include "zipfile/packer.h"
#include "zipfile/zipreader.h"

namespace vexa::zipfile {
class Deflater;
}

namespace vexa::archiver {

class CopyWorkers;

// Any step ends the call by throwing EngineError: its code is the call's result, a
// non-empty detail becomes the engine message, and its cause is the platform error
// behind it, where one is known.
using zipfile::EngineError;
using zipfile::EngineResult;
using zipfile::WarningKind;

/// What a directory listing said of a file: its DOS date-time, exact time and attribute word.
struct ListedFacts {
  std::uint32_t dosDateTime = 0;
  std::uint32_t attributes = 0;
  platform::FileTime lastWriteTime;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // 0: not known
};

/// One file found on disk that has no entry in the old archive yet.
struct FoundFile {
  std::string externalName;  // as found: the pattern's path, then the directory entry's name
  std::string internalName;  // ToInternalName of it
  bool dosCompatible = false;
  std::optional<ListedFacts> listed;  // from the listing that found it, so selection need not ask again
};

struct EngineRun {
  EngineRun(std::string& engineMessage, const zipfile::WarningSink& warningSink, zipfile::Deflater& compressor,
            CopyWorkers& copiers)
      : message(engineMessage), warnings(warningSink), deflater(compressor), copyWorkers(copiers) {}

  EngineOptions options;
  ArgumentState state = ArgumentState::ExpectArchive;
  std::string archiveName;        // after MakeArchiveName; "-" for the standard output
  bool archiveOnStdout = false;
  zipfile::ArchiveContents archive;  // the old archive's entries, in archive order
  zipfile::ReadSettings archiveRead;  // how the old archive was read
  std::list<FoundFile> foundFiles;
  std::vector<std::string> excludePatterns;  // internal-name form
  std::unordered_map<std::string_view, zipfile::ArchiveEntry*> entriesByExactName;  // built on first use
  std::unordered_set<const zipfile::ArchiveEntry*> claimedEntries;  // reached by a file in this call
  std::unordered_map<const zipfile::ArchiveEntry*, ListedFacts> listedFacts;  // of the files that reached them
  std::optional<platform::FileStatus> archiveStatus;  // the archive file's status, once queried
  bool archiveStatusQueried = false;
  std::optional<bool> currentVolumeQueryable;  // VolumeInfoAvailable for names without a drive
  bool standardInputUsed = false;  // "-@" or the name "-" read it; comments then come from nowhere
  const std::vector<platform::FindData>* baseListing = nullptr;  // the caller's listing of ".", if any
  unsigned packThreads = 1;  // threads packing files at once, 0: one per core
  EngineStreams streams;  // the command line's standard streams, if it has any
  zipfile::PackedVersions archiveBitsToClear;  // "-a": the files packed or copied unchanged
  platform::DosDateTimeConverter dosTimes;  // the listed files' times

  std::string& message;  // the engine message
  const zipfile::WarningSink& warnings;
  zipfile::Deflater& deflater;
  CopyWorkers& copyWorkers;  // the engine's, kept between calls

  /// EngineWarning: the engine itself shows nothing; a sink may listen.
  void Warning(zipfile::WarningKind kind, std::string_view text, std::string_view name) const {
    if (warnings) warnings(kind, text, name);
  }
};

}  // namespace vexa::archiver
