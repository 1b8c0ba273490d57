/*
 * Streams one archive entry through bounded buffers to the caller's sink, and works out the name,
 * time and mode a restored file gets. ReadEntryData passes stored bytes straight on and deflated
 * ones through Inflater; both end in the same closure, which counts and checksums them before the
 * sink sees them. Size and CRC can be compared only after the last byte, so what the sink received
 * counts only once the empty text comes back.
 */
#include "restore/entrydata.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/text.h"
#include "platform/times.h"
#include "zipfile/extrafields.h"
#include "zipfile/zipwriter.h"

namespace vexa::restore {
namespace {

constexpr std::size_t kChunk = 256 * 1024;
// The least room the inflater writes into, whatever size the entry claims.
constexpr std::size_t kLeastOutput = 4096;
constexpr std::uint32_t kDefaultFileMode = 0644;
constexpr std::int64_t kSecond = 1000000000;

// Little-endian, built from the highest byte down: 1E 00 with width 2 gives 0x001E, which is 30. A
// width above 4 would lose the high bytes.
std::uint32_t Le(const unsigned char* bytes, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Inflates a raw Deflate stream; the stream must end with the last input byte.
class Inflater {
 public:
  explicit Inflater(std::size_t room) : room_(room), out_(std::make_unique_for_overwrite<unsigned char[]>(room)) {
    // Negative window bits mean raw Deflate, without zlib's header and checksum, as ZIP stores it.
    ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Feeds `size` bytes; output goes to `deliver`. The empty text, or the reason.
  std::string Feed(const unsigned char* data, std::size_t size, bool last,
                   const std::function<bool(const unsigned char*, std::size_t)>& deliver) {
    if (!ok_) return "the inflater could not start";
    stream_.next_in = const_cast<unsigned char*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    do {
      stream_.next_out = out_.get();
      stream_.avail_out = static_cast<uInt>(room_);
      const int result = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = room_ - stream_.avail_out;
      // Delivered before the result is judged, because the call that ends the stream may also
      // produce its last bytes.
      if (produced > 0 && !deliver(out_.get(), produced)) return "stopped";
      if (result == Z_STREAM_END) {
        ended_ = true;
        if (stream_.avail_in != 0 || !last) return "compressed data goes on after the end of its stream";
        return {};
      }
      // Not an error: the round before filled the output exactly and zlib had nothing left to
      // give, so the next chunk is awaited.
      if (result == Z_BUF_ERROR && stream_.avail_in == 0) break;
      if (result != Z_OK) {
        return std::string("compressed data invalid (") + (stream_.msg ? stream_.msg : "zlib error") + ")";
      }
    } while (stream_.avail_in > 0 || stream_.avail_out == 0);
    if (last && !ended_) return "compressed data ends before its stream does";
    return {};
  }

 private:
  z_stream stream_{};
  std::size_t room_;
  std::unique_ptr<unsigned char[]> out_;
  bool ok_ = false;
  bool ended_ = false;
};

}  // namespace

std::string ReadEntryData(platform::File& archive, const zipfile::ArchiveEntry& entry, const DataSink& sink) {
  if (entry.method != zipfile::kMethodStored && entry.method != zipfile::kMethodDeflated)
    return "unsupported compression method " + std::to_string(entry.method);
  if ((entry.flags & 0x0001) != 0) return "encrypted";
  unsigned char header[zipfile::kLocalHeaderSize];
  std::size_t read = 0;
  if (archive.Seek(entry.localHeaderOffset).Failed() || archive.Read(header, sizeof header, read).Failed() ||
      read != sizeof header || Le(header, 4) != zipfile::kLocalHeaderSignature)
    return "local header missing";
  // The lengths come from the local header, as its extra field may differ from the central one.
  // With the header at 1000, a 5-byte name and a 9-byte extra field, the data starts at 1000 + 30
  // + 5 + 9 = 1044.
  const std::uint64_t dataStart = entry.localHeaderOffset + zipfile::kLocalHeaderSize + Le(header + 26, 2) +
                                  Le(header + 28, 2);
  if (archive.Seek(dataStart).Failed()) return "data missing";

  std::uint32_t crc = crc32(0, nullptr, 0);
  std::uint64_t count = 0;
  const auto deliver = [&](const unsigned char* data, std::size_t size) {
    crc = crc32(crc, data, static_cast<uInt>(size));
    count += size;
    return !sink || sink(data, size);
  };
  // Buffers no larger than the entry: most entries are small.
  Inflater inflater(static_cast<std::size_t>(std::clamp<std::uint64_t>(entry.uncompressedSize, kLeastOutput, kChunk)));
  const std::size_t room = static_cast<std::size_t>(std::clamp<std::uint64_t>(entry.compressedSize, 1, kChunk));
  const std::unique_ptr<unsigned char[]> buffer = std::make_unique_for_overwrite<unsigned char[]>(room);
  std::uint64_t due = entry.compressedSize;
  // Even an empty file deflates to a few bytes; without this test the loop would not run and the
  // missing end of the stream would go unnoticed.
  if (due == 0 && entry.method == zipfile::kMethodDeflated) return "compressed data empty";
  while (due > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(due, room));
    if (archive.Read(buffer.get(), chunk, read).Failed()) return "read error";
    if (read != chunk) return "data ends early (archive cut short)";
    due -= chunk;
    if (entry.method == zipfile::kMethodStored) {
      if (!deliver(buffer.get(), chunk)) return "stopped";
    } else if (std::string reason = inflater.Feed(buffer.get(), chunk, due == 0, deliver); !reason.empty()) {
      return reason;
    }
  }
  if (count != entry.uncompressedSize)
    return "size wrong (recorded " + std::to_string(entry.uncompressedSize) + ", found " + std::to_string(count) + ")";
  if (crc != entry.crc) return "CRC wrong (recorded " + Hex(entry.crc) + ", computed " + Hex(crc) + ")";
  return {};
}

std::string UsedName(std::string_view internalName) {
  std::string name(internalName);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// Expects a name from UsedName: only "/" separates here, so "..\x" would pass as a single part.
bool IsSafeName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.size() >= 2 && platform::IsAsciiLetter(name[0]) && name[1] == ':') return false;
  if (name.back() == '/') name.remove_suffix(1);
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    // Refuses "a/../b" although it would stay inside, and "a//b" for its empty middle part.
    if (part.empty() || part == "." || part == "..") return false;
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
  }
  return true;
}

// Takes the finest time recorded. With only a DOS time of 10:00:04, a target file of 10:00:05 does
// not count as newer, since 1 s is below the 2 s step, and it is replaced.
KeptTime EntryTime(const zipfile::ArchiveEntry& entry) {
  if (const auto exact = zipfile::NtfsModificationTime(entry.centralExtra)) return {zipfile::FromNtfsTime(*exact), 100};
  if (const auto seconds = zipfile::ExtendedModificationTime(entry.centralExtra)) return {{*seconds * kSecond}, kSecond};
  return {platform::DosDateTimeToFileTime(entry.dosDateTime), 2 * kSecond};
}

std::uint32_t EntryMode(const zipfile::ArchiveEntry& entry) {
  // Tested before masking: 0100000, a regular file without permissions, is not zero and yields
  // 0000, while zero is taken as no Unix mode recorded.
  if (const std::uint32_t mode = entry.UnixMode(); mode != 0) return mode & 0777;
  // The DOS read-only bit takes the write permission away: 0644 & 0555 is 0444.
  return (entry.externalAttributes & 0x01) != 0 ? kDefaultFileMode & 0555 : kDefaultFileMode;
}

}  // namespace vexa::restore
