#include "zipfile/packer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "platform/attributes.h"
#include "platform/files.h"
#include "zipfile/crc32.h"
#include "zipfile/deflate.h"
#include "zipfile/deflatepieces.h"
#include "zipfile/extrafields.h"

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
    if (file_.Read(buffer, size, read).Failed()) readError_ = true;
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
    if (const platform::Win32Error error = output_.file.Write(data, size); error.Failed()) {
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

/// Where data packed ahead of its turn goes: memory, up to a fixed capacity.
class MemoryOutput : public DeflateOutput {
 public:
  struct Full {};  // thrown when the data would pass the capacity

  MemoryOutput(std::vector<unsigned char>& bytes, std::size_t capacity, bool repositionable)
      : bytes_(bytes), capacity_(capacity), repositionable_(repositionable) {
    bytes_.clear();
    bytes_.reserve(capacity);
  }

  void WriteOutput(const unsigned char* data, std::size_t size) override {
    if (size > capacity_ - bytes_.size()) throw Full{};
    bytes_.insert(bytes_.end(), data, data + size);
  }
  bool Repositionable() override { return repositionable_; }

 private:
  std::vector<unsigned char>& bytes_;
  std::size_t capacity_;
  bool repositionable_;
};

/// Copies the file into the archive as it is (method 0); returns 0, 4, 10 or 14.
EngineResult StoreData(EntryInput& input, DeflateOutput& output) {
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopyBufferSize]);
  if (!buffer) return EngineResult::OutOfMemory;
  for (;;) {
    const std::ptrdiff_t read = input.ReadInput(buffer.get(), kCopyBufferSize);
    if (read <= 0) return EngineResult::Ok;
    output.WriteOutput(buffer.get(), static_cast<std::size_t>(read));
  }
}

/// A failed move of the output: a write failure (WriteResultCode) when it failed writing
/// out the bytes it buffered, else ReadFailure.
EngineResult SeekResultCode(platform::Win32Error error, const platform::File& output) {
  if (!error.Failed()) return EngineResult::Ok;
  return output.WriteError().Failed() ? WriteResultCode(error) : EngineResult::ReadFailure;
}

/// Takes a half-written entry back out of the archive: the output returns to where the
/// entry started and the entry to what it held before.
void UndoEntry(ArchiveEntry& entry, const ArchiveEntry& before, ArchiveOutput& output, const std::string& detail) {
  const std::uint64_t start = entry.localHeaderOffset;
  if (!output.repositionable) throw EngineError(EngineResult::ReadFailure, detail);
  platform::Win32Error error = output.file.Seek(start);
  if (!error.Failed()) error = output.file.Truncate(start);
  if (error.Failed()) throw EngineError(SeekResultCode(error, output.file), detail, error);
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

/// Puts the time fields for `lastWrite` in front of both extra fields, in place of any
/// time fields they held; other fields stay.
void SetTimeFields(ArchiveEntry& entry, platform::FileTime lastWrite) {
  const std::string times = TimeExtraFields(lastWrite);
  entry.localExtra = times + WithoutExtraFields(entry.localExtra, {kNtfsExtraId, kExtendedTimestampExtraId});
  entry.centralExtra = times + WithoutExtraFields(entry.centralExtra, {kNtfsExtraId, kExtendedTimestampExtraId});
}

/// The earliest of the look-up's and the open file's time, less a little, when the file's
/// time or size is no longer what the look-up found. A file that changed while it was
/// read may hold a mix of old and new bytes; the entry then records a time earlier than
/// both, so the next update run takes the file again even when the change left the time
/// as it was (a coarse file system clock).
std::optional<platform::FileTime> ChangedWhileRead(const FileFacts& file, platform::File& input) {
  platform::FileStatus now;
  if (input.Status(now).Failed()) return std::nullopt;
  if (now.lastWriteTime == file.lastWriteTime && now.size == file.size) return std::nullopt;
  return platform::FileTime{std::min(now.lastWriteTime, file.lastWriteTime).unixNanoseconds - 100};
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
  entry.versionMadeBy = kVersionMadeByUnix;
  entry.versionNeeded = VersionNeeded(method);
  entry.compressedSize = method == kMethodStored ? size : 0;
  entry.uncompressedSize = size;
  entry.diskNumber = 0;
  entry.internalAttributes = method == kMethodStored ? 0 : 0xFFFF;
  entry.externalAttributes = file.attributes & 0xFF;  // the mode joins it once the file is read
  entry.localHeaderOffset = offset;
  SetTimeFields(entry, file.lastWriteTime);
}

/// Writes the final local header over the first one, or a data descriptor after the data
/// when the output cannot move back. Returns 0, 10, 11 or 14.
EngineResult FinishEntry(ArchiveEntry& entry, std::uint16_t startMethod, std::uint64_t dataStart,
                         ArchiveOutput& output) {
  if (!output.repositionable) {
    if (entry.method != startMethod) throw EngineError(EngineResult::LogicError, "can't rewrite method");
    output.Advance(DataDescriptorLength(entry));
    entry.flags = entry.localFlags;
    return WriteDataDescriptor(entry, output.file);
  }
  if (output.file.Tell() - dataStart != entry.compressedSize) {
    throw EngineError(EngineResult::LogicError, "incorrect compressed size");
  }
  if (const EngineResult result = SeekResultCode(output.file.Seek(entry.localHeaderOffset), output.file); result != EngineResult::Ok)
    return result;
  entry.versionNeeded = VersionNeeded(entry.method);
  entry.flags &= static_cast<std::uint16_t>(~kFlagDataDescriptor);
  entry.localFlags = entry.flags;
  if (const EngineResult result = WriteLocalHeader(entry, output.file); result != EngineResult::Ok) return result;
  return SeekResultCode(output.file.Seek(output.archiveOffset), output.file);
}

/// The type and permission bits for the entry's external attributes: from the open
/// file when there is one, else from the name (a link's own, never its target's).
std::uint32_t ModeOf(const ArchiveEntry& entry, platform::File& input) {
  platform::FileStatus status;
  const platform::Win32Error error =
      input.IsOpen() ? input.Status(status) : platform::QueryFileStatus(entry.externalName, status);
  return error.Failed() ? 0 : status.mode;
}

/// The file behind an entry, opened for reading.
struct EntrySource {
  FileFacts facts;  // as packed: a link's size is its target's
  std::uint16_t method = kMethodStored;
  bool isLink = false;
  std::string linkTarget;
  platform::File input;
};

/// Finds and opens the file; NotFound (and nothing written) when there is none to read.
PackResult OpenSource(const ArchiveEntry& entry, const FileFacts& file, const PackSettings& settings,
                      EntrySource& source) {
  const bool isDirectory = entry.IsDirectory();
  if (file.dosDateTime == 0) return {EngineResult::NotFound, "while zipping " + entry.externalName};
  // Pipes and devices are never opened; a link is stored as a link entry, its target as
  // the entry's data, and never followed.
  if (!isDirectory && (file.attributes & platform::kAttributeDevice) != 0)
    return {EngineResult::NotFound, "while zipping " + entry.externalName};
  source.isLink = !isDirectory && (file.attributes & platform::kAttributeReparsePoint) != 0;
  if (source.isLink && platform::ReadSymbolicLink(entry.externalName, source.linkTarget).Failed()) {
    return {EngineResult::NotFound, "while zipping " + entry.externalName};
  }
  source.facts = file;
  if (source.isLink) source.facts.size = source.linkTarget.size();
  source.method = source.isLink ? kMethodStored : ChooseMethod(entry, source.facts, settings);
  if (!isDirectory && !source.isLink && source.input.Open(entry.externalName, platform::OpenMode::Read).Failed()) {
    return {EngineResult::NotFound, "while zipping " + entry.externalName};
  }
  return {};
}

/// Reads the file's data (a link's target) into `writer`, stored or deflated, and closes it.
EntryData ReadData(const ArchiveEntry& entry, EntrySource& source, const PackSettings& settings, Deflater& deflater,
                   unsigned threads, DeflateOutput& writer) {
  EntryData data;
  EntryInput reader(source.input, settings.translateEol);
  if (source.isLink) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(source.linkTarget.data());
    writer.WriteOutput(bytes, source.linkTarget.size());
    data.crc = UpdateCrc(0, bytes, source.linkTarget.size());
    data.count = source.linkTarget.size();
  } else {
    if (source.method == kMethodDeflated) {
      // A file of less than a piece takes no piece buffers; the stream is the same either way.
      const unsigned pieceThreads = source.facts.size < kDeflatePieceSize ? 1 : threads;
      data.deflated = DeflateOnThreads(settings.compressionLevel, reader, writer, pieceThreads, deflater);
    } else if (!entry.IsDirectory()) {
      data.code = StoreData(reader, writer);
      if (data.code != EngineResult::Ok) return data;
    }
    data.crc = reader.crc();
    data.count = reader.count();
  }
  if (source.input.IsOpen()) data.changedTime = ChangedWhileRead(source.facts, source.input);
  data.mode = ModeOf(entry, source.input);
  data.readError = reader.readError();
  (void)source.input.Close();  // opened for reading only
  return data;
}

/// Fills the entry's first header fields and writes its local header; `dataStart` is where the data goes.
/// NotFound, with nothing written, when the entry's headers would not hold its fields.
EngineResult StartData(ArchiveEntry& entry, const FileFacts& facts, std::uint16_t method, ArchiveOutput& output,
                       bool zip64Sizes, std::uint64_t& dataStart) {
  StartEntry(entry, facts, method, output.archiveOffset, zip64Sizes);
  if (!HeadersFit(entry)) return EngineResult::NotFound;
  output.Advance(LocalHeaderLength(entry));
  if (const EngineResult result = WriteLocalHeader(entry, output.file); result != EngineResult::Ok) return result;
  dataStart = output.file.Tell();
  return EngineResult::Ok;
}

/// Completes an entry whose `written` data bytes follow its local header: takes it back
/// out when the file could not be read to its end, or when its sizes turned out to need
/// 64 bits after a local header without room for them (`grown` is then set).
PackResult FinishData(ArchiveEntry& entry, const ArchiveEntry& before, std::uint16_t method, const EntryData& data,
                      std::uint64_t written, std::uint64_t dataStart, ArchiveOutput& output, bool& grown) {
  const std::string detail = "while zipping " + entry.externalName;
  if (method == kMethodDeflated) {
    entry.method = data.deflated.method;
    entry.internalAttributes = data.deflated.internalAttributes;
    entry.flags |= data.deflated.flagBits;
  }
  if (data.changedTime) SetTimeFields(entry, *data.changedTime);
  entry.externalAttributes = (data.mode & 0xFFFF) << 16 | (entry.externalAttributes & 0xFF);
  if (data.readError) {
    UndoEntry(entry, before, output, detail);
    return {EngineResult::NotFound, detail};
  }
  entry.crc = data.crc;
  entry.compressedSize = written;
  entry.uncompressedSize = data.count;
  if (!entry.zip64Sizes && UsesZip64Sizes(entry)) {
    // The file grew past 4 GiB, or its deflated form did: the local header has no room
    // for the sizes. Sizes are never written cut to 32 bits.
    if (!output.repositionable)
      throw EngineError(EngineResult::TempFailure, detail + ": file grew past 4 GiB while read");
    UndoEntry(entry, before, output, detail);
    grown = true;
    return {EngineResult::NotFound, detail};
  }
  output.Advance(written);
  if (const EngineResult result = FinishEntry(entry, method, dataStart, output); result != EngineResult::Ok)
    return {result, detail};
  entry.localExtra.clear();  // written; the central header keeps centralExtra
  return {EngineResult::Ok, {}, data.changedTime.has_value()};
}

/// One attempt at writing an entry whose data `fill` (EntryData(DeflateOutput&)) gives;
/// see FinishData for `grown`.
template <typename Fill>
PackResult WriteOnce(ArchiveEntry& entry, const FileFacts& facts, std::uint16_t method, const PackSettings& settings,
                     ArchiveOutput& output, bool zip64Sizes, bool& grown, Fill fill) {
  const std::string detail = "while zipping " + entry.externalName;
  const ArchiveEntry before = entry;
  std::uint64_t dataStart = 0;
  if (const EngineResult result = StartData(entry, facts, method, output, zip64Sizes, dataStart);
      result == EngineResult::NotFound) {
    entry = before;
    return {result, detail + ": its extra fields do not fit in the header"};
  } else if (result != EngineResult::Ok) {
    return {result, detail};
  }
  EntryOutput writer(output, detail);
  const EntryData data = fill(writer);
  if (data.code != EngineResult::Ok) return {data.code, detail};
  PackResult result = FinishData(entry, before, method, data, writer.written(), dataStart, output, grown);
  // A changed file keeps its archive bit: it is due again.
  if (settings.archiveBitsToClear != nullptr && result.code == EngineResult::Ok && !result.changedWhileRead)
    settings.archiveBitsToClear->Add({entry.externalName, facts.size, facts.lastWriteTime});
  return result;
}

/// `attempt(zip64Sizes, grown)`, again with 64-bit sizes when the first local header had
/// no room for them; the new header has room for any size.
template <typename Attempt>
PackResult WithRoomForSizes(Attempt attempt) {
  bool grown = false;
  PackResult result = attempt(false, grown);
  if (grown) result = attempt(true, grown);
  return result;
}

}  // namespace

PackResult PackEntry(ArchiveEntry& entry, const FileFacts& file, const PackSettings& settings, Deflater& deflater,
                     ArchiveOutput& output, unsigned threads) {
  return WithRoomForSizes([&](bool zip64Sizes, bool& grown) {
    EntrySource source;
    if (PackResult opened = OpenSource(entry, file, settings, source); opened.code != EngineResult::Ok) return opened;
    return WriteOnce(entry, source.facts, source.method, settings, output, zip64Sizes, grown,
                     [&](DeflateOutput& writer) { return ReadData(entry, source, settings, deflater, threads, writer); });
  });
}

bool PrepareEntry(const ArchiveEntry& entry, const FileFacts& file, const PackSettings& settings,
                  bool repositionable, std::size_t capacity, Deflater& deflater, PreparedEntry& prepared) {
  EntrySource source;
  prepared.opened = OpenSource(entry, file, settings, source);
  if (prepared.opened.code != EngineResult::Ok) return true;
  prepared.facts = source.facts;
  prepared.method = source.method;
  MemoryOutput writer(prepared.bytes, capacity, repositionable);
  try {
    prepared.data = ReadData(entry, source, settings, deflater, 1, writer);
  } catch (const MemoryOutput::Full&) {
    prepared.bytes = {};
    return false;
  }
  return true;
}

PackResult PackPrepared(ArchiveEntry& entry, const PreparedEntry& prepared, const PackSettings& settings,
                        ArchiveOutput& output) {
  if (prepared.opened.code != EngineResult::Ok) return prepared.opened;
  return WithRoomForSizes([&](bool zip64Sizes, bool& grown) {
    return WriteOnce(entry, prepared.facts, prepared.method, settings, output, zip64Sizes, grown,
                     [&](DeflateOutput& writer) {
                       writer.WriteOutput(prepared.bytes.data(), prepared.bytes.size());
                       return prepared.data;
                     });
  });
}

}  // namespace vexa::zipfile
