// What the backup engine asks of the archive engine for one directory, as typed values.
//
// The engine's own command line (archiveengine.h) reads words into the same steps; a
// request is what such a command says when every option comes before the archive.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archiver/engineoptions.h"
#include "platform/directory.h"
#include "platform/listing.h"
#include "platform/times.h"

namespace vexa::archiver {

struct EngineRequest {
  /// The directory that every relative name of the call resolves against.
  const platform::Directory* base = nullptr;
  /// When given, every entry of the base directory as the caller has just listed it;
  /// the call takes the base directory's entries from it instead of listing it again.
  const std::vector<platform::FindData>* baseListing = nullptr;

  EngineAction action = EngineAction::Update;
  int compressionLevel = 6;  // 0..9
  bool synchronize = false;  // drop entries whose files are gone, prune copies
  std::vector<std::string> keptNames;  // entries of the destination that pruning never removes
  bool copyOnly = false;     // copy the files instead of archiving them
  /// The caller made the destination directory for this call (its creation succeeded):
  /// a copy-only call then finds nothing there to compare, prune or probe.
  bool destinationIsNew = false;
  bool selectByArchiveBit = false;
  bool clearArchiveBit = false;
  bool includeHiddenSystem = false;
  std::optional<std::string> tempDir;                // where the temporary archive is written
  std::optional<platform::CalendarDate> beforeDate;  // files last written before it are left alone

  std::string archive;          // the archive, or in copy-only mode the destination directory
  std::string names;            // a file pattern, or "@" and a file that lists one name a line
  std::string excludeListFile;  // a file of exclude patterns, one a line, or empty
  std::string excludeList;      // patterns separated by ";", " " or ","
  std::string includeList;      // the same, taken as names before `names`
  unsigned threads = 1;         // threads packing files at once, 0: one per core

  friend bool operator==(const EngineRequest&, const EngineRequest&) = default;
};

}  // namespace vexa::archiver
