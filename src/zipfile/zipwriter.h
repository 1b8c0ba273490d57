// Writing the archive layout: local header, data descriptor, central header, end record;
// copying unchanged entries and raw byte ranges; the normal form of the archive name.
//
// All multi-byte fields are little-endian; sizes and offsets are 32-bit. The writer
// never produces an archive that passes 4 GiB: every offset is checked as it grows and
// a write beyond the limit throws EngineError before anything replaces an old archive.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "zipfile/archiveentry.h"
#include "zipfile/engineresult.h"

namespace vexa::zipfile {

/// Sizes of the fixed parts of the layout.
inline constexpr std::uint32_t kLocalHeaderSize = 30;
inline constexpr std::uint32_t kCentralHeaderSize = 46;
inline constexpr std::uint32_t kDataDescriptorSize = 16;
inline constexpr std::uint32_t kEndRecordSize = 22;

/// Signatures.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;

/// The largest offset or size the 32-bit fields may carry (0xFFFFFFFF is kept free, as
/// readers take it for a marker of 64-bit fields).
inline constexpr std::uint64_t kMaxArchiveOffset = 0xFFFFFFFE;

/// Block size of stored data and copied entries.
inline constexpr std::size_t kCopyBufferSize = 524288;

/// The archive being written: its stream and the running offset of the next byte written.
struct ArchiveOutput {
  ArchiveOutput(platform::File& outputFile, std::string outputName) : file(outputFile), name(std::move(outputName)) {}
  platform::File& file;
  std::string name;                 // for messages: the temporary archive's name
  std::uint64_t archiveOffset = 0;  // starts at the preamble size (or the old central start when appending)
  bool repositionable = true;       // false for a pipe: entries then get data descriptors

  /// Adds `bytes` to archiveOffset; throws EngineError(10, "<name>: archive would pass 4 GiB")
  /// when the result passes kMaxArchiveOffset.
  void Advance(std::uint64_t bytes);
};

/// The result code of a failed write: 14 when the device is full or writing is refused,
/// 10 otherwise; 0 for success.
[[nodiscard]] int WriteResultCode(platform::Win32Error error);

/// Writes the local header of `entry` (localFlags, localExtra). Returns 0, or 10 when the
/// header was not written in full. Does not advance archiveOffset.
[[nodiscard]] int WriteLocalHeader(const ArchiveEntry& entry, platform::File& out);

/// Writes the central header of `entry` (flags, centralExtra, comment). Returns 0 or 10.
[[nodiscard]] int WriteCentralHeader(const ArchiveEntry& entry, platform::File& out);

/// Writes the 16-byte data descriptor (signature, crc, both sizes). Returns 0 or 10.
[[nodiscard]] int WriteDataDescriptor(const ArchiveEntry& entry, platform::File& out);

/// Writes the end record. Returns 0 or 10.
[[nodiscard]] int WriteEndRecord(std::uint32_t entryCount, std::uint32_t centralSize, std::uint32_t centralOffset,
                                 std::string_view archiveComment, platform::File& out);

/// Writes the central directory for every entry not `gone`, then the end record, and
/// advances archiveOffset. Returns 0 or 10 (the caller ends the run with it and the
/// temporary archive's name); `writtenCount` receives the number of central headers.
[[nodiscard]] int WriteCentralDirectory(const std::list<ArchiveEntry>& entries, std::string_view archiveComment,
                                        ArchiveOutput& output, std::uint32_t* writtenCount = nullptr);

/// Copies `count` bytes from `from` to `to` in 512 KiB blocks, or everything up to the end
/// of `from` when `count` is empty. Returns 0; 2 when `from` ends before `count` bytes;
/// 4 without memory for the buffer; 11 on a read error; 14 when the write fails for lack
/// of space or permission, 10 when it fails otherwise.
[[nodiscard]] int CopyBytes(platform::File& from, platform::File& to, std::optional<std::uint64_t> count);

/// Copies an unchanged entry from the old archive as raw bytes: its local header (a fresh
/// one in fix mode 2), its data and its data descriptor. Sets localHeaderOffset to the
/// new position and advances archiveOffset. Returns 0, 2, 4, 10, 11 or 14.
[[nodiscard]] int CopyEntry(ArchiveEntry& entry, platform::File& oldArchive, int fixMode, ArchiveOutput& output);

/// The normal form of an archive name: "\" becomes "/", and ".zip" is appended when the
/// last component holds no ".". Throws std::bad_alloc when memory runs out.
[[nodiscard]] std::string MakeArchiveName(std::string_view name);

}  // namespace vexa::zipfile
