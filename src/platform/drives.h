// Drives and volumes.
//
// A drive letter maps to a directory. The map is built once at startup from the
// settings file's [Drives] section ("C=/home/alice", "D=/media/alice/BACKUP;removable")
// and, for letters not listed there, from the mount table (/proc/self/mountinfo):
// C: is the home directory, then D:, E:, ... go in mount-table order to removable
// media, network file systems and other real disk mounts. A: and B: are never given
// automatically; pseudo file systems never get a letter.
//
// The map is process-wide configuration: InstallDriveMap() is called by startup (and
// by tests) before any path is translated; afterwards it is only read. Errors come back
// as Win32Error (see error.h); out-values are valid only on kErrorSuccess.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/profile.h"

namespace vexa::platform {

/// The GetDriveTypeA values.
enum class DriveType : std::uint32_t {
  Unknown = 0,
  NoRootDir = 1,
  Removable = 2,
  Fixed = 3,
  Remote = 4,
  CdRom = 5,
  RamDisk = 6,
};

struct DriveMapping {
  char letter = 0;          // 'A'..'Z'
  std::string directory;    // absolute POSIX directory, no trailing '/' (except "/")
  DriveType type = DriveType::Fixed;
  std::string label;        // file-system label where known, else the last component
};

/// One mount as read from a mountinfo file.
struct MountEntry {
  std::string mountPoint;
  std::string fileSystemType;
  std::string source;
};

class DriveMap {
 public:
  /// Builds the map: `configured` are the [Drives] lines ("C=/path;type"), the rest
  /// comes from the mountinfo file and the home directory. Bad lines are skipped and
  /// reported in `problems` (one text per line) so that startup can log them.
  [[nodiscard]] static DriveMap Build(const std::vector<std::pair<std::string, std::string>>& configured,
                                      const std::string& mountinfoPath, const std::string& homeDirectory,
                                      std::vector<std::string>* problems = nullptr);

  /// The mapping of a letter (either case), if any.
  [[nodiscard]] std::optional<DriveMapping> Find(char letter) const;
  /// All mappings in letter order.
  [[nodiscard]] const std::vector<DriveMapping>& Drives() const { return drives_; }

  void Add(DriveMapping mapping);  // replaces an existing mapping of the same letter

 private:
  std::vector<DriveMapping> drives_;  // sorted by letter
};

/// Makes `map` the process's drive map.
void InstallDriveMap(DriveMap map);
/// The process's drive map (empty until installed).
[[nodiscard]] std::shared_ptr<const DriveMap> CurrentDriveMap();

/// Parses a mountinfo file into its entries, in file order.
[[nodiscard]] Win32Error ReadMountTable(const std::string& mountinfoPath, std::vector<MountEntry>& mounts);

/// The mountinfo text of one file (lines as in /proc/self/mountinfo) into entries.
[[nodiscard]] std::vector<MountEntry> ParseMountTable(std::string_view text);

/// The process's mount table.
inline constexpr const char* kProcessMountTable = "/proc/self/mountinfo";

/// A mount table as a snapshot holds it.
using SharedMountTable = std::shared_ptr<const std::vector<MountEntry>>;

/// The mount table read once: while it lives, every listing, mount-point test and
/// volume query of the thread that made it uses this copy instead of reading the table
/// again. A run takes one per job; other threads are not affected. Without one, each
/// of those calls reads the table itself. A table that cannot be read counts as empty.
class MountTableSnapshot {
 public:
  explicit MountTableSnapshot(const std::string& mountinfoPath = kProcessMountTable);
  /// Makes `shared` (when there is one: another thread's, taken by ThreadSnapshot) this
  /// thread's table, for work done on behalf of the thread that read it.
  explicit MountTableSnapshot(SharedMountTable shared);
  /// The calling thread's table, none without a snapshot.
  [[nodiscard]] static SharedMountTable ThreadSnapshot();
  ~MountTableSnapshot();
  MountTableSnapshot(const MountTableSnapshot&) = delete;
  MountTableSnapshot& operator=(const MountTableSnapshot&) = delete;

 private:
  SharedMountTable mounts_;
  SharedMountTable previous_;  // the one it hides, if any
};

/// The user's home directory ($HOME, else the password database).
[[nodiscard]] std::string HomeDirectory();

/// The lines of the settings file's [Drives] section ("C" = "/home/alice"), in file order.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> ConfiguredDriveLines(const ProfileFile& settings);

/// The name of a drive type as [Drives] lines write it ("removable", "fixed", "remote",
/// "cdrom", "ramdisk"; "unknown" and "none" for the other two).
[[nodiscard]] std::string_view DriveTypeName(DriveType type);

/// GetLogicalDriveStringsA: "C:\", "D:\", ... in letter order.
[[nodiscard]] std::vector<std::string> GetLogicalDriveStrings();

/// GetDriveTypeA for a root such as "C:\" or "C:". An unmapped letter or a mapped
/// directory that does not exist gives NoRootDir.
[[nodiscard]] DriveType GetDriveType(std::string_view root);

struct VolumeInformation {
  std::string label;
  std::uint32_t serialNumber = 0;
  std::uint32_t maximumComponentLength = 0;  // statvfs f_namemax
  std::string fileSystemName;
};

/// GetVolumeInformationA for a root ("C:\" or a path on the volume).
/// Errors: kErrorNotReady (unmapped letter or missing directory), others from statvfs.
[[nodiscard]] Win32Error GetVolumeInformation(std::string_view root, VolumeInformation& info);

struct DiskSpace {
  std::uint32_t sectorsPerCluster = 1;
  std::uint32_t bytesPerSector = 0;  // statvfs f_frsize
  std::uint64_t freeClusters = 0;    // blocks available to the user
  std::uint64_t totalClusters = 0;
};

/// GetDiskFreeSpaceA for a root.
[[nodiscard]] Win32Error GetDiskFreeSpace(std::string_view root, DiskSpace& space);

/// True when the medium at `root` holds no entries other than file-system
/// housekeeping (lost+found, .Trash-*, System Volume Information).
/// Errors: kErrorNotReady when the root cannot be read.
[[nodiscard]] Win32Error IsMediumEmpty(std::string_view root, bool& empty);

/// The device number of the file system holding `path` (for "is a mount point").
[[nodiscard]] Win32Error GetDeviceOf(std::string_view path, std::uint64_t& device);

}  // namespace vexa::platform
