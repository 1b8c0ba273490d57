// Packing one file into an archive entry: store or deflate, CRC and sizes, and the rewrite
// of the local header once they are known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/times.h"
#include "zipfile/archiveentry.h"
#include "zipfile/deflate.h"
#include "zipfile/zipwriter.h"

namespace vexa::zipfile {

/// The stored-suffix list used unless the options give another one.
inline constexpr std::string_view kDefaultStoredSuffixes = ".Z:.zip:.zoo:.arc:.lzh:.arj";

/// A packed file as it was read: its archive bit goes once the archive holding it is in
/// place.
struct PackedVersion {
  std::string name;  // the entry's external name
  std::uint64_t size = 0;
  platform::FileTime lastWriteTime;
};

/// The packed versions of one call, gathered from the packing threads.
class PackedVersions {
 public:
  void Add(PackedVersion version) {
    std::lock_guard lock(mutex_);
    versions_.push_back(std::move(version));
  }
  [[nodiscard]] std::vector<PackedVersion> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(versions_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<PackedVersion> versions_;
};

/// What the packer takes from the engine's options.
struct PackSettings {
  int compressionLevel = 6;   // 0-9; 0 stores every file
  bool forceStore = false;    // "-0": every file stored
  std::string storedSuffixes{kDefaultStoredSuffixes};  // files ending so are stored
  int translateEol = 0;       // 0 none, 1 LF to CR LF, 2 CR LF to LF
  /// "-a": files packed unchanged go here, for the caller to clear their archive bits.
  PackedVersions* archiveBitsToClear = nullptr;
};

/// What the engine's look-up of the file found (dosDateTime 0: nothing found).
struct FileFacts {
  std::uint32_t dosDateTime = 0;
  std::uint32_t attributes = 0;  // the attribute word
  std::uint64_t size = 0;        // the whole size, not cut to 32 bits
  platform::FileTime lastWriteTime;  // exact; recorded in the entry's time extra fields
};

/// The outcome of PackEntry.
struct PackResult {
  EngineResult code = EngineResult::Ok;  // Ok, OutOfMemory, TempFailure, ReadFailure, WriteFailure or NotFound
  /// With NotFound: the engine message for this file, "while zipping <name>".
  std::string detail;
  /// The file's time or size at the end of reading differed from the look-up's: the
  /// entry records an earlier time, so the next update run takes the file again.
  bool changedWhileRead = false;
};

/// True when the stored-suffix list is in force for `settings` (not at level 9, not when
/// the list is exactly ";" or ":").
[[nodiscard]] bool StoredSuffixesApply(const PackSettings& settings);

/// True when `externalName` ends with one of the suffixes of `suffixes` (separated by ":"
/// or ";", letter case ignored). An empty element matches every name.
[[nodiscard]] bool MatchesStoredSuffix(std::string_view externalName, std::string_view suffixes);

/// Packs the file `entry.externalName` into the archive at output.archiveOffset: writes the
/// local header, the data (stored or deflated) and, once CRC and sizes are known, the local
/// header again in place (or a data descriptor when the output cannot be repositioned).
/// Fills every header field of `entry` and advances archiveOffset. The entry's extra
/// fields get the file's time fields (TimeExtraFields) in place of any it had.
///
/// A file of 4 GiB or more at the look-up gets its sizes in the ZIP64 extra field; one
/// that passes that size only while it is read (or whose deflated form does) is packed
/// again in that form, or on an output that cannot move back ends the run with TempFailure.
///
/// NotFound leaves `entry` and the output as they were: the file was not found (`file`
/// has date-time 0), could not be opened or read to its end. The caller then copies an old entry over or leaves a new
/// file out. Other results, and EngineError thrown from here (LogicError, TempFailure, ReadFailure, BadArguments), end
/// the run.
///
/// A file of several pieces (kDeflatePieceSize) is deflated on `threads` threads
/// (DeflateOnThreads); the archive's bytes are the same for any count.
[[nodiscard]] PackResult PackEntry(ArchiveEntry& entry, const FileFacts& file, const PackSettings& settings,
                                   Deflater& deflater, ArchiveOutput& output, unsigned threads = 1);

/// What reading a file for its entry gave, besides the data bytes.
struct EntryData {
  EngineResult code = EngineResult::Ok;  // OutOfMemory: no buffer for storing the file
  DeflateOutcome deflated;               // when deflated
  std::uint32_t crc = 0;
  std::uint64_t count = 0;  // bytes read (after line-end translation)
  bool readError = false;   // the file could not be read to its end
  /// Set when the file changed while it was read: the time the entry records instead.
  std::optional<platform::FileTime> changedTime;
  std::uint32_t mode = 0;  // type and permission bits
};

/// A file read and packed into memory ahead of its turn, to be written by PackPrepared.
struct PreparedEntry {
  PackResult opened;    // NotFound: the file could not be opened; nothing else is set
  FileFacts facts;      // as packed: a link's size is its target's
  std::uint16_t method = kMethodStored;  // chosen before reading
  EntryData data;
  std::vector<unsigned char> bytes;  // the entry's data as it goes into the archive
};

/// Reads and packs the file of `entry` into `prepared` as PackEntry would into an archive
/// that is `repositionable` or not. Returns false (and keeps nothing) when its data would
/// pass `capacity` bytes: the file is then packed in its turn with PackEntry. Throws as
/// PackEntry does.
[[nodiscard]] bool PrepareEntry(const ArchiveEntry& entry, const FileFacts& file, const PackSettings& settings,
                                bool repositionable, std::size_t capacity, Deflater& deflater,
                                PreparedEntry& prepared);

/// PackEntry for a file read by PrepareEntry: the same archive bytes, entry and result.
[[nodiscard]] PackResult PackPrepared(ArchiveEntry& entry, const PreparedEntry& prepared, const PackSettings& settings,
                                      ArchiveOutput& output);

}  // namespace vexa::zipfile
