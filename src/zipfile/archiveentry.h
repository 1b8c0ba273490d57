// One entry of an archive's directory, and the name comparison the directory is sorted by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::zipfile {

/// Host fields: 0x0014 (DOS, version 2.0) and 0x0B14 (host 11) as older archives carry
/// them; new entries get 0x0314 (Unix, version 2.0): the file's mode (type and permission
/// bits) in the high 16 bits of the external attributes, the DOS attribute byte in the low 8.
inline constexpr std::uint16_t kVersionMadeByDos = 0x0014;
inline constexpr std::uint16_t kVersionMadeByOther = 0x0B14;
inline constexpr std::uint16_t kVersionMadeByUnix = 0x0314;

/// The type bits of a mode, as the high 16 bits of a Unix entry's external attributes hold it.
inline constexpr std::uint32_t kModeTypeMask = 0170000;
inline constexpr std::uint32_t kModeSymbolicLink = 0120000;
inline constexpr std::uint32_t kModeDirectory = 0040000;
inline constexpr std::uint32_t kModeRegular = 0100000;

/// General-purpose flag bits the writer and reader look at.
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;  // sizes and CRC follow the data
inline constexpr std::uint16_t kFlagUtf8Name = 0x0800;        // the name is UTF-8

/// Compression methods.
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

/// One entry of the archive directory: the header fields, both names, the extra fields,
/// the comment and the planning marks. The lengths the headers carry are those of the
/// strings (nameLength() and friends), so they can never disagree with them.
struct ArchiveEntry {
  std::uint16_t versionMadeBy = 0;   // host system in the high byte, version x10 in the low byte
  std::uint16_t versionNeeded = 0;   // 10 for method 0, 20 for method 8
  std::uint16_t flags = 0;           // flag word of the central header
  std::uint16_t method = 0;          // 0 stored, 8 deflated
  std::uint32_t dosDateTime = 0;     // DOS date in the high 16 bits, time in the low 16 bits
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;    // true sizes; the headers carry them in a ZIP64
  std::uint64_t uncompressedSize = 0;  // extra field where 32 bits cannot hold them
  std::uint16_t diskNumber = 0;
  std::uint16_t internalAttributes = 0;  // 0 binary, 1 text; 0xFFFF while being packed
  std::uint16_t localFlags = 0;          // flag word of the local header
  std::uint32_t externalAttributes = 0;  // the file's attribute word
  std::uint64_t localHeaderOffset = 0;   // from the start of the archive file, preamble included
  bool zip64Sizes = false;  // both headers carry the sizes in the ZIP64 extra field

  std::string externalName;  // the file's name on disk
  std::string internalName;  // the name stored in the archive, "/" separated
  std::string localExtra;    // extra field of the local header
  std::string centralExtra;  // extra field of the central header
  std::string comment;       // entry comment

  bool marked = false;         // to be packed again (or deleted)
  bool removeFile = false;     // the file is to be deleted from disk after the run
  bool dosCompatible = false;  // DOS form of the host fields
  bool gone = false;           // the file no longer exists: neither copied nor listed

  [[nodiscard]] std::uint32_t nameLength() const { return static_cast<std::uint32_t>(internalName.size()); }
  [[nodiscard]] std::uint32_t localExtraLength() const { return static_cast<std::uint32_t>(localExtra.size()); }
  [[nodiscard]] std::uint32_t centralExtraLength() const {
    return static_cast<std::uint32_t>(centralExtra.size());
  }
  [[nodiscard]] std::uint32_t commentLength() const { return static_cast<std::uint32_t>(comment.size()); }
  /// The entry is a directory when its internal name ends with "/".
  [[nodiscard]] bool IsDirectory() const { return !internalName.empty() && internalName.back() == '/'; }
  /// The mode a Unix entry records (0 for entries of other hosts).
  [[nodiscard]] std::uint32_t UnixMode() const {
    return (versionMadeBy >> 8) == 3 ? externalAttributes >> 16 : 0;
  }
  /// A link entry: its data is the link's target.
  [[nodiscard]] bool IsSymbolicLink() const { return (UnixMode() & kModeTypeMask) == kModeSymbolicLink; }
};

/// Compares two names letter by letter with a-z folded to A-Z and other bytes by value;
/// when one is a prefix of the other the shorter comes first. Negative, 0 or positive.
[[nodiscard]] int CompareNamesNoCase(std::string_view a, std::string_view b);

/// True when `name` is valid UTF-8 and holds a byte above 0x7F: such names carry the
/// UTF-8 flag (kFlagUtf8Name) in both headers. Other names are stored as they are.
[[nodiscard]] bool NeedsUtf8Flag(std::string_view name);

}  // namespace vexa::zipfile
