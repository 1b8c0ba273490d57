#include "zipfile/packer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "platform/attributes.h"
#include "platform/files.h"
#include "zipfile/crc32.h"
#include "zipfile/deflate.h"

namespace vexa::zipfile {
namespace {

constexpr unsigned char kCr = '\r';
constexpr unsigned char kLf = '\n';
constexpr unsigned char kCtrlZ = 0x1A;

/// The packer's side of ReadInput: reads the file, translates line ends, runs the CRC and
/// counts the bytes. A read error ends the input and is remembered, so the entry is
/// dropped instead of being stored short.
class EntryInput : public DeflateInput {
 public:
  EntryInput(platform::File& file, int translateEol) : file_(file), translateEol_(translateEol) {}

  std::ptrdiff_t ReadInput(unsigned char* buffer, std::size_t size) override {
    if (size == 0 || readError_) return readError_ ? -1 : 0;
    const std::size_t delivered = Deliver(buffer, size);
    if (readError_) return -1;
    if (delivered == 0) return 0;
    crc_ = UpdateCrc(crc_, buffer, delivered);
    count_ += delivered;
    return static_cast<std::ptrdiff_t>(delivered);
  }

  [[nodiscard]] std::uint32_t crc() const { return crc_; }
  [[nodiscard]] std::uint64_t count() const { return count_; }
  [[nodiscard]] bool readError() const { return readError_; }

 private:
  std::size_t Deliver(unsigned char* buffer, std::size_t size) {
    if (translateEol_ == 0) return ReadRaw(buffer, size);
    // Translation needs room to work in; a caller asking for very few bytes gets them
    // from a small spill buffer.
    if (spillStart_ == spillEnd_ && size < kSpillSize) {
      spillStart_ = 0;
      spillEnd_ = Translate(spill_.data(), spill_.size());
    }
    if (spillStart_ < spillEnd_) {
      const std::size_t n = std::min(size, spillEnd_ - spillStart_);
      std::memcpy(buffer, spill_.data() + spillStart_, n);
      spillStart_ += n;
      return n;
    }
    return Translate(buffer, size);
  }

  std::size_t Translate(unsigned char* buffer, std::size_t size) {
    return translateEol_ == 1 ? ReadLfToCrLf(buffer, size) : ReadCrLfToLf(buffer, size);
  }

  std::size_t ReadRaw(unsigned char* buffer, std::size_t size) {
    std::size_t read = 0;
    if (file_.Read(buffer, size, read) != platform::kErrorSuccess) readError_ = true;
    return read;
  }

  // LF to CR LF: the raw bytes go to the upper half and are expanded into the lower part.
  std::size_t ReadLfToCrLf(unsigned char* buffer, std::size_t size) {
    const std::size_t half = size / 2;
    unsigned char* raw = buffer + (size - half);
    const std::size_t read = ReadRaw(raw, half);
    std::size_t out = 0;
    for (std::size_t i = 0; i < read; ++i) {
      if (raw[i] == kLf) buffer[out++] = kCr;
      buffer[out++] = raw[i];
    }
    return out;
  }

  // CR LF to LF. A CR or a Ctrl-Z at the end of a chunk is held back until the next byte
  // shows what it is: a CR before a LF is dropped, a Ctrl-Z only as the file's last byte.
  std::size_t ReadCrLfToLf(unsigned char* buffer, std::size_t size) {
    for (;;) {
      // Raw bytes start one place in, so the held byte and the result fit in place.
      unsigned char* raw = buffer + 1;
      const std::size_t read = ReadRaw(raw, size - 1);
      if (readError_) return 0;
      if (read == 0) {
        // At the end of the file a held CR is delivered and a held Ctrl-Z dropped.
        const bool lastIsCr = held_ == kCr;
        held_ = 0;
        if (!lastIsCr) return 0;
        buffer[0] = kCr;
        return 1;
      }
      std::size_t out = 0;
      for (std::size_t i = 0; i < read; ++i) {
        const unsigned char c = raw[i];
        if (held_ == kCr && c == kLf) {
          held_ = 0;
        } else if (held_ != 0) {
          buffer[out++] = held_;
          held_ = 0;
        }
        if (c == kCr || c == kCtrlZ) {
          held_ = c;
        } else {
          buffer[out++] = c;
        }
      }
      if (out > 0) return out;
    }
  }

  static constexpr std::size_t kSpillSize = 64;

  platform::File& file_;
  int translateEol_;
  std::uint32_t crc_ = 0;
  std::uint64_t count_ = 0;
  bool readError_ = false;
  unsigned char held_ = 0;  // a CR or Ctrl-Z not yet delivered
  std::array<unsigned char, kSpillSize> spill_{};
  std::size_t spillStart_ = 0;
  std::size_t spillEnd_ = 0;
};

/// Where the entry's data goes: the archive.
class EntryOutput : public DeflateOutput {
 public:
  EntryOutput(ArchiveOutput& output, std::string detail) : output_(output), detail_(std::move(detail)) {}

  void WriteOutput(const unsigned char* data, std::size_t size) override {
    if (const platform::Win32Error error = output_.file.Write(data, size); error != platform::kErrorSuccess) {
      throw EngineError(WriteResultCode(error), detail_, error);
    }
    written_ += size;
  }
  bool Repositionable() override { return output_.repositionable; }
  [[nodiscard]] std::uint64_t written() const { return written_; }

 private:
  ArchiveOutput& output_;
  std::uint64_t written_ = 0;
  std::string detail_;
};

bool EndsWithNoCase(std::string_view name, std::string_view suffix) {
  return suffix.size() <= name.size() && CompareNamesNoCase(name.substr(name.size() - suffix.size()), suffix) == 0;
}

/// Copies the file into the archive as it is (method 0); returns 0, 4, 10 or 14.
int StoreData(EntryInput& input, EntryOutput& output) {
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopyBufferSize]);
  if (!buffer) return kResultOutOfMemory;
  for (;;) {
    const std::ptrdiff_t read = input.ReadInput(buffer.get(), kCopyBufferSize);
    if (read <= 0) return kResultOk;
    output.WriteOutput(buffer.get(), static_cast<std::size_t>(read));
  }
}

/// A failed move of the output: 11, or 14 when it failed writing out buffered bytes for lack of space.
int SeekResultCode(platform::Win32Error error) {
  if (error == platform::kErrorSuccess) return kResultOk;
  return WriteResultCode(error) == kResultWriteFailure ? kResultWriteFailure : kResultReadFailure;
}

/// Takes a half-written entry back out of the archive: the output returns to where the
/// entry started and the entry to what it held before.
void UndoEntry(ArchiveEntry& entry, const ArchiveEntry& before, ArchiveOutput& output, const std::string& detail) {
  const std::uint64_t start = entry.localHeaderOffset;
  if (!output.repositionable || output.file.Seek(start) != platform::kErrorSuccess ||
      output.file.Truncate(start) != platform::kErrorSuccess) {
    throw EngineError(kResultReadFailure, detail);
  }
  output.archiveOffset = start;
  entry = before;
}

}  // namespace

bool StoredSuffixesApply(const PackSettings& settings) {
  return settings.compressionLevel != 9 && settings.storedSuffixes != ";" && settings.storedSuffixes != ":";
}

bool MatchesStoredSuffix(std::string_view externalName, std::string_view suffixes) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = suffixes.find_first_of(":;", start);
    const std::string_view element = suffixes.substr(start, end == std::string_view::npos ? end : end - start);
    if (EndsWithNoCase(externalName, element)) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

namespace {

std::uint16_t VersionNeeded(std::uint16_t method) { return method == kMethodDeflated ? 20 : 10; }

std::uint16_t ChooseMethod(const ArchiveEntry& entry, const FileFacts& file, const PackSettings& settings) {
  const bool storedBySuffix =
      StoredSuffixesApply(settings) && MatchesStoredSuffix(entry.externalName, settings.storedSuffixes);
  const bool store = storedBySuffix || settings.forceStore || settings.compressionLevel == 0 || file.size == 0 ||
                     entry.IsDirectory();
  return store ? kMethodStored : kMethodDeflated;
}

/// Fills the header fields known before the data is written; CRC and sizes follow later.
/// The size at the look-up decides whether the headers carry the sizes in 64 bits.
void StartEntry(ArchiveEntry& entry, const FileFacts& file, std::uint16_t method, std::uint64_t offset,
                bool zip64Sizes) {
  const std::uint64_t size = entry.IsDirectory() ? 0 : file.size;
  entry.zip64Sizes = zip64Sizes || size >= kZip64Marker;
  entry.dosDateTime = file.dosDateTime;
  entry.crc = 0;
  entry.flags = kFlagDataDescriptor | (NeedsUtf8Flag(entry.internalName) ? kFlagUtf8Name : 0);
  entry.localFlags = entry.flags;
  entry.method = method;
  entry.versionMadeBy = entry.dosCompatible ? kVersionMadeByDos : kVersionMadeByOther;
  entry.versionNeeded = VersionNeeded(method);
  entry.compressedSize = method == kMethodStored ? size : 0;
  entry.uncompressedSize = size;
  entry.diskNumber = 0;
  entry.internalAttributes = method == kMethodStored ? 0 : 0xFFFF;
  entry.externalAttributes = entry.dosCompatible ? (file.attributes & 0xFF) : file.attributes;
  entry.localHeaderOffset = offset;
}

/// Writes the final local header over the first one, or a data descriptor after the data
/// when the output cannot move back. Returns 0, 10, 11 or 14.
int FinishEntry(ArchiveEntry& entry, std::uint16_t startMethod, std::uint64_t dataStart, ArchiveOutput& output) {
  if (!output.repositionable) {
    if (entry.method != startMethod) throw EngineError(kResultLogicError, "can't rewrite method");
    output.Advance(DataDescriptorLength(entry));
    entry.flags = entry.localFlags;
    return WriteDataDescriptor(entry, output.file);
  }
  if (output.file.Tell() - dataStart != entry.compressedSize) {
    throw EngineError(kResultLogicError, "incorrect compressed size");
  }
  if (const int result = SeekResultCode(output.file.Seek(entry.localHeaderOffset)); result != kResultOk) return result;
  entry.versionNeeded = VersionNeeded(entry.method);
  entry.flags &= static_cast<std::uint16_t>(~kFlagDataDescriptor);
  entry.localFlags = entry.flags;
  if (const int result = WriteLocalHeader(entry, output.file); result != kResultOk) return result;
  return SeekResultCode(output.file.Seek(output.archiveOffset));
}

void ClearArchiveBit(const std::string& name) {
  std::uint32_t attributes = 0;
  // As with the archive bit of any file, a failure here only means the file is taken again next time.
  if (platform::GetFileAttributes(name, attributes) == platform::kErrorSuccess) {
    (void)platform::SetFileAttributes(name, attributes & ~platform::kAttributeArchive);
  }
}

/// One attempt at PackEntry. `grown` is set (and the entry taken back out) when the
/// sizes turned out to need 64 bits after a local header without room for them.
PackResult PackOnce(ArchiveEntry& entry, const FileFacts& file, const PackSettings& settings, Deflater& deflater,
                    ArchiveOutput& output, bool zip64Sizes, bool& grown) {
  const std::string detail = "while zipping " + entry.externalName;
  const bool isDirectory = entry.IsDirectory();
  if (file.dosDateTime == 0) return {kResultNotFound, detail};
  // Links, pipes and devices are never opened.
  if (!isDirectory && (file.attributes & (platform::kAttributeDevice | platform::kAttributeReparsePoint)) != 0) {
    return {kResultNotFound, detail};
  }
  const std::uint16_t method = ChooseMethod(entry, file, settings);
  platform::File input;
  if (!isDirectory && input.Open(entry.externalName, platform::OpenMode::Read) != platform::kErrorSuccess) {
    return {kResultNotFound, detail};
  }

  const ArchiveEntry before = entry;
  StartEntry(entry, file, method, output.archiveOffset, zip64Sizes);
  output.Advance(LocalHeaderLength(entry));
  if (const int result = WriteLocalHeader(entry, output.file); result != kResultOk) return {result, detail};
  const std::uint64_t dataStart = output.file.Tell();

  EntryInput reader(input, settings.translateEol);
  EntryOutput writer(output, detail);
  if (method == kMethodDeflated) {
    const DeflateOutcome outcome = deflater.DeflateFile(settings.compressionLevel, reader, writer);
    entry.method = outcome.method;
    entry.internalAttributes = outcome.internalAttributes;
    entry.flags |= outcome.flagBits;
  } else if (!isDirectory) {
    if (const int result = StoreData(reader, writer); result != kResultOk) return {result, detail};
  }
  (void)input.Close();  // opened for reading only

  if (reader.readError()) {
    UndoEntry(entry, before, output, detail);
    return {kResultNotFound, detail};
  }
  entry.crc = reader.crc();
  entry.compressedSize = writer.written();
  entry.uncompressedSize = reader.count();
  if (!entry.zip64Sizes && UsesZip64Sizes(entry)) {
    // The file grew past 4 GiB, or its deflated form did: the local header has no room
    // for the sizes. Sizes are never written cut to 32 bits.
    if (!output.repositionable) throw EngineError(kResultTempFailure, detail + ": file grew past 4 GiB while read");
    UndoEntry(entry, before, output, detail);
    grown = true;
    return {kResultNotFound, detail};
  }
  output.Advance(writer.written());
  if (const int result = FinishEntry(entry, method, dataStart, output); result != kResultOk) return {result, detail};
  entry.localExtra.clear();  // written; the central header keeps centralExtra

  if (settings.clearArchiveBit) ClearArchiveBit(entry.externalName);
  return {kResultOk, {}};
}

}  // namespace

PackResult PackEntry(ArchiveEntry& entry, const FileFacts& file, const PackSettings& settings, Deflater& deflater,
                     ArchiveOutput& output) {
  bool grown = false;
  PackResult result = PackOnce(entry, file, settings, deflater, output, false, grown);
  // Packed again with 64-bit sizes; the new header has room for any size.
  if (grown) result = PackOnce(entry, file, settings, deflater, output, true, grown);
  return result;
}

}  // namespace vexa::zipfile
