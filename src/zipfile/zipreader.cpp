#include "zipfile/zipreader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <tuple>

#include "platform/attributes.h"
#include "platform/files.h"
#include "zipfile/zipwriter.h"

namespace vexa::zipfile {
namespace {

using platform::Win32Error;

/// Random access to the archive's bytes.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  /// Reads up to `size` bytes at `offset`; `read` < `size` only at the end.
  virtual Win32Error ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t size, std::size_t& read) = 0;
  virtual Win32Error Size(std::uint64_t& size) = 0;
};

/// A file opened for reading, of the size its opening found.
class FileSource : public ArchiveSource {
 public:
  FileSource(platform::File& file, std::uint64_t size) : file_(file), size_(size) {}
  Win32Error ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t size, std::size_t& read) override {
    return file_.ReadAt(offset, buffer, size, read);
  }
  Win32Error Size(std::uint64_t& size) override {
    size = size_;
    return platform::kErrorSuccess;
  }

 private:
  platform::File& file_;
  std::uint64_t size_;
};

class MemorySource : public ArchiveSource {
 public:
  explicit MemorySource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  Win32Error ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t size, std::size_t& read) override {
    read = 0;
    if (offset < bytes_.size()) {
      read = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size() - offset));
      std::memcpy(buffer, bytes_.data() + offset, read);
    }
    return platform::kErrorSuccess;
  }
  Win32Error Size(std::uint64_t& size) override {
    size = bytes_.size();
    return platform::kErrorSuccess;
  }

 private:
  std::span<const unsigned char> bytes_;
};

/// A buffered cursor over a source. Moving past the end is allowed; the next read is then short.
class Cursor {
 public:
  explicit Cursor(ArchiveSource& source) : source_(source) {}

  [[nodiscard]] std::uint64_t Tell() const { return position_; }
  void Seek(std::uint64_t position) { position_ = position; }
  void Skip(std::uint64_t bytes) { position_ += bytes; }
  /// Takes the `size` bytes read from `start` as the buffer.
  void Preload(std::uint64_t start, std::unique_ptr<unsigned char[]> bytes, std::size_t size) {
    buffer_ = std::move(bytes);
    capacity_ = bufferLength_ = size;
    bufferStart_ = start;
  }

  /// Reads up to `size` bytes; fewer at the end of the source or after a read error.
  std::size_t Read(unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      if (!Buffered() && !Fill()) break;
      const std::size_t at = static_cast<std::size_t>(position_ - bufferStart_);
      const std::size_t n = std::min(size - done, bufferLength_ - at);
      std::memcpy(out + done, buffer_.get() + at, n);
      done += n;
      position_ += n;
    }
    return done;
  }

  /// Ok when all `size` bytes were read, ReadFailure after a read error, EndOfArchive at the end of the source.
  EngineResult ReadExact(unsigned char* out, std::size_t size) {
    if (Read(out, size) == size) return EngineResult::Ok;
    return failed_ ? EngineResult::ReadFailure : EngineResult::EndOfArchive;
  }
  EngineResult ReadExact(std::string& out, std::size_t size) {
    out.resize(size);
    return ReadExact(reinterpret_cast<unsigned char*>(out.data()), size);
  }

  /// The next byte, or -1 at the end (or after a read error).
  int ReadByte() {
    if (!Buffered() && !Fill()) return -1;
    return buffer_[static_cast<std::size_t>(position_++ - bufferStart_)];
  }

  /// The result of a read that came up short.
  [[nodiscard]] EngineResult ShortReadResult() const {
    return failed_ ? EngineResult::ReadFailure : EngineResult::EndOfArchive;
  }

 private:
  static constexpr std::size_t kBufferSize = 65536;

  [[nodiscard]] bool Buffered() const {
    return position_ >= bufferStart_ && position_ - bufferStart_ < bufferLength_;
  }
  bool Fill() {
    if (failed_) return false;
    bufferStart_ = position_;
    bufferLength_ = 0;
    if (capacity_ < kBufferSize) {
      buffer_ = std::make_unique_for_overwrite<unsigned char[]>(kBufferSize);
      capacity_ = kBufferSize;
    }
    if (source_.ReadAt(position_, buffer_.get(), capacity_, bufferLength_).Failed()) {
      failed_ = true;
      bufferLength_ = 0;
    }
    return bufferLength_ > 0;
  }

  ArchiveSource& source_;
  std::unique_ptr<unsigned char[]> buffer_;  // allocated by the first fill
  std::size_t capacity_ = 0;
  std::uint64_t bufferStart_ = 0;
  std::size_t bufferLength_ = 0;
  std::uint64_t position_ = 0;
  bool failed_ = false;
};

std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(U16(p)) | (static_cast<std::uint32_t>(U16(p + 2)) << 16);
}

// Offsets into the 26 bytes that follow a local header signature.
constexpr std::size_t kLocalFixed = kLocalHeaderSize - 4;
constexpr std::size_t kLocalFlags = 2;
constexpr std::size_t kLocalMethod = 4;
constexpr std::size_t kLocalTime = 6;
constexpr std::size_t kLocalCrc = 10;
constexpr std::size_t kLocalCompressed = 14;
constexpr std::size_t kLocalUncompressed = 18;
constexpr std::size_t kLocalNameLength = 22;
constexpr std::size_t kLocalExtraLength = 24;
constexpr std::size_t kCentralFixed = kCentralHeaderSize - 4;
constexpr std::size_t kEndFixed = kEndRecordSize - 4;

enum class Signature { None, Local, Central, End, Zip64End, Other };

Signature Classify(std::uint32_t value) {
  switch (value) {
    case kLocalHeaderSignature: return Signature::Local;
    case kCentralHeaderSignature: return Signature::Central;
    case kEndRecordSignature: return Signature::End;
    case kZip64EndRecordSignature: return Signature::Zip64End;
    default: return Signature::Other;
  }
}

std::uint64_t U64(const unsigned char* p) { return U32(p) | (static_cast<std::uint64_t>(U32(p + 4)) << 32); }

/// The values of the ZIP64 field in `extra`; nullopt when there is none or the extra
/// field does not parse.
std::optional<std::string_view> FindZip64Values(std::string_view extra) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(extra.data());
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const std::size_t length = U16(bytes + at + 2);
    if (length > extra.size() - at - 4) return std::nullopt;
    if (U16(bytes + at) == kZip64ExtraId) return extra.substr(at + 4, length);
    at += 4 + length;
  }
  return std::nullopt;
}

/// Replaces each of `fields` that holds the marker by the next 64-bit value of the ZIP64
/// field in `extra`; false when a value is missing.
bool TakeZip64Values(std::string_view extra, std::initializer_list<std::uint64_t*> fields) {
  std::optional<std::string_view> values;
  std::size_t at = 0;
  for (std::uint64_t* field : fields) {
    if (*field != kZip64Marker) continue;
    if (!values) values = FindZip64Values(extra);
    if (!values || values->size() - at < 8) return false;
    *field = U64(reinterpret_cast<const unsigned char*>(values->data()) + at);
    at += 8;
  }
  return true;
}

/// What a central header says besides the fields it gives its entry.
struct CentralLayout {
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
  std::uint16_t commentLength = 0;
  std::uint64_t localOffset = 0;  // 32-bit field; the ZIP64 field may replace it
};

/// Takes the fields of the central header whose bytes after the signature are `central`
/// into `entry` (the sizes as the 32-bit fields give them).
CentralLayout TakeCentralFields(const unsigned char* central, ArchiveEntry& entry) {
  entry.versionMadeBy = U16(&central[0]);
  entry.versionNeeded = U16(&central[2]);
  entry.flags = U16(&central[4]);
  entry.method = U16(&central[6]);
  entry.dosDateTime = U32(&central[8]);
  entry.crc = U32(&central[12]);
  entry.compressedSize = U32(&central[16]);
  entry.uncompressedSize = U32(&central[20]);
  entry.diskNumber = U16(&central[30]);
  entry.internalAttributes = U16(&central[32]);
  entry.externalAttributes = U32(&central[34]);
  entry.dosCompatible = (entry.versionMadeBy >> 8) == 0;
  return {U16(&central[24]), U16(&central[26]), U16(&central[28]), U32(&central[38])};
}

std::string ExternalName(const ReadSettings& settings, std::string_view internalName) {
  return settings.toExternalName ? settings.toExternalName(internalName) : std::string(internalName);
}

/// The 64-bit sizes a local header carries.
struct LocalSizes {
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  bool zip64 = false;  // given in the ZIP64 field
};

std::string Format(const char* format, auto... values) {
  std::array<char, 160> text{};
  std::snprintf(text.data(), text.size(), format, values...);
  return text.data();
}

/// One walk over an archive; the entry list and the counters live in `contents`.
class ArchiveWalk {
 public:
  ArchiveWalk(ArchiveSource& source, const ReadSettings& settings, ArchiveContents& contents,
              std::uint32_t archiveAttributes)
      : cursor_(source), settings_(settings), contents_(contents), archiveAttributes_(archiveAttributes) {}

  EngineResult Run() {
    // A read error is never taken for an archive without a signature.
    if (!FindFirstSignature() && cursor_.ShortReadResult() == EngineResult::ReadFailure)
      return EngineResult::ReadFailure;
    const EngineResult result = settings_.fixMode == 0 ? ReadNormal() : ReadForRepair();
    if (result == EngineResult::Ok) contents_.BuildIndex();
    return result;
  }

 private:
  void Warn(std::string_view text, std::string_view name) const {
    if (settings_.warn) settings_.warn(WarningKind::ArchiveFormat, text, name);
  }
  EngineResult Refuse(std::string_view text, std::string_view name) const {
    Warn(text, name);
    return EngineResult::BadStructure;
  }

  /// Moves past the first local header or end record signature; bytes before it are the
  /// preamble. False when there is none (or a read failed).
  bool FindFirstSignature() {
    for (int c = cursor_.ReadByte(); c >= 0; c = cursor_.ReadByte()) {
      if (c != 'P') continue;
      const std::uint64_t found = cursor_.Tell() - 1;
      std::array<unsigned char, 3> rest{};
      if (cursor_.Read(rest.data(), rest.size()) < rest.size()) break;
      const std::uint32_t value = 'P' | (rest[0] << 8) | (rest[1] << 16) | (static_cast<std::uint32_t>(rest[2]) << 24);
      if (value == kLocalHeaderSignature || value == kEndRecordSignature) {
        contents_.preambleSize = found;
        offset_ = found;
        signature_ = Classify(value);
        return true;
      }
      cursor_.Seek(found + 1);
    }
    contents_.preambleSize = cursor_.Tell();
    offset_ = cursor_.Tell();
    signature_ = Signature::None;
    return false;
  }

  /// Reads the next 4-byte signature; Ok, or the short-read result.
  EngineResult ReadSignature() {
    std::array<unsigned char, 4> bytes{};
    signature_ = Signature::None;
    if (const EngineResult result = cursor_.ReadExact(bytes.data(), bytes.size()); result != EngineResult::Ok)
      return result;
    signature_ = Classify(U32(bytes.data()));
    return EngineResult::Ok;
  }

  ArchiveEntry& AppendEntry() {
    contents_.entries.emplace_back();
    return contents_.entries.back();
  }

  /// Steps a-d of one local header; `local` receives its 26 fixed bytes.
  EngineResult ReadLocalHeader(ArchiveEntry& entry, unsigned char* local) {
    const std::uint16_t nameLength = U16(local + kLocalNameLength);
    if (nameLength == 0) {
      return Refuse("zero-length name for entry #", std::to_string(contents_.entries.size()));
    }
    if (const EngineResult r = cursor_.ReadExact(entry.internalName, nameLength); r != EngineResult::Ok) return r;
    if (const EngineResult r = cursor_.ReadExact(entry.localExtra, U16(local + kLocalExtraLength));
        r != EngineResult::Ok)
      return r;
    entry.externalName = ExternalName(settings_, entry.internalName);
    entry.localHeaderOffset = offset_;
    entry.localFlags = U16(local + kLocalFlags);
    offset_ += kLocalHeaderSize + nameLength + entry.localExtra.size();
    return EngineResult::Ok;
  }

  /// The sizes of the local header with fixed bytes `local`: a local header that marks
  /// either size carries both in its ZIP64 field.
  EngineResult ReadLocalSizes(const ArchiveEntry& entry, const unsigned char* local, LocalSizes& sizes) const {
    sizes.compressed = U32(local + kLocalCompressed);
    sizes.uncompressed = U32(local + kLocalUncompressed);
    sizes.zip64 = sizes.compressed == kZip64Marker || sizes.uncompressed == kZip64Marker;
    if (!sizes.zip64) return EngineResult::Ok;
    sizes.compressed = sizes.uncompressed = kZip64Marker;
    if (!TakeZip64Values(entry.localExtra, {&sizes.uncompressed, &sizes.compressed})) {
      return Refuse("bad zip64 extra field in local header for ", entry.internalName);
    }
    return EngineResult::Ok;
  }

  /// Takes crc and sizes from a data descriptor (`sizes.zip64`: 64-bit sizes).
  static void FromDescriptor(const unsigned char* descriptor, std::uint32_t& crc, LocalSizes& sizes) {
    crc = U32(descriptor + 4);
    sizes.compressed = sizes.zip64 ? U64(descriptor + 8) : U32(descriptor + 8);
    sizes.uncompressed = sizes.zip64 ? U64(descriptor + 16) : U32(descriptor + 12);
  }

  /// Finds the data descriptor after entry data of unknown size, starting at the cursor.
  /// `descriptor` receives its bytes; the data size is taken from it.
  EngineResult SearchDataDescriptor(const ArchiveEntry& entry, bool zip64, unsigned char* descriptor) {
    const std::size_t length = zip64 ? kZip64DataDescriptorSize : kDataDescriptorSize;
    for (;;) {
      int c = cursor_.ReadByte();
      while (c >= 0 && c != 'P') c = cursor_.ReadByte();
      if (c < 0) return cursor_.ShortReadResult();
      const std::uint64_t found = cursor_.Tell() - 1;
      descriptor[0] = 'P';
      if (const EngineResult r = cursor_.ReadExact(descriptor + 1, length - 1); r != EngineResult::Ok) return r;
      if (U32(descriptor) == kDataDescriptorSignature) break;
      cursor_.Seek(found + 1);
    }
    offset_ += zip64 ? U64(descriptor + 8) : U32(descriptor + 8);
    if (cursor_.Tell() != offset_ + length) {
      return Refuse("bad extended local header for ", entry.internalName);
    }
    return EngineResult::Ok;
  }

  /// Step e for an entry with a data descriptor whose data size is `dataSize` (0: unknown).
  EngineResult ReadDataDescriptor(const ArchiveEntry& entry, std::uint64_t dataSize, bool zip64,
                                  unsigned char* descriptor) {
    const std::size_t length = zip64 ? kZip64DataDescriptorSize : kDataDescriptorSize;
    if (dataSize == 0) {
      if (const EngineResult r = SearchDataDescriptor(entry, zip64, descriptor); r != EngineResult::Ok) return r;
    } else {
      cursor_.Seek(offset_);
      if (const EngineResult r = cursor_.ReadExact(descriptor, length); r != EngineResult::Ok) return r;
      if (U32(descriptor) != kDataDescriptorSignature) {
        return Refuse("extended local header not found for ", entry.internalName);
      }
    }
    offset_ += length;
    return EngineResult::Ok;
  }

  struct LocalRecord {
    std::array<unsigned char, kLocalFixed> bytes{};
    LocalSizes sizes;
  };

  EngineResult ReadNormal() {
    std::vector<LocalRecord> localHeaders;
    while (signature_ == Signature::Local) {
      LocalRecord local;
      if (const EngineResult r = cursor_.ReadExact(local.bytes.data(), local.bytes.size()); r != EngineResult::Ok)
        return r;
      ArchiveEntry& entry = AppendEntry();
      if (const EngineResult r = ReadLocalHeader(entry, local.bytes.data()); r != EngineResult::Ok) return r;
      if (const EngineResult r = ReadLocalSizes(entry, local.bytes.data(), local.sizes); r != EngineResult::Ok)
        return r;
      const std::uint64_t dataSize = local.sizes.compressed;
      offset_ += dataSize;
      cursor_.Seek(offset_);
      if ((entry.localFlags & kFlagDataDescriptor) != 0) {
        std::array<unsigned char, kZip64DataDescriptorSize> descriptor{};
        if (const EngineResult r = ReadDataDescriptor(entry, dataSize, local.sizes.zip64, descriptor.data());
            r != EngineResult::Ok) {
          return r;
        }
        std::uint32_t crc = 0;
        FromDescriptor(descriptor.data(), crc, local.sizes);
        std::memcpy(local.bytes.data() + kLocalCrc, descriptor.data() + 4, 4);
        if (!local.sizes.zip64) std::memcpy(local.bytes.data() + kLocalCompressed, descriptor.data() + 8, 8);
      }
      localHeaders.push_back(local);
      if (const EngineResult r = ReadSignature(); r != EngineResult::Ok) return r;
    }

    contents_.centralStart = offset_;
    auto entry = contents_.entries.begin();
    for (std::size_t index = 0; signature_ == Signature::Central; ++index, ++entry) {
      if (entry == contents_.entries.end()) return Refuse("extraneous central header signature", "");
      if (const EngineResult r = ReadCentralHeader(*entry, localHeaders[index]); r != EngineResult::Ok) return r;
      if (const EngineResult r = ReadSignature(); r != EngineResult::Ok) return r;
    }
    centralEnd_ = offset_;
    std::optional<Zip64Totals> totals;
    if (entry == contents_.entries.end() && signature_ == Signature::Zip64End) {
      totals.emplace();
      if (const EngineResult r = ReadZip64End(*totals); r != EngineResult::Ok) return r;
    }
    if (entry != contents_.entries.end() || signature_ != Signature::End) {
      return Refuse("missing end signature--probably not a zip file (did you",
                    "remember to use binary mode when you transferred it?)");
    }
    return ReadEndRecord(totals);
  }

  /// What the ZIP64 end record says.
  struct Zip64Totals {
    std::uint64_t entryCount = 0;
    std::uint64_t centralSize = 0;
    std::uint64_t centralStart = 0;
  };

  /// The ZIP64 end record at offset_ and its locator; leaves the next signature read.
  EngineResult ReadZip64End(Zip64Totals& totals) {
    const std::uint64_t recordStart = offset_;
    constexpr std::size_t kFixed = kZip64EndRecordSize - 4;
    std::array<unsigned char, kFixed> record{};
    if (const EngineResult r = cursor_.ReadExact(record.data(), record.size()); r != EngineResult::Ok) return r;
    const std::uint64_t recordSize = U64(&record[0]);
    if (recordSize < kZip64EndRecordSize - 12 || recordSize > kZip64Marker) {
      return Refuse("zip64 end of central directory record incorrect", "");
    }
    if (U32(&record[12]) != 0 || U32(&record[16]) != 0 || U64(&record[20]) != U64(&record[28])) {
      Warn("multiple disk information ignored", "");
    }
    totals.entryCount = U64(&record[28]);
    totals.centralSize = U64(&record[36]);
    totals.centralStart = U64(&record[44]);
    offset_ = recordStart + 12 + recordSize;
    cursor_.Seek(offset_);

    std::array<unsigned char, kZip64LocatorSize> locator{};
    if (const EngineResult r = cursor_.ReadExact(locator.data(), locator.size()); r != EngineResult::Ok) return r;
    if (U32(&locator[0]) != kZip64LocatorSignature || U32(&locator[4]) != 0 || U64(&locator[8]) != recordStart ||
        U32(&locator[16]) > 1) {
      return Refuse("zip64 end of central directory locator incorrect", "");
    }
    offset_ += kZip64LocatorSize;
    return ReadSignature();
  }

  /// A field that a local header and its central header both give.
  struct HeaderField {
    const char* name;
    std::uint64_t local;
    std::uint64_t central;
  };

  /// The fields of `fields` whose two values differ, each named with both values; empty
  /// when they all agree.
  static std::string Differences(std::initializer_list<HeaderField> fields) {
    std::string differences;
    for (const HeaderField& field : fields) {
      if (field.local == field.central) continue;
      differences += Format(" %s--local = 0x%llx, central = 0x%llx", field.name,
                            static_cast<unsigned long long>(field.local), static_cast<unsigned long long>(field.central));
    }
    return differences;
  }

  /// The fields besides the sizes in which the local header's fixed bytes `local` and the
  /// central header's `central` disagree (the top three flag bits are not compared).
  static std::string FixedFieldDifferences(const unsigned char* local, const unsigned char* central) {
    constexpr std::uint64_t kComparedFlags = 0x1FFF;
    return Differences({
        {"version needed", U16(local), U16(central + 2)},
        {"flags", U16(local + kLocalFlags) & kComparedFlags, U16(central + 4) & kComparedFlags},
        {"method", U16(local + kLocalMethod), U16(central + 6)},
        {"time and date", U32(local + kLocalTime), U32(central + 8)},
        {"crc", U32(local + kLocalCrc), U32(central + 12)},
        {"name length", U16(local + kLocalNameLength), U16(central + 24)},
    });
  }

  EngineResult ReadCentralHeader(ArchiveEntry& entry, const LocalRecord& localRecord) {
    std::array<unsigned char, kCentralFixed> central{};
    if (const EngineResult r = cursor_.ReadExact(central.data(), central.size()); r != EngineResult::Ok) return r;

    if (const std::string differences = FixedFieldDifferences(localRecord.bytes.data(), central.data());
        !differences.empty()) {
      return Refuse("local and central headers differ for ", entry.internalName + differences);
    }
    const CentralLayout layout = TakeCentralFields(central.data(), entry);
    std::uint64_t localOffset = layout.localOffset;
    const std::uint16_t nameLength = layout.nameLength;
    const std::uint16_t extraLength = layout.extraLength;
    const std::uint16_t commentLength = layout.commentLength;
    std::string name;
    if (const EngineResult r = cursor_.ReadExact(name, nameLength); r != EngineResult::Ok) return r;
    if (name != entry.internalName) return Refuse("names in local and central differ for ", entry.internalName);
    if (const EngineResult r = cursor_.ReadExact(entry.centralExtra, extraLength); r != EngineResult::Ok) return r;
    entry.zip64Sizes = localRecord.sizes.zip64;
    if (!TakeZip64Values(entry.centralExtra, {&entry.uncompressedSize, &entry.compressedSize, &localOffset})) {
      return Refuse("bad zip64 extra field in central header for ", entry.internalName);
    }
    // The sizes as each header gives them, from its own ZIP64 field where it has one: a
    // field in one header only (its values fit 32 bits) is no disagreement.
    if (const std::string differences =
            Differences({{"compressed size", localRecord.sizes.compressed, entry.compressedSize},
                         {"uncompressed size", localRecord.sizes.uncompressed, entry.uncompressedSize}});
        !differences.empty()) {
      return Refuse("local and central headers differ for ", entry.internalName + differences);
    }
    if (localOffset != entry.localHeaderOffset) {
      return Refuse("local offset in central header incorrect for ", entry.internalName);
    }
    if (const EngineResult r = cursor_.ReadExact(entry.comment, commentLength); r != EngineResult::Ok) return r;
    if (settings_.verbose > 0) CheckVerbose(entry);
    entry.marked = false;
    entry.removeFile = false;
    offset_ += std::uint64_t{kCentralHeaderSize} + nameLength + extraLength + commentLength;
    return EngineResult::Ok;
  }

  void CheckVerbose(const ArchiveEntry& entry) const {
    const std::string& name = entry.internalName;
    const auto isKnownVersion = [](unsigned version) {
      return version == 10 || version == 11 || version == 20 || version == 45;
    };
    const unsigned madeVersion = entry.versionMadeBy & 0xFF;
    const unsigned host = entry.versionMadeBy >> 8;
    if (!isKnownVersion(madeVersion) && host != 0 && host != 2 && host != 3 && host != 6) {
      Warn(Format("made by version %d.%d on system type %d: ", madeVersion / 10, madeVersion % 10, host), name);
    }
    if (!isKnownVersion(entry.versionNeeded)) {
      const unsigned needed = entry.versionNeeded & 0xFF;
      Warn(Format("needs unzip %d.%d on system type %d: ", needed / 10, needed % 10, entry.versionNeeded >> 8), name);
    }
    if (entry.localFlags != entry.flags) {
      Warn(Format("local flags = 0x%04x, central = 0x%04x: ", entry.localFlags, entry.flags), name);
    } else if ((entry.flags & ~kFlagUtf8Name) > 0xF) {
      Warn(Format("undefined bits used in flags = 0x%04x: ", entry.flags), name);
    }
    if (entry.method > 8) Warn(Format("unknown compression method %u: ", entry.method), name);
    if (entry.diskNumber != 0) Warn(Format("starts on disk %u: ", entry.diskNumber), name);
    if (entry.internalAttributes > 1) {
      Warn(Format("unknown internal attributes = 0x%04x: ", entry.internalAttributes), name);
    }
    if (host != 2 && host != 3 && entry.externalAttributes > 0xFF) {
      Warn(Format("unknown external attributes = 0x%08lx: ", static_cast<unsigned long>(entry.externalAttributes)),
           name);
    }
    if (!entry.localExtra.empty() || !entry.centralExtra.empty()) {
      if (entry.localExtra == entry.centralExtra) {
        Warn(Format("has %d bytes of extra data: ", static_cast<int>(entry.localExtra.size())), name);
      } else {
        Warn(Format("local extra (%d bytes) != central extra (%d bytes): ", static_cast<int>(entry.localExtra.size()),
                    static_cast<int>(entry.centralExtra.size())),
             name);
      }
    }
  }

  EngineResult ReadEndRecord(const std::optional<Zip64Totals>& totals) {
    std::array<unsigned char, kEndFixed> end{};
    if (const EngineResult r = cursor_.ReadExact(end.data(), end.size()); r != EngineResult::Ok) return r;
    const std::uint16_t thisDisk = U16(&end[0]);
    const std::uint16_t centralDisk = U16(&end[2]);
    const std::uint16_t entriesHere = U16(&end[4]);
    const std::uint16_t entriesTotal = U16(&end[6]);
    if (thisDisk != 0 || centralDisk != 0 || entriesHere != entriesTotal) {
      Warn("multiple disk information ignored", "");
    }
    std::uint64_t count = entriesHere;
    std::uint64_t centralSize = U32(&end[8]);
    std::uint64_t centralStart = U32(&end[12]);
    if (totals) {
      // Each classic field holds its value or the marker; the ZIP64 end record holds them all.
      const auto agrees = [](std::uint64_t field, std::uint64_t marker, std::uint64_t value) {
        return field == marker || field == (value & marker);
      };
      if (!agrees(count, kZip64CountMarker, totals->entryCount) ||
          !agrees(centralSize, kZip64Marker, totals->centralSize) ||
          !agrees(centralStart, kZip64Marker, totals->centralStart)) {
        return Refuse("zip64 end of central directory record disagrees with end record", "");
      }
      if (totals->entryCount != contents_.entries.size()) {
        return Refuse("count in end of central directory incorrect", "");
      }
      centralSize = totals->centralSize;
      centralStart = totals->centralStart;
    } else if (count != (contents_.entries.size() & 0xFFFF)) {
      // Without a ZIP64 end record the count field holds the low 16 bits of the number of entries.
      return Refuse("count in end of central directory incorrect", "");
    }
    if (centralSize != centralEnd_ - contents_.centralStart) {
      Warn("central directory size is incorrect (made by stzip?)", "");
    }
    if (centralStart != contents_.centralStart) return Refuse("central directory start is incorrect", "");
    if (const EngineResult r = cursor_.ReadExact(contents_.archiveComment, U16(&end[16])); r != EngineResult::Ok)
      return r;
    if (contents_.preambleSize != 0) {
      Warn(Format(" has a preamble of %ld bytes", static_cast<long>(contents_.preambleSize)), settings_.archiveName);
    }
    std::array<unsigned char, 4096> rest;
    for (std::size_t read; (read = cursor_.Read(rest.data(), rest.size())) > 0;) contents_.bytesAfterEnd += read;
    if (contents_.bytesAfterEnd > 0) {
      Warn("garbage at end of zip file ignored", "");
    } else if (cursor_.ShortReadResult() == EngineResult::ReadFailure) {
      return EngineResult::ReadFailure;
    }
    return EngineResult::Ok;
  }

  /// Fix modes: the entries come from the local headers alone.
  EngineResult ReadForRepair() {
    while (signature_ == Signature::Local) {
      std::array<unsigned char, kLocalFixed> local{};
      if (cursor_.Read(local.data(), local.size()) < local.size()) {
        if (const EngineResult r = cursor_.ShortReadResult(); r == EngineResult::ReadFailure) return r;
        break;
      }
      ArchiveEntry& entry = AppendEntry();
      if (const EngineResult r = ReadLocalHeader(entry, local.data()); r != EngineResult::Ok) return r;
      LocalSizes sizes;
      if (const EngineResult r = ReadLocalSizes(entry, local.data(), sizes); r != EngineResult::Ok) return r;
      FillFromLocalHeader(entry, local.data(), sizes);
      const bool hasDescriptor = (entry.localFlags & kFlagDataDescriptor) != 0;
      const bool sizeUsed = settings_.fixMode == 1;
      std::uint64_t dataSize = sizeUsed ? entry.compressedSize : 0;
      if (!hasDescriptor && !sizeUsed) {
        if (const EngineResult r = MeasureData(dataSize); r != EngineResult::Ok) return r;
        entry.compressedSize = dataSize;
      }
      offset_ += dataSize;
      cursor_.Seek(offset_);
      if (hasDescriptor) {
        std::array<unsigned char, kZip64DataDescriptorSize> descriptor{};
        if (const EngineResult r = ReadDataDescriptor(entry, dataSize, sizes.zip64, descriptor.data());
            r != EngineResult::Ok) {
          return r;
        }
        FromDescriptor(descriptor.data(), entry.crc, sizes);
        if (dataSize == 0) entry.compressedSize = sizes.compressed;
        entry.uncompressedSize = sizes.uncompressed;
      }
      if (ReadSignature() != EngineResult::Ok) {
        if (cursor_.ShortReadResult() == EngineResult::ReadFailure) return EngineResult::ReadFailure;
        break;
      }
    }
    contents_.centralStart = offset_;
    if (settings_.fixMode == 1 && signature_ != Signature::Central && settings_.noisy) {
      throw EngineError(EngineResult::BadStructure, "");
    }
    return EngineResult::Ok;
  }

  void FillFromLocalHeader(ArchiveEntry& entry, const unsigned char* local, const LocalSizes& sizes) const {
    entry.versionNeeded = U16(local);
    entry.flags = entry.localFlags;
    entry.method = U16(local + kLocalMethod);
    entry.dosDateTime = U32(local + kLocalTime);
    entry.crc = U32(local + kLocalCrc);
    entry.compressedSize = sizes.compressed;
    entry.uncompressedSize = sizes.uncompressed;
    entry.zip64Sizes = sizes.zip64;
    entry.centralExtra = entry.localExtra;
    entry.versionMadeBy = settings_.dosNames ? kVersionMadeByDos : kVersionMadeByOther;
    entry.dosCompatible = settings_.dosNames;
    entry.externalAttributes = settings_.dosNames ? (archiveAttributes_ & 0xFF) : archiveAttributes_;
  }

  /// Fix mode 2: the data runs up to the next local or central header signature (or to
  /// the end of the file).
  EngineResult MeasureData(std::uint64_t& dataSize) {
    const std::uint64_t start = cursor_.Tell();
    std::optional<std::uint64_t> end;
    for (int c = cursor_.ReadByte(); c >= 0 && !end; c = cursor_.ReadByte()) {
      if (c != 'P') continue;
      const std::uint64_t found = cursor_.Tell() - 1;
      std::array<unsigned char, 4> bytes{'P'};
      if (cursor_.Read(bytes.data() + 1, 3) < 3) break;
      const Signature kind = Classify(U32(bytes.data()));
      if (kind == Signature::Local || kind == Signature::Central) end = found;
      cursor_.Seek(found + 1);
    }
    if (cursor_.ShortReadResult() == EngineResult::ReadFailure) return EngineResult::ReadFailure;
    dataSize = end.value_or(cursor_.Tell()) - start;
    return EngineResult::Ok;
  }

  Cursor cursor_;
  const ReadSettings& settings_;
  ArchiveContents& contents_;
  std::uint32_t archiveAttributes_;
  std::uint64_t offset_ = 0;      // the running offset
  std::uint64_t centralEnd_ = 0;  // the offset after the last central header
  Signature signature_ = Signature::None;
};

/// The end of the file read first: the central directory and end record of most archives.
constexpr std::size_t kShortTailSize = 16 * 1024;
/// The end of the file read when the short one holds no end record: an end record with
/// the longest comment and the ZIP64 records before it.
constexpr std::size_t kTailSize = kEndRecordSize + 0xFFFF + kZip64LocatorSize + kZip64EndRecordSize;

/// The central-only read: the end record found from the end of the file, then the central
/// directory. Run() is false whenever the archive is not plainly sound (a preamble, data
/// descriptors, several disks, anything the whole walk would warn of or refuse at the end
/// record or a central header); the caller then walks the whole archive, which reports it.
/// A read error is no such doubt: failed() tells it, and the call ends with it.
class CentralDirectoryRead {
 public:
  CentralDirectoryRead(ArchiveSource& source, const ReadSettings& settings, ArchiveContents& contents)
      : source_(source), cursor_(source), settings_(settings), contents_(contents) {}

  bool Run() {
    std::uint64_t fileSize = 0;
    failed_ = source_.Size(fileSize).Failed();
    if (failed_) return false;
    for (const std::size_t tailSize : {kShortTailSize, kTailSize}) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, tailSize));
      const std::uint64_t tailStart = fileSize - size;
      auto tail = std::make_unique_for_overwrite<unsigned char[]>(size);
      std::size_t read = 0;
      failed_ = source_.ReadAt(tailStart, tail.get(), size, read).Failed();
      if (failed_ || read != size) return false;
      const std::span<const unsigned char> bytes(tail.get(), size);
      if (const std::optional<std::size_t> end = FindEndRecord(bytes)) {
        if (!TakeEndRecords(bytes, tailStart, *end)) return false;
        cursor_.Preload(tailStart, std::move(tail), size);
        if (!ReadCentralHeaders()) return false;
        contents_.preambleSize = 0;
        contents_.centralStart = centralStart_;
        contents_.localHeadersRead = false;
        contents_.BuildIndex();
        return true;
      }
      if (tailStart == 0) break;  // the whole file searched
    }
    return false;
  }

  /// Run() came to a read error.
  [[nodiscard]] bool failed() const { return failed_ || cursor_.ShortReadResult() == EngineResult::ReadFailure; }

 private:
  /// The one end record in the tail whose comment reaches exactly to the end of the file
  /// (with two such places, which one is the record is not sure).
  static std::optional<std::size_t> FindEndRecord(std::span<const unsigned char> tail) {
    std::optional<std::size_t> found;
    if (tail.size() < kEndRecordSize) return found;
    const unsigned char* const last = tail.data() + (tail.size() - kEndRecordSize);
    for (const unsigned char* p = tail.data(); p <= last; ++p) {
      p = static_cast<const unsigned char*>(std::memchr(p, 'P', static_cast<std::size_t>(last - p) + 1));
      if (p == nullptr) break;
      const std::size_t at = static_cast<std::size_t>(p - tail.data());
      if (U32(p) != kEndRecordSignature || U16(p + 20) != tail.size() - at - kEndRecordSize) continue;
      if (found) return std::nullopt;
      found = at;
    }
    return found;
  }

  /// Takes the end record at `tail[at]` and the ZIP64 records before it, if any.
  bool TakeEndRecords(std::span<const unsigned char> tail, std::uint64_t tailStart, std::size_t at) {
    const unsigned char* end = &tail[at];
    if (U16(end + 4) != 0 || U16(end + 6) != 0 || U16(end + 8) != U16(end + 10)) return false;
    entryCount_ = U16(end + 8);
    std::uint64_t centralSize = U32(end + 12);
    centralStart_ = U32(end + 16);
    centralEnd_ = tailStart + at;
    contents_.archiveComment.assign(reinterpret_cast<const char*>(end + kEndRecordSize), U16(end + 20));
    if (at >= kZip64LocatorSize && U32(end - kZip64LocatorSize) == kZip64LocatorSignature) {
      const unsigned char* locator = end - kZip64LocatorSize;
      const std::uint64_t locatorStart = centralEnd_ - kZip64LocatorSize;
      const std::uint64_t recordStart = U64(locator + 8);
      if (U32(locator + 4) != 0 || U32(locator + 16) > 1 || recordStart < tailStart || recordStart > locatorStart ||
          locatorStart - recordStart < kZip64EndRecordSize)
        return false;
      const unsigned char* record = &tail[static_cast<std::size_t>(recordStart - tailStart)];
      if (U32(record) != kZip64EndRecordSignature || U64(record + 4) != locatorStart - recordStart - 12 ||
          U32(record + 16) != 0 || U32(record + 20) != 0 || U64(record + 24) != U64(record + 32))
        return false;
      const auto agrees = [](std::uint64_t field, std::uint64_t marker, std::uint64_t value) {
        return field == marker || field == (value & marker);
      };
      if (!agrees(entryCount_, kZip64CountMarker, U64(record + 32)) ||
          !agrees(centralSize, kZip64Marker, U64(record + 40)) ||
          !agrees(centralStart_, kZip64Marker, U64(record + 48)))
        return false;
      zip64_ = true;
      entryCount_ = U64(record + 32);
      centralSize = U64(record + 40);
      centralStart_ = U64(record + 48);
      centralEnd_ = recordStart;
    }
    return centralStart_ <= centralEnd_ && centralEnd_ - centralStart_ == centralSize;
  }

  /// The central headers from centralStart_ to centralEnd_, each with its local entry in
  /// the same order, the first at the start of the file, none reaching past the next.
  bool ReadCentralHeaders() {
    cursor_.Seek(centralStart_);
    std::uint64_t nextLocal = 0;  // where the next local header may start at the earliest
    while (cursor_.Tell() < centralEnd_) {
      std::array<unsigned char, kCentralHeaderSize> header{};
      if (centralEnd_ - cursor_.Tell() < header.size() ||
          cursor_.ReadExact(header.data(), header.size()) != EngineResult::Ok ||
          U32(header.data()) != kCentralHeaderSignature)
        return false;
      ArchiveEntry& entry = contents_.entries.emplace_back();
      const CentralLayout layout = TakeCentralFields(header.data() + 4, entry);
      if (layout.nameLength == 0 || (entry.flags & kFlagDataDescriptor) != 0 ||
          centralEnd_ - cursor_.Tell() < std::uint64_t{layout.nameLength} + layout.extraLength + layout.commentLength ||
          cursor_.ReadExact(entry.internalName, layout.nameLength) != EngineResult::Ok ||
          cursor_.ReadExact(entry.centralExtra, layout.extraLength) != EngineResult::Ok ||
          cursor_.ReadExact(entry.comment, layout.commentLength) != EngineResult::Ok)
        return false;
      entry.zip64Sizes = entry.compressedSize == kZip64Marker || entry.uncompressedSize == kZip64Marker;
      entry.localHeaderOffset = layout.localOffset;
      if (!TakeZip64Values(entry.centralExtra,
                           {&entry.uncompressedSize, &entry.compressedSize, &entry.localHeaderOffset}))
        return false;
      const std::uint64_t offset = entry.localHeaderOffset;
      const std::uint64_t headerSize = std::uint64_t{kLocalHeaderSize} + layout.nameLength;
      if (offset < nextLocal || (contents_.entries.size() == 1 && offset != 0) || offset > centralStart_ ||
          centralStart_ - offset < headerSize || centralStart_ - offset - headerSize < entry.compressedSize)
        return false;
      nextLocal = offset + headerSize + entry.compressedSize;
      entry.externalName = ExternalName(settings_, entry.internalName);
    }
    const std::uint64_t count = contents_.entries.size();
    if (count == 0) return !zip64_ && centralEnd_ == 0;
    return zip64_ ? count == entryCount_ : (count & 0xFFFF) == entryCount_;
  }

  ArchiveSource& source_;
  Cursor cursor_;
  const ReadSettings& settings_;
  ArchiveContents& contents_;
  std::uint64_t entryCount_ = 0;  // as the end records give it
  std::uint64_t centralStart_ = 0;
  std::uint64_t centralEnd_ = 0;  // where the end records start
  bool zip64_ = false;
  bool failed_ = false;
};

void Clear(ArchiveContents& contents) { contents = ArchiveContents{}; }

EngineResult ReadFrom(ArchiveSource& source, const ReadSettings& settings, ArchiveContents& contents,
                      std::uint32_t archiveAttributes) {
  try {
    if (settings.centralOnly && settings.fixMode == 0 && settings.verbose == 0) {
      CentralDirectoryRead read(source, settings, contents);
      if (read.Run()) return EngineResult::Ok;
      if (read.failed()) return EngineResult::ReadFailure;
      Clear(contents);
    }
    return ArchiveWalk(source, settings, contents, archiveAttributes).Run();
  } catch (const std::bad_alloc&) {
    return EngineResult::OutOfMemory;
  }
}

/// The fields a central header gives an entry, and its place (zip64Sizes comes from the
/// local header).
auto CentralFieldsOf(const ArchiveEntry& e) {
  return std::tie(e.versionMadeBy, e.versionNeeded, e.flags, e.method, e.dosDateTime, e.crc, e.compressedSize,
                  e.uncompressedSize, e.diskNumber, e.internalAttributes, e.externalAttributes, e.localHeaderOffset,
                  e.internalName, e.centralExtra, e.comment);
}

bool SameCentralDirectory(const ArchiveContents& a, const ArchiveContents& b) {
  return a.preambleSize == b.preambleSize && a.centralStart == b.centralStart && a.archiveComment == b.archiveComment &&
         std::equal(
             a.entries.begin(), a.entries.end(), b.entries.begin(), b.entries.end(),
             [](const ArchiveEntry& x, const ArchiveEntry& y) { return CentralFieldsOf(x) == CentralFieldsOf(y); });
}

}  // namespace

void ArchiveContents::BuildIndex() {
  sortedIndex.clear();
  sortedIndex.reserve(entries.size());
  for (ArchiveEntry& entry : entries) sortedIndex.push_back(&entry);
  std::sort(sortedIndex.begin(), sortedIndex.end(), [](const ArchiveEntry* a, const ArchiveEntry* b) {
    return CompareNamesNoCase(a->internalName, b->internalName) < 0;
  });
}

ArchiveEntry* ArchiveContents::FindEntry(std::string_view internalName) const {
  const auto found = std::lower_bound(
      sortedIndex.begin(), sortedIndex.end(), internalName,
      [](const ArchiveEntry* entry, std::string_view name) { return CompareNamesNoCase(entry->internalName, name) < 0; });
  if (found == sortedIndex.end() || CompareNamesNoCase((*found)->internalName, internalName) != 0) return nullptr;
  return *found;
}

EngineResult ReadArchive(const ReadSettings& settings, ArchiveContents& contents) {
  Clear(contents);
  if (settings.archiveName.empty() || settings.archiveName == "-") return EngineResult::Ok;
  platform::File file;
  platform::FileStatus opened;
  // Only a missing archive is a new one; an archive that exists but cannot be opened must
  // not be taken for empty, or the run would replace it without its entries.
  if (const Win32Error error = file.Open(settings.archiveName, platform::OpenMode::Read, 0666, &opened);
      error.Failed()) {
    const bool missing = error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
    return missing ? EngineResult::Ok : EngineResult::ReadFailure;
  }
  std::uint32_t attributes = 0;
  if (settings.fixMode != 0 && platform::GetFileAttributes(settings.archiveName, attributes).Failed()) {
    attributes = 0;
  }
  FileSource source(file, opened.size);
  const EngineResult result = ReadFrom(source, settings, contents, attributes);
  (void)file.Close();  // read only: closing cannot lose anything
  return result;
}

EngineResult CompleteArchiveRead(const ReadSettings& settings, ArchiveContents& contents) {
  if (contents.localHeadersRead) return EngineResult::Ok;
  ReadSettings whole = settings;
  whole.centralOnly = false;
  whole.toExternalName = nullptr;  // the entries keep the names they were given
  ArchiveContents walked;
  if (const EngineResult result = ReadArchive(whole, walked); result != EngineResult::Ok) return result;
  if (!SameCentralDirectory(walked, contents)) {
    if (settings.warn)
      settings.warn(WarningKind::ArchiveFormat, "zip file changed while being read: ", settings.archiveName);
    return EngineResult::ReadFailure;
  }
  auto entry = contents.entries.begin();
  for (ArchiveEntry& local : walked.entries) {
    entry->localFlags = local.localFlags;
    entry->localExtra = std::move(local.localExtra);
    entry->zip64Sizes = local.zip64Sizes;  // the local header decides the form its copy keeps
    ++entry;
  }
  contents.localHeadersRead = true;
  return EngineResult::Ok;
}

EngineResult ReadArchiveFromMemory(std::span<const unsigned char> bytes, const ReadSettings& settings,
                                   ArchiveContents& contents, std::uint32_t archiveAttributes) {
  Clear(contents);
  MemorySource source(bytes);
  return ReadFrom(source, settings, contents, archiveAttributes);
}

}  // namespace vexa::zipfile
