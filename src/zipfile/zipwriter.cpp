#include "zipfile/zipwriter.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace vexa::zipfile {
namespace {

using platform::Win32Error;

/// Little-endian field writer over a byte vector.
class HeaderBytes {
 public:
  explicit HeaderBytes(std::size_t reserve) { bytes_.reserve(reserve); }
  void U16(std::uint32_t value) {
    bytes_.push_back(static_cast<unsigned char>(value));
    bytes_.push_back(static_cast<unsigned char>(value >> 8));
  }
  void U32(std::uint32_t value) {
    U16(value & 0xFFFF);
    U16(value >> 16);
  }
  void Bytes(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  [[nodiscard]] const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

int WriteAll(const HeaderBytes& header, platform::File& out) {
  return WriteResultCode(out.Write(header.bytes().data(), header.bytes().size()));
}

}  // namespace

int WriteResultCode(Win32Error error) {
  if (error == platform::kErrorSuccess) return kResultOk;
  if (error == platform::kErrorDiskFull || error == platform::kErrorHandleDiskFull ||
      error == platform::kErrorAccessDenied) {
    return kResultWriteFailure;
  }
  return kResultTempFailure;
}

void ArchiveOutput::Advance(std::uint64_t bytes) {
  if (bytes > kMaxArchiveOffset - std::min(archiveOffset, kMaxArchiveOffset)) {
    throw EngineError(kResultTempFailure, name + ": archive would pass 4 GiB");
  }
  archiveOffset += bytes;
}

int WriteLocalHeader(const ArchiveEntry& entry, platform::File& out) {
  HeaderBytes header(kLocalHeaderSize + entry.internalName.size() + entry.localExtra.size());
  header.U32(kLocalHeaderSignature);
  header.U16(entry.versionNeeded);
  header.U16(entry.localFlags);
  header.U16(entry.method);
  header.U32(entry.dosDateTime);
  header.U32(entry.crc);
  header.U32(entry.compressedSize);
  header.U32(entry.uncompressedSize);
  header.U16(entry.nameLength() & 0xFFFF);
  header.U16(entry.localExtraLength() & 0xFFFF);
  header.Bytes(entry.internalName);
  header.Bytes(entry.localExtra);
  return WriteAll(header, out);
}

int WriteCentralHeader(const ArchiveEntry& entry, platform::File& out) {
  HeaderBytes header(kCentralHeaderSize + entry.internalName.size() + entry.centralExtra.size() +
                     entry.comment.size());
  header.U32(kCentralHeaderSignature);
  header.U16(entry.versionMadeBy);
  header.U16(entry.versionNeeded);
  header.U16(entry.flags);
  header.U16(entry.method);
  header.U32(entry.dosDateTime);
  header.U32(entry.crc);
  header.U32(entry.compressedSize);
  header.U32(entry.uncompressedSize);
  header.U16(entry.nameLength() & 0xFFFF);
  header.U16(entry.centralExtraLength() & 0xFFFF);
  header.U16(entry.commentLength() & 0xFFFF);
  header.U16(entry.diskNumber);
  header.U16(entry.internalAttributes);
  header.U32(entry.externalAttributes);
  header.U32(entry.localHeaderOffset);
  header.Bytes(entry.internalName);
  header.Bytes(entry.centralExtra);
  header.Bytes(entry.comment);
  return WriteAll(header, out);
}

int WriteDataDescriptor(const ArchiveEntry& entry, platform::File& out) {
  HeaderBytes descriptor(kDataDescriptorSize);
  descriptor.U32(kDataDescriptorSignature);
  descriptor.U32(entry.crc);
  descriptor.U32(entry.compressedSize);
  descriptor.U32(entry.uncompressedSize);
  return WriteAll(descriptor, out);
}

int WriteEndRecord(std::uint32_t entryCount, std::uint32_t centralSize, std::uint32_t centralOffset,
                   std::string_view archiveComment, platform::File& out) {
  HeaderBytes record(kEndRecordSize + archiveComment.size());
  record.U32(kEndRecordSignature);
  record.U16(0);
  record.U16(0);
  record.U16(entryCount & 0xFFFF);
  record.U16(entryCount & 0xFFFF);
  record.U32(centralSize);
  record.U32(centralOffset);
  record.U16(archiveComment.size() & 0xFFFF);
  record.Bytes(archiveComment);
  return WriteAll(record, out);
}

int WriteCentralDirectory(const std::list<ArchiveEntry>& entries, std::string_view archiveComment,
                          ArchiveOutput& output, std::uint32_t* writtenCount) {
  const std::uint64_t start = output.archiveOffset;
  std::uint32_t count = 0;
  for (const ArchiveEntry& entry : entries) {
    if (entry.gone) continue;
    output.Advance(std::uint64_t{kCentralHeaderSize} + entry.nameLength() + entry.centralExtraLength() +
                   entry.commentLength());
    if (const int result = WriteCentralHeader(entry, output.file); result != kResultOk) return result;
    ++count;
  }
  if (writtenCount != nullptr) *writtenCount = count;
  const std::uint64_t size = output.archiveOffset - start;
  output.Advance(kEndRecordSize + archiveComment.size());
  return WriteEndRecord(count, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(start), archiveComment,
                        output.file);
}

int CopyBytes(platform::File& from, platform::File& to, std::optional<std::uint64_t> count) {
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopyBufferSize]);
  if (!buffer) return kResultOutOfMemory;
  std::uint64_t due = count.value_or(0);
  while (!count || due > 0) {
    const std::size_t chunk = count ? static_cast<std::size_t>(std::min<std::uint64_t>(due, kCopyBufferSize))
                                    : kCopyBufferSize;
    std::size_t read = 0;
    if (from.Read(buffer.get(), chunk, read) != platform::kErrorSuccess) return kResultReadFailure;
    if (read == 0) break;
    if (const int result = WriteResultCode(to.Write(buffer.get(), read)); result != kResultOk) return result;
    due -= std::min<std::uint64_t>(due, read);
  }
  // Running out of input before `count` bytes would leave offsets that disagree with
  // the bytes: an error, never a shortened copy.
  return (count && due > 0) ? kResultEndOfArchive : kResultOk;
}

int CopyEntry(ArchiveEntry& entry, platform::File& oldArchive, int fixMode, ArchiveOutput& output) {
  const std::uint64_t headerSize = std::uint64_t{kLocalHeaderSize} + entry.nameLength() + entry.localExtraLength();
  std::uint64_t due = entry.compressedSize;
  std::uint64_t readFrom = entry.localHeaderOffset;
  if (fixMode == 2) {
    readFrom += headerSize;
  } else {
    due += headerSize;
  }
  if ((entry.localFlags & kFlagDataDescriptor) != 0) due += kDataDescriptorSize;

  const std::uint64_t newOffset = output.archiveOffset;
  output.Advance(fixMode == 2 ? headerSize + due : due);
  if (fixMode == 2) {
    entry.localHeaderOffset = static_cast<std::uint32_t>(newOffset);
    if (const int result = WriteLocalHeader(entry, output.file); result != kResultOk) return result;
  }
  // A seek within a readable file never fails short of an error; the end of the old
  // archive shows up as a short copy (2).
  if (oldArchive.Seek(readFrom) != platform::kErrorSuccess) return kResultReadFailure;
  entry.localHeaderOffset = static_cast<std::uint32_t>(newOffset);
  return CopyBytes(oldArchive, output.file, due);
}

std::string MakeArchiveName(std::string_view name) {
  std::string result;
  result.reserve(name.size() + 4);
  result.assign(name);
  std::replace(result.begin(), result.end(), '\\', '/');
  const std::size_t slash = result.rfind('/');
  const std::size_t lastStart = slash == std::string::npos ? 0 : slash + 1;
  if (result.find('.', lastStart) == std::string::npos) result += ".zip";
  return result;
}

}  // namespace vexa::zipfile
