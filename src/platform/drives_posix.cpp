// Drives and volumes: POSIX only.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/drives.h"
#include "platform/drivesupport.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/posixsupport.h"
#include "platform/text.h"

namespace vexa::platform {
namespace {

// unique_ptr skips its deleter for a null pointer, so a failed opendir never reaches closedir.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Only the first character counts, because a sysfs flag file holds its digit followed by a
// newline. An unreadable or empty file reads as "not set".
bool ReadsOne(const std::string& path) {
  std::string text;
  return !ReadWholeFile(path, text).Failed() && !text.empty() && text[0] == '1';
}

// "\x20" escapes of udev link names.
std::string UnescapeHex(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The bound i + 3 < size admits an escape that ends the name: "\x20" alone has size 4, and 0 +
    // 3 < 4. Both digits are checked here, so stoi cannot throw. An incomplete escape is copied as
    // it stands.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && IsAsciiHexDigit(name[i + 2]) &&
        IsAsciiHexDigit(name[i + 3])) {
      out.push_back(static_cast<char>(std::stoi(std::string(name.substr(i + 2, 2)), nullptr, 16)));
      // With the loop's own ++i this skips four characters: "MY\x20DISK" becomes "MY DISK".
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

bool IsHousekeeping(std::string_view name) {
  return name == "lost+found" || name.starts_with(".Trash-") || name == "System Volume Information";
}

// The directory of a volume root. A removable drive whose medium is not mounted is not
// ready (ToPosixPath says so).
Win32Error ResolveVolumeRoot(std::string_view root, std::string& directory) {
  // Each failure here becomes kErrorNotReady, whatever its cause, so callers cannot tell a bad
  // path from an absent medium.
  if (ToPosixPath(root, directory).Failed()) return kErrorNotReady;
  struct stat status;
  if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return kErrorNotReady;
  return kErrorSuccess;
}

}  // namespace

namespace detail {

bool IsRemovableDevice(const std::string& source) {
  // Sources such as "tmpfs" or "server:/share" have no block device to ask about.
  if (!source.starts_with("/dev/")) return false;
  const std::string device = RealPath(source);
  if (device.empty()) return false;
  // The path is resolved first because sysfs lists kernel names, while `source` may be a link
  // under /dev. The sysfs entry is itself a link into the device tree, so the kernel takes ".."
  // from its target: for sdb1 that is the directory of sdb. Folding ".." as text would give
  // /sys/class/block instead.
  const std::string block = "/sys/class/block/" + std::string(LastComponent(device));
  // A partition has no flag of its own; its disk's directory is the parent.
  return ReadsOne(block + "/removable") || ReadsOne(block + "/../removable");
}

std::string FileSystemLabel(const std::string& source) {
  if (!source.starts_with("/dev/")) return "";
  const std::string device = RealPath(source);
  const std::string labels = "/dev/disk/by-label";
  DirHandle dir(opendir(labels.c_str()));
  // An empty `device` must stop here: a dangling label link also resolves to "", and the
  // comparison below would take it for a match.
  if (device.empty() || !dir) return "";
  while (const dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    // Each link in by-label is named after a label and points at its device, so the search
    // compares resolved targets and decodes the name of the first that matches.
    if (RealPath(labels + "/" + entry->d_name) == device) return UnescapeHex(entry->d_name);
  }
  return "";
}

std::string RealPath(const std::string& path) {
  // The kernel's link of a descriptor names the file by its resolved path already.
  if (const auto [fd, end] = DescriptorOf(path);
      fd >= 0 && (end == path.size() || std::string_view(path).substr(end) == "/.")) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path.substr(0, end).c_str(), target, sizeof target);
    const std::string_view resolved(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
    // incomplete and is refused. A failed call leaves `resolved` empty, and pipes or sockets give
    // text without a leading '/'. These cases and deleted files fall through to realpath.
    if (resolved.starts_with('/') && static_cast<std::size_t>(length) < sizeof target &&
        !resolved.ends_with(" (deleted)"))
      return std::string(resolved);
  }
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::vector<std::string> CurrentMountPoints() {
  std::vector<std::string> points;
  // The local pointer keeps the table alive during the loop; iterating over the dereferenced
  // temporary directly could leave the range dangling.
  const auto mounts = CurrentMountTable();
  for (const auto& mount : *mounts) points.push_back(mount.mountPoint);
  return points;
}

// The comparison is exact, so `realPath` must be resolved already: a link or a trailing '/' would
// miss its entry.
bool IsListedMountPoint(const std::vector<MountEntry>& mounts, std::string_view realPath) {
  return std::any_of(mounts.begin(), mounts.end(), [&](const MountEntry& mount) { return mount.mountPoint == realPath; });
}

// `status` must come from stat on `directory`, following links, because "/.." is also taken from a
// link's target. `real` spares a second resolution when the caller already has the path. If the
// parent cannot be read, the mount table decides.
bool IsMountPoint(const std::string& directory, const struct stat& status, const std::string* real) {
  // The root is its own parent, so comparing devices could never recognize it.
  if (directory == "/") return true;
  struct stat parent;
  if (lstat((directory + "/..").c_str(), &parent) == 0 && parent.st_dev != status.st_dev) return true;
  // A bind mount of the same file system keeps the device number; the table knows it.
  return IsListedMountPoint(*CurrentMountTable(), real ? *real : RealPath(directory));
}

// A directory left behind without its medium still exists but shares its parent's device, so
// existence alone is not enough.
bool IsMediumMounted(const std::string& directory) {
  struct stat status;
  return stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && IsMountPoint(directory, status);
}

}  // namespace detail

std::string HomeDirectory() {
  // A relative or empty HOME is ignored, since drive directories must be absolute.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r returns 0 even when the user has no entry, so `found` is tested too. An entry too
  // large for the buffer is an error and ends in "". pw_dir points into `buffer` and is copied
  // into the returned string.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return "";
}

DriveType GetDriveType(std::string_view root) {
  struct stat status;
  // Only the first two characters matter in this form: "C:\dir" is answered for C: as a whole, and
  // the rest is not looked at.
  if (root.size() >= 2 && root[1] == ':') {
    // A removable drive stays removable without its medium.
    auto map = CurrentDriveMap();
    auto drive = map ? map->Find(root[0]) : std::nullopt;
    if (!drive || stat(drive->directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return DriveType::NoRootDir;
    return drive->type;
  }
  std::string directory;
  if (ToPosixPath(root, directory).Failed()) return DriveType::NoRootDir;
  if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return DriveType::NoRootDir;
  // Without a table every directory is fixed.
  return detail::DriveTypeOfDirectory(*detail::CurrentMountTable(), directory);
}

Win32Error GetVolumeInformation(std::string_view root, VolumeInformation& info) {
  std::string directory;
  if (auto error = ResolveVolumeRoot(root, directory); error.Failed()) return error;
  struct statvfs volume;
  if (statvfs(directory.c_str(), &volume) != 0) return LastSystemError();
  const auto mounts = detail::CurrentMountTable();  // without a table: no label, no type name
  // `mount` points into the table that `mounts` holds, so `mounts` must outlive its last use
  // below.
  const MountEntry* mount = detail::MountHolding(*mounts, directory);
  info.label = detail::LabelOf(directory, mount);
  // Only the low 32 bits are kept: 0x1122334455667788 gives 0x55667788.
  info.serialNumber = static_cast<std::uint32_t>(volume.f_fsid);
  info.maximumComponentLength = static_cast<std::uint32_t>(volume.f_namemax);
  info.fileSystemName = mount ? mount->fileSystemType : "";
  return kErrorSuccess;
}

Win32Error GetDiskFreeSpace(std::string_view root, DiskSpace& space) {
  std::string directory;
  if (auto error = ResolveVolumeRoot(root, directory); error.Failed()) return error;
  struct statvfs volume;
  if (statvfs(directory.c_str(), &volume) != 0) return LastSystemError();
  // One sector per cluster makes a cluster equal to one f_frsize block, the unit statvfs counts
  // in. With 4096-byte blocks, 1000 free clusters are 4,096,000 bytes.
  space.sectorsPerCluster = 1;
  space.bytesPerSector = static_cast<std::uint32_t>(volume.f_frsize);
  // f_bavail leaves out blocks reserved for privileged users, so this can be 0 while f_bfree is
  // not.
  space.freeClusters = volume.f_bavail;
  space.totalClusters = volume.f_blocks;
  return kErrorSuccess;
}

Win32Error IsMediumEmpty(std::string_view root, bool& empty) {
  std::string directory;
  if (auto error = ResolveVolumeRoot(root, directory); error.Failed()) return error;
  DirHandle dir(opendir(directory.c_str()));
  if (!dir) return kErrorNotReady;
  bool sawEntry = false;
  // readdir returns null both at the end and on failure; only errno tells them apart, so an old
  // value must not survive into the check after the loop.
  ClearSystemError();
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || IsHousekeeping(name)) continue;
    sawEntry = true;
    break;
  }
  // One entry already proves the medium is not empty, so errno matters only when none was seen.
  // `empty` stays untouched on failure.
  if (!sawEntry && LastSystemError().Failed()) return kErrorNotReady;
  empty = !sawEntry;
  return kErrorSuccess;
}

Win32Error GetDeviceOf(std::string_view path, std::uint64_t& device) {
  std::string posixPath;
  if (auto error = detail::ResolvePath(path, posixPath); error.Failed()) return error;
  struct stat status;
  // lstat does not follow a final link, so a link reports the device it is stored on, not its
  // target's.
  if (lstat(posixPath.c_str(), &status) != 0) return detail::LastErrorFor(posixPath);
  device = status.st_dev;
  return kErrorSuccess;
}

}  // namespace vexa::platform
