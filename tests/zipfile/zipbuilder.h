// Builds small archives byte by byte for reader tests, independently of the writer, with
// knobs for every field a damaged archive gets wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::zipfile::test {

// With the defaults the local and the central header agree; most knobs change one side and leave
// the other right. Build works out sizes and offsets itself.
struct BuiltEntry {
  std::string name;
  std::string data;  // stored as it is (method 0)
  std::uint16_t flags = 0;
  std::uint16_t centralFlags = 0xFFFF;  // 0xFFFF: same as flags
  // Written as given and never computed from the data. A test whose reader checks the data has to
  // supply the right value.
  std::uint32_t crc = 0;
  std::string localExtra;
  std::string centralExtra;
  std::string comment;
  bool descriptor = false;           // write a data descriptor (sets flag bit 3)
  bool zeroSizesInLocal = false;     // local header says 0 for CRC and sizes (streamed)
  std::string centralName;           // empty: same as name
  // Added to the offset in the central header only; the local header stays where it is. With -1
  // the directory points one byte before it.
  std::int64_t centralOffsetDelta = 0;
};

inline BuiltEntry Entry(std::string name, std::string data) {
  BuiltEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  return entry;
}

/// An entry whose sizes and CRC follow its data in a descriptor.
inline BuiltEntry Streamed(std::string name, std::string data, std::uint32_t crc, bool zeroSizesInLocal) {
  BuiltEntry entry = Entry(std::move(name), std::move(data));
  entry.crc = crc;
  entry.descriptor = true;
  entry.zeroSizesInLocal = zeroSizesInLocal;
  return entry;
}

// Written in the order preamble, entries, central directory, end record, comment, trailer. The
// deltas falsify only what the end record says, not the bytes it describes.
struct BuiltArchive {
  std::string preamble;
  std::vector<BuiltEntry> entries;
  std::string comment;
  bool centralReversed = false;
  // Makes all offsets count from the first entry, as if the preamble had been put in front of a
  // finished archive.
  bool offsetsIgnorePreamble = false;
  int countDelta = 0;
  int centralSizeDelta = 0;
  int centralOffsetDelta = 0;
  std::string trailer;
};

// Keeps only the low 16 bits, so 65537 is written as 1.
inline void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

/// The archive's bytes.
inline std::string Build(const BuiltArchive& archive) {
  std::string out = archive.preamble;
  // Indexed like archive.entries, so that a reversed directory still gives each entry its own
  // offset.
  std::vector<std::uint32_t> offsets;
  for (const BuiltEntry& e : archive.entries) {
    // After a preamble of 10 bytes the first entry gets offset 10, or 0 when offsets ignore the
    // preamble.
    offsets.push_back(static_cast<std::uint32_t>(archive.offsetsIgnorePreamble ? out.size() - archive.preamble.size()
                                                                               : out.size()));
    const std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.descriptor ? 8 : 0));
    const auto size = static_cast<std::uint32_t>(e.data.size());
    Put32(out, 0x04034B50);
    Put16(out, 10);
    Put16(out, flags);
    Put16(out, 0);
    Put32(out, 0x5A6B1234);
    Put32(out, e.zeroSizesInLocal ? 0 : e.crc);
    // Compressed and uncompressed size, equal because the data is stored.
    Put32(out, e.zeroSizesInLocal ? 0 : size);
    Put32(out, e.zeroSizesInLocal ? 0 : size);
    Put16(out, static_cast<std::uint32_t>(e.name.size()));
    Put16(out, static_cast<std::uint32_t>(e.localExtra.size()));
    out += e.name + e.localExtra + e.data;
    // Holds the real CRC and sizes even when the local header says 0, so a reader can find them
    // here or in the central directory.
    if (e.descriptor) {
      Put32(out, 0x08074B50);
      Put32(out, e.crc);
      Put32(out, size);
      Put32(out, size);
    }
  }
  const std::size_t centralStart = out.size();
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < archive.entries.size(); ++i) order.push_back(i);
  if (archive.centralReversed) order.assign(order.rbegin(), order.rend());
  for (std::size_t i : order) {
    const BuiltEntry& e = archive.entries[i];
    const std::uint16_t flags = static_cast<std::uint16_t>((e.centralFlags == 0xFFFF ? e.flags : e.centralFlags) |
                                                           (e.descriptor ? 8 : 0));
    const std::string& name = e.centralName.empty() ? e.name : e.centralName;
    Put32(out, 0x02014B50);
    Put16(out, 0x0014);
    Put16(out, 10);
    Put16(out, flags);
    Put16(out, 0);
    // Must be the same value as in the local header, so that time and date do not differ between
    // the two.
    Put32(out, 0x5A6B1234);
    Put32(out, e.crc);
    Put32(out, static_cast<std::uint32_t>(e.data.size()));
    Put32(out, static_cast<std::uint32_t>(e.data.size()));
    Put16(out, static_cast<std::uint32_t>(name.size()));
    Put16(out, static_cast<std::uint32_t>(e.centralExtra.size()));
    Put16(out, static_cast<std::uint32_t>(e.comment.size()));
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 0x20);
    // The sum is made in 64 bits and cut to 32, so a delta that takes it below 0 wraps to a very
    // large offset.
    Put32(out, static_cast<std::uint32_t>(offsets[i] + e.centralOffsetDelta));
    out += name + e.centralExtra + e.comment;
  }
  // Taken before the end record is appended, which must not count as part of the directory.
  const std::size_t centralSize = out.size() - centralStart;
  // Goes into both count fields below. A result below 0 wraps: one entry with a delta of -2 is
  // written as 0xFFFF.
  const auto count = static_cast<std::uint32_t>(static_cast<int>(archive.entries.size()) + archive.countDelta);
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, count);
  Put16(out, count);
  Put32(out, static_cast<std::uint32_t>(static_cast<int>(centralSize) + archive.centralSizeDelta));
  // For a directory at byte 60 after a preamble of 10, this writes 60, or 50 when offsets ignore
  // the preamble.
  Put32(out, static_cast<std::uint32_t>(static_cast<int>(centralStart) + archive.centralOffsetDelta -
                                        (archive.offsetsIgnorePreamble ? static_cast<int>(archive.preamble.size()) : 0)));
  // The length covers the comment alone, so the trailer lies after the end that the archive
  // declares.
  Put16(out, static_cast<std::uint32_t>(archive.comment.size()));
  out += archive.comment + archive.trailer;
  return out;
}

}  // namespace vexa::zipfile::test
