// Writing the archive layout: local header, data descriptor, central header, end record;
// copying unchanged entries and raw byte ranges; the normal form of the archive name.
//
// All multi-byte fields are little-endian. Sizes and offsets are 32-bit fields; a value
// that reaches 0xFFFFFFFF is written as that marker and carried in the ZIP64 extra field
// (and the archive's totals in the ZIP64 end record), so archives that need no 64-bit
// value keep the classic layout byte for byte.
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
inline constexpr std::uint32_t kZip64DataDescriptorSize = 24;
inline constexpr std::uint32_t kZip64EndRecordSize = 56;
inline constexpr std::uint32_t kZip64LocatorSize = 20;

/// Signatures.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;

/// A 32-bit size or offset field holding this value (or a 16-bit count holding 0xFFFF)
/// says the true value is in the ZIP64 extra field or end record.
inline constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
inline constexpr std::uint16_t kZip64CountMarker = 0xFFFF;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kVersionNeededZip64 = 45;

/// True when the entry's sizes travel in the ZIP64 extra field (zip64Sizes, or a size
/// that reaches kZip64Marker).
[[nodiscard]] bool UsesZip64Sizes(const ArchiveEntry& entry);

/// True when either header of the entry carries a ZIP64 extra field.
[[nodiscard]] bool NeedsZip64(const ArchiveEntry& entry);

/// The extra fields as written: localExtra / centralExtra without any ZIP64 field they
/// hold, preceded by a fresh one where the entry needs it.
[[nodiscard]] std::string LocalExtraField(const ArchiveEntry& entry);
[[nodiscard]] std::string CentralExtraField(const ArchiveEntry& entry);

/// True when the entry's name, extra fields (as written) and comment fit the headers'
/// 16-bit length fields. No header is written otherwise.
[[nodiscard]] bool HeadersFit(const ArchiveEntry& entry);

/// Sizes of the entry's headers as written.
[[nodiscard]] std::uint64_t LocalHeaderLength(const ArchiveEntry& entry);
[[nodiscard]] std::uint64_t DataDescriptorLength(const ArchiveEntry& entry);

/// Block size of stored data and copied entries.
inline constexpr std::size_t kCopyBufferSize = 524288;

/// The archive being written: its stream and the running offset of the next byte written.
struct ArchiveOutput {
  ArchiveOutput(platform::File& outputFile, std::string outputName) : file(outputFile), name(std::move(outputName)) {}
  platform::File& file;
  std::string name;                 // for messages: the temporary archive's name
  std::uint64_t archiveOffset = 0;  // starts at the preamble size (or the old central start when appending)
  bool repositionable = true;       // false for a pipe: entries then get data descriptors

  /// Adds `bytes` to archiveOffset.
  void Advance(std::uint64_t bytes) { archiveOffset += bytes; }
};

/// True for the errors of a full device or an exhausted quota.
[[nodiscard]] bool IsDeviceFull(platform::Win32Error error);

/// The result of a write: WriteFailure when the device is full (or the quota exhausted)
/// or writing is refused, TempFailure for other failures, Ok for success.
[[nodiscard]] EngineResult WriteResultCode(platform::Win32Error error);

/// Writes the local header of `entry` (localFlags, localExtra). Returns Ok, TempFailure or
/// WriteFailure when the header was not written in full, LogicError when its fields do
/// not fit (HeadersFit). Does not advance archiveOffset.
[[nodiscard]] EngineResult WriteLocalHeader(const ArchiveEntry& entry, platform::File& out);

/// Writes the central header of `entry` (flags, centralExtra, comment). Returns as
/// WriteLocalHeader does.
[[nodiscard]] EngineResult WriteCentralHeader(const ArchiveEntry& entry, platform::File& out);

/// Writes the data descriptor (signature, crc, both sizes; 24 bytes with 64-bit sizes
/// when UsesZip64Sizes, else 16). Returns Ok or TempFailure.
[[nodiscard]] EngineResult WriteDataDescriptor(const ArchiveEntry& entry, platform::File& out);

/// Writes the end record, preceded by the ZIP64 end record and its locator when the count
/// reaches 0xFFFF or the size or offset reaches 0xFFFFFFFF; `endOffset` is where the
/// records start. Returns Ok or TempFailure.
[[nodiscard]] EngineResult WriteEndRecord(std::uint64_t entryCount, std::uint64_t centralSize,
                                          std::uint64_t centralOffset, std::string_view archiveComment,
                                          platform::File& out, std::uint64_t endOffset = 0);

/// Bytes WriteEndRecord writes for these totals.
[[nodiscard]] std::uint64_t EndRecordLength(std::uint64_t entryCount, std::uint64_t centralSize,
                                            std::uint64_t centralOffset, std::string_view archiveComment);

/// Writes the central directory for every entry not `gone`, then the end record, and
/// advances archiveOffset. Returns Ok or TempFailure (the caller ends the run with it and the
/// temporary archive's name); `writtenCount` receives the number of central headers.
[[nodiscard]] EngineResult WriteCentralDirectory(const std::list<ArchiveEntry>& entries,
                                                 std::string_view archiveComment, ArchiveOutput& output,
                                                 std::uint32_t* writtenCount = nullptr);

/// Copies `count` bytes from `from` to `to` in 512 KiB blocks, or everything up to the end
/// of `from` when `count` is empty. Returns Ok; EndOfArchive when `from` ends before `count` bytes;
/// OutOfMemory without memory for the buffer; ReadFailure on a read error; WriteFailure
/// when the write fails for lack of space or permission, TempFailure when it fails otherwise.
[[nodiscard]] EngineResult CopyBytes(platform::File& from, platform::File& to, std::optional<std::uint64_t> count);

/// Copies an unchanged entry from the old archive as raw bytes: its local header (a fresh
/// one in fix mode 2, or when its new offset first needs version 45), its data and its
/// data descriptor. Sets localHeaderOffset to the
/// new position and advances archiveOffset. Returns Ok, EndOfArchive, OutOfMemory, TempFailure, ReadFailure or
/// WriteFailure.
[[nodiscard]] EngineResult CopyEntry(ArchiveEntry& entry, platform::File& oldArchive, int fixMode,
                                     ArchiveOutput& output);

/// The normal form of an archive name: "\" becomes "/", and ".zip" is appended when the
/// last component holds no ".". Throws std::bad_alloc when memory runs out.
[[nodiscard]] std::string MakeArchiveName(std::string_view name);

}  // namespace vexa::zipfile
