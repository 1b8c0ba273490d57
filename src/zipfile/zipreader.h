// Reading an existing archive into its entry list.
//
// ReadArchive walks the whole file from its start: every local header (skipping the
// data), then every central header, matched one to one, then the end record. Any
// disagreement between the three refuses the archive with an EngineResult code; no input
// makes it crash, hang or read outside the file.
//
// A central-only read takes the list from the central directory alone, found from the end
// of the file; CompleteArchiveRead walks the local headers later, before the archive is
// written. Whatever the central-only read is not sure of, it leaves to the whole walk.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zipfile/archiveentry.h"
#include "zipfile/engineresult.h"

namespace vexa::zipfile {

/// What the reader takes from the engine's options.
struct ReadSettings {
  std::string archiveName;  // "" or "-": nothing is read
  int fixMode = 0;          // 0 normal, 1 and 2 rebuild the list from the local headers
  int verbose = 0;          // > 0: extra checks, reported as warnings
  bool noisy = false;       // fix mode 1: no central directory after the entries is fatal
  bool dosNames = false;    // fix modes: the DOS form of the host fields
  /// Fix mode 0: the entries from the central directory alone when the archive's end is
  /// sound and plain (else the whole walk); localFlags and localExtra stay empty until
  /// CompleteArchiveRead.
  bool centralOnly = false;
  /// Derives an entry's name on disk from its internal name (identity when empty).
  std::function<std::string(std::string_view internalName)> toExternalName;
  /// Receives the warnings (discarded when empty).
  WarningSink warn;
};

/// The reader's output: the entries in archive order and what the archive says of itself.
struct ArchiveContents {
  std::list<ArchiveEntry> entries;  // archive order; addresses stay valid while entries are added or removed
  std::uint64_t preambleSize = 0;   // bytes before the first signature
  std::uint64_t centralStart = 0;   // the position after the last local entry
  std::string archiveComment;       // empty in the fix modes
  std::uint64_t bytesAfterEnd = 0;  // what follows the end record and its comment (ignored)
  std::vector<ArchiveEntry*> sortedIndex;  // all entries, by CompareNamesNoCase of internalName
  bool localHeadersRead = true;            // false after a central-only read, until CompleteArchiveRead

  [[nodiscard]] std::size_t entryCount() const { return entries.size(); }
  /// Rebuilds sortedIndex over all entries (call again after adding or removing entries).
  void BuildIndex();
  /// Binary search of sortedIndex for `internalName` (letter case ignored); with several
  /// equal names any one of them; nullptr when there is none.
  [[nodiscard]] ArchiveEntry* FindEntry(std::string_view internalName) const;
};

/// Reads the archive `settings.archiveName` into `contents` (cleared first).
/// Returns Ok (also when the archive does not exist or the name is empty or "-"),
/// EndOfArchive when it ends too early, BadStructure when its structure is invalid,
/// OutOfMemory when memory runs out, ReadFailure on a read error or when the archive exists but cannot be opened. Fix
/// mode 1 with `noisy` throws EngineError(BadStructure, "") when no central directory follows. On an error the entries
/// read so far stay in `contents`.
[[nodiscard]] EngineResult ReadArchive(const ReadSettings& settings, ArchiveContents& contents);

/// After a central-only read: walks the whole archive `settings.archiveName` as
/// ReadArchive does (the same codes and warnings for a damaged archive) and fills in the
/// entries' local fields in place, so that pointers to them stay valid. ReadFailure, with
/// a warning, when the archive no longer holds the entries read before. Ok at once when
/// the local headers were already read.
[[nodiscard]] EngineResult CompleteArchiveRead(const ReadSettings& settings, ArchiveContents& contents);

/// Reads an archive held in memory, as ReadArchive does with a file. `archiveAttributes`
/// stands for the archive file's attribute word that the fix modes give every entry.
[[nodiscard]] EngineResult ReadArchiveFromMemory(std::span<const unsigned char> bytes, const ReadSettings& settings,
                                                 ArchiveContents& contents, std::uint32_t archiveAttributes = 0x20);

}  // namespace vexa::zipfile
