/*
 * Serialises ZIP records field by field into memory and sends each finished record to the output
 * with a single write. One pair of predicates, on the entry's sizes and on its offset, decides
 * everything that depends on ZIP64: markers, extra field, version and descriptor width, so the
 * parts of an entry agree with each other. The length functions repeat the same decisions because
 * the running archive offset is advanced by computed lengths, not by bytes counted during writing.
 * Entries must therefore be written or copied, with their offsets set, before the central
 * directory, which takes its own start from that running offset.
 */
#include "zipfile/zipwriter.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "zipfile/extrafields.h"

namespace vexa::zipfile {
namespace {

using platform::Win32Error;

/// Little-endian field writer over a byte vector.
class HeaderBytes {
 public:
  explicit HeaderBytes(std::size_t reserve) { bytes_.reserve(reserve); }
  // Takes a 32-bit argument but stores the low 16 bits and silently drops the rest, so callers
  // check the range first or mask.
  void U16(std::uint32_t value) {
    bytes_.push_back(static_cast<unsigned char>(value));
    bytes_.push_back(static_cast<unsigned char>(value >> 8));
  }
  // Low half first, which with U16 gives full little-endian order: 0x04034B50 comes out as 50 4B
  // 03 04.
  void U32(std::uint32_t value) {
    U16(value & 0xFFFF);
    U16(value >> 16);
  }
  void U64(std::uint64_t value) {
    U32(static_cast<std::uint32_t>(value));
    U32(static_cast<std::uint32_t>(value >> 32));
  }
  void Bytes(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  [[nodiscard]] const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

EngineResult WriteAll(const HeaderBytes& header, platform::File& out) {
  return WriteResultCode(out.Write(header.bytes().data(), header.bytes().size()));
}

// The comparison includes equality because 0xFFFFFFFF in a 32-bit field means "look in the ZIP64
// data"; a true value of exactly that size cannot be stored directly.
bool Reaches32(std::uint64_t value) { return value >= kZip64Marker; }

/// The 32-bit field for `value`: the value itself, or the marker.
std::uint32_t Field32(std::uint64_t value, bool inZip64) {
  return inZip64 ? kZip64Marker : static_cast<std::uint32_t>(value);
}

// Strips a ZIP64 field kept from an earlier read, whose numbers may be stale, so that a header
// never carries it beside the fresh one.
std::string WithoutZip64Field(std::string_view extra) { return WithoutExtraFields(extra, {kZip64ExtraId}); }

std::string Zip64Field(const HeaderBytes& values, std::string_view otherFields) {
  HeaderBytes field(4 + values.bytes().size() + otherFields.size());
  field.U16(kZip64ExtraId);
  // The length counts the values alone, not the 4 bytes of id and length: two sizes give 16 here
  // and 20 bytes in the archive.
  field.U16(static_cast<std::uint32_t>(values.bytes().size()));
  std::string result(field.bytes().begin(), field.bytes().end());
  result.append(values.bytes().begin(), values.bytes().end());
  result.append(otherFields);
  return result;
}

// Tests NeedsZip64, not UsesZip64Sizes, so a large offset raises the version in the local header
// too, although that header holds no offset. This keeps both headers equal. A version already
// above 45 is kept.
std::uint16_t VersionField(const ArchiveEntry& entry) {
  return NeedsZip64(entry) ? std::max(entry.versionNeeded, kVersionNeededZip64) : entry.versionNeeded;
}

bool NeedsZip64End(std::uint64_t entryCount, std::uint64_t centralSize, std::uint64_t centralOffset) {
  return entryCount >= kZip64CountMarker || Reaches32(centralSize) || Reaches32(centralOffset);
}

}  // namespace

bool IsDeviceFull(Win32Error error) {
  return error == platform::kErrorDiskFull || error == platform::kErrorHandleDiskFull;
}

EngineResult WriteResultCode(Win32Error error) {
  if (!error.Failed()) return EngineResult::Ok;
  if (IsDeviceFull(error) || error == platform::kErrorAccessDenied) return EngineResult::WriteFailure;
  return EngineResult::TempFailure;
}

// One large size, or the zip64Sizes flag with small ones, moves both sizes to 64 bits; they are
// never split between the two forms.
bool UsesZip64Sizes(const ArchiveEntry& entry) {
  return entry.zip64Sizes || Reaches32(entry.compressedSize) || Reaches32(entry.uncompressedSize);
}

bool NeedsZip64(const ArchiveEntry& entry) { return UsesZip64Sizes(entry) || Reaches32(entry.localHeaderOffset); }

std::string LocalExtraField(const ArchiveEntry& entry) {
  if (!UsesZip64Sizes(entry)) return WithoutZip64Field(entry.localExtra);
  HeaderBytes values(16);
  // Uncompressed size comes first in the ZIP64 field, the reverse of the order of the 32-bit
  // fields in the headers.
  values.U64(entry.uncompressedSize);
  values.U64(entry.compressedSize);
  return Zip64Field(values, WithoutZip64Field(entry.localExtra));
}

std::string CentralExtraField(const ArchiveEntry& entry) {
  if (!NeedsZip64(entry)) return WithoutZip64Field(entry.centralExtra);
  HeaderBytes values(24);
  if (UsesZip64Sizes(entry)) {
    values.U64(entry.uncompressedSize);
    values.U64(entry.compressedSize);
  }
  // The offset is independent of the sizes. A small entry at 5 GiB gets a field with just these 8
  // bytes, while its sizes stay in the 32-bit fields; readers tell which values are present from
  // the markers.
  if (Reaches32(entry.localHeaderOffset)) values.U64(entry.localHeaderOffset);
  return Zip64Field(values, WithoutZip64Field(entry.centralExtra));
}

// Measures the extra fields after the ZIP64 field is rebuilt, since that can add up to 28 bytes:
// 65,520 bytes of other central fields fit alone but not with it. Both header writers test both
// headers, so an entry whose central header could not be written is refused at its local header.
bool HeadersFit(const ArchiveEntry& entry) {
  constexpr std::size_t kMaxLength = 0xFFFF;
  return entry.internalName.size() <= kMaxLength && entry.comment.size() <= kMaxLength &&
         LocalExtraField(entry).size() <= kMaxLength && CentralExtraField(entry).size() <= kMaxLength;
}

std::uint64_t LocalHeaderLength(const ArchiveEntry& entry) {
  return std::uint64_t{kLocalHeaderSize} + entry.nameLength() + LocalExtraField(entry).size();
}

std::uint64_t DataDescriptorLength(const ArchiveEntry& entry) {
  return UsesZip64Sizes(entry) ? kZip64DataDescriptorSize : kDataDescriptorSize;
}

EngineResult WriteLocalHeader(const ArchiveEntry& entry, platform::File& out) {
  if (!HeadersFit(entry)) return EngineResult::LogicError;
  const std::string extra = LocalExtraField(entry);
  const bool zip64 = UsesZip64Sizes(entry);
  HeaderBytes header(kLocalHeaderSize + entry.internalName.size() + extra.size());
  header.U32(kLocalHeaderSignature);
  header.U16(VersionField(entry));
  header.U16(entry.localFlags);
  header.U16(entry.method);
  header.U32(entry.dosDateTime);
  header.U32(entry.crc);
  header.U32(Field32(entry.compressedSize, zip64));
  header.U32(Field32(entry.uncompressedSize, zip64));
  header.U16(entry.nameLength());
  header.U16(static_cast<std::uint32_t>(extra.size()));
  header.Bytes(entry.internalName);
  header.Bytes(extra);
  return WriteAll(header, out);
}

EngineResult WriteCentralHeader(const ArchiveEntry& entry, platform::File& out) {
  if (!HeadersFit(entry)) return EngineResult::LogicError;
  const std::string extra = CentralExtraField(entry);
  const bool zip64 = UsesZip64Sizes(entry);
  HeaderBytes header(kCentralHeaderSize + entry.internalName.size() + extra.size() + entry.comment.size());
  header.U32(kCentralHeaderSignature);
  header.U16(entry.versionMadeBy);
  header.U16(VersionField(entry));
  header.U16(entry.flags);
  header.U16(entry.method);
  header.U32(entry.dosDateTime);
  header.U32(entry.crc);
  header.U32(Field32(entry.compressedSize, zip64));
  header.U32(Field32(entry.uncompressedSize, zip64));
  header.U16(entry.nameLength());
  header.U16(static_cast<std::uint32_t>(extra.size()));
  header.U16(entry.commentLength());
  header.U16(entry.diskNumber);
  header.U16(entry.internalAttributes);
  header.U32(entry.externalAttributes);
  header.U32(Field32(entry.localHeaderOffset, Reaches32(entry.localHeaderOffset)));
  header.Bytes(entry.internalName);
  header.Bytes(extra);
  header.Bytes(entry.comment);
  return WriteAll(header, out);
}

EngineResult WriteDataDescriptor(const ArchiveEntry& entry, platform::File& out) {
  HeaderBytes descriptor(kDataDescriptorSize);
  descriptor.U32(kDataDescriptorSignature);
  descriptor.U32(entry.crc);
  // Makes the same choice as DataDescriptorLength, which must match: 4 + 4 + 8 + 8 = 24 bytes, or
  // 4 + 4 + 4 + 4 = 16.
  if (UsesZip64Sizes(entry)) {
    descriptor.U64(entry.compressedSize);
    descriptor.U64(entry.uncompressedSize);
  } else {
    descriptor.U32(static_cast<std::uint32_t>(entry.compressedSize));
    descriptor.U32(static_cast<std::uint32_t>(entry.uncompressedSize));
  }
  return WriteAll(descriptor, out);
}

std::uint64_t EndRecordLength(std::uint64_t entryCount, std::uint64_t centralSize, std::uint64_t centralOffset,
                              std::string_view archiveComment) {
  const std::uint64_t zip64 =
      NeedsZip64End(entryCount, centralSize, centralOffset) ? kZip64EndRecordSize + kZip64LocatorSize : 0;
  return zip64 + kEndRecordSize + archiveComment.size();
}

EngineResult WriteEndRecord(std::uint64_t entryCount, std::uint64_t centralSize, std::uint64_t centralOffset,
                            std::string_view archiveComment, platform::File& out, std::uint64_t endOffset) {
  const bool zip64 = NeedsZip64End(entryCount, centralSize, centralOffset);
  HeaderBytes record(kZip64EndRecordSize + kZip64LocatorSize + kEndRecordSize + archiveComment.size());
  if (zip64) {
    record.U32(kZip64EndRecordSignature);
    // The record's size field leaves out the signature and itself, 4 + 8 bytes, so it holds 56 -
    // 12 = 44.
    record.U64(kZip64EndRecordSize - 12);
    record.U16(kVersionNeededZip64);
    record.U16(kVersionNeededZip64);
    record.U32(0);
    record.U32(0);
    record.U64(entryCount);
    record.U64(entryCount);
    record.U64(centralSize);
    record.U64(centralOffset);
    record.U32(kZip64LocatorSignature);
    record.U32(0);
    // The locator points back at the ZIP64 end record, so endOffset must be the real position
    // whenever these records are written; the default of 0 suits the classic form.
    record.U64(endOffset);
    record.U32(1);
  }
  // Each total gets its marker on its own. With 10 entries and a directory starting at 5 GiB, the
  // count stays 10 and the size stays true; only the offset field holds the marker.
  const auto count16 = static_cast<std::uint32_t>(zip64 && entryCount >= kZip64CountMarker ? kZip64CountMarker
                                                                                            : entryCount & 0xFFFF);
  record.U32(kEndRecordSignature);
  record.U16(0);
  record.U16(0);
  record.U16(count16);
  record.U16(count16);
  record.U32(Field32(centralSize, Reaches32(centralSize)));
  record.U32(Field32(centralOffset, Reaches32(centralOffset)));
  record.U16(archiveComment.size() & 0xFFFF);
  record.Bytes(archiveComment);
  return WriteAll(record, out);
}

EngineResult WriteCentralDirectory(const std::list<ArchiveEntry>& entries, std::string_view archiveComment,
                                   ArchiveOutput& output, std::uint32_t* writtenCount) {
  const std::uint64_t start = output.archiveOffset;
  std::uint32_t count = 0;
  for (const ArchiveEntry& entry : entries) {
    if (entry.gone) continue;
    // Must equal what WriteCentralHeader puts out, or the directory size and end offset computed
    // below would be wrong. The offset moves before the write, so after a failure it is ahead of
    // the file.
    output.Advance(std::uint64_t{kCentralHeaderSize} + entry.nameLength() + CentralExtraField(entry).size() +
                   entry.commentLength());
    if (const EngineResult result = WriteCentralHeader(entry, output.file); result != EngineResult::Ok) return result;
    ++count;
  }
  // Set before the end record is written, so it is valid even if that write fails; a failed
  // central header leaves it untouched.
  if (writtenCount != nullptr) *writtenCount = count;
  const std::uint64_t size = output.archiveOffset - start;
  // Taken before the next Advance, which moves archiveOffset past the end records.
  const std::uint64_t endOffset = output.archiveOffset;
  output.Advance(EndRecordLength(count, size, start, archiveComment));
  return WriteEndRecord(count, size, start, archiveComment, output.file, endOffset);
}

EngineResult CopyBytes(platform::File& from, platform::File& to, std::optional<std::uint64_t> count) {
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopyBufferSize]);
  if (!buffer) return EngineResult::OutOfMemory;
  std::uint64_t due = count.value_or(0);
  // Without a count, due stays 0 and the loop runs until a read returns nothing. With a count of
  // 600,000 it asks for 524,288 bytes, then 75,712.
  while (!count || due > 0) {
    const std::size_t chunk = count ? static_cast<std::size_t>(std::min<std::uint64_t>(due, kCopyBufferSize))
                                    : kCopyBufferSize;
    std::size_t read = 0;
    if (from.Read(buffer.get(), chunk, read).Failed()) return EngineResult::ReadFailure;
    if (read == 0) break;
    if (const EngineResult result = WriteResultCode(to.Write(buffer.get(), read)); result != EngineResult::Ok)
      return result;
    // The minimum keeps due at 0 in the copy without a count, where subtracting read would wrap
    // around.
    due -= std::min<std::uint64_t>(due, read);
  }
  // Running out of input before `count` bytes would leave offsets that disagree with
  // the bytes: an error, never a shortened copy.
  return (count && due > 0) ? EngineResult::EndOfArchive : EngineResult::Ok;
}

// Relies on localFlags and localExtra to measure the old bytes, so after a central-only read
// CompleteArchiveRead must come first. The old header size, offset and version are taken before
// localHeaderOffset changes, because VersionField depends on that offset. On failure the entry
// already holds its new offset.
EngineResult CopyEntry(ArchiveEntry& entry, platform::File& oldArchive, int fixMode, ArchiveOutput& output) {
  // The local header as it stands in the old archive.
  const std::uint64_t oldHeaderSize = std::uint64_t{kLocalHeaderSize} + entry.nameLength() + entry.localExtraLength();
  std::uint64_t due = entry.compressedSize;
  if ((entry.localFlags & kFlagDataDescriptor) != 0) due += DataDescriptorLength(entry);
  const std::uint64_t oldOffset = entry.localHeaderOffset;
  const std::uint16_t oldVersion = VersionField(entry);

  entry.localHeaderOffset = output.archiveOffset;
  // Both headers must carry the same version: a move past 4 GiB that raises it to 45
  // needs a fresh local header, as fix mode 2 always writes one.
  const bool freshHeader = fixMode == 2 || VersionField(entry) != oldVersion;
  std::uint64_t readFrom = oldOffset;
  if (freshHeader) {
    // Skips the old header, as a new one replaces it. With a 5-byte name, no extra field and 100
    // data bytes, 35 bytes are written afresh and 100 copied; otherwise all 135 are copied in one
    // run.
    readFrom += oldHeaderSize;
    output.Advance(LocalHeaderLength(entry) + due);
    if (const EngineResult result = WriteLocalHeader(entry, output.file); result != EngineResult::Ok) return result;
    // Keeps the entry equal to the header now in the archive, so later length calculations from
    // localExtra hold.
    entry.localExtra = LocalExtraField(entry);
  } else {
    due += oldHeaderSize;
    output.Advance(due);
  }
  // A seek within a readable file never fails short of an error; the end of the old
  // archive shows up as a short copy (2).
  if (oldArchive.Seek(readFrom).Failed()) return EngineResult::ReadFailure;
  return CopyBytes(oldArchive, output.file, due);
}

std::string MakeArchiveName(std::string_view name) {
  std::string result;
  result.reserve(name.size() + 4);
  result.assign(name);
  std::replace(result.begin(), result.end(), '\\', '/');
  // Restricts the search for a dot to the last component: "a\b.c\d" becomes "a/b.c/d.zip", while
  // "a/d.tar" is left alone. An empty name becomes ".zip".
  const std::size_t slash = result.rfind('/');
  const std::size_t lastStart = slash == std::string::npos ? 0 : slash + 1;
  if (result.find('.', lastStart) == std::string::npos) result += ".zip";
  return result;
}

}  // namespace vexa::zipfile
