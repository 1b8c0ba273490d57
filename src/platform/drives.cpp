/*
 * Turns mountinfo text and [Drives] lines into a sorted letter-to-directory map, and classifies
 * mounts by file-system type, source and place in the tree. ParseMountTable feeds DriveMap::Build,
 * which adds configured letters first, then C for the home directory, then default letters for
 * eligible mounts, so the earlier steps win. InstallDriveMap publishes the result behind a mutex,
 * and CurrentDriveMap hands out shared ownership of it. Separately, MountTableSnapshot stacks
 * mount tables per thread, and CurrentMountTable consults the top one before it reads the
 * process's table. Build reads the path it is given and ignores snapshots.
 */
#include "platform/drives.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/drivesupport.h"
#include "platform/files.h"
#include "platform/posixsupport.h"
#include "platform/text.h"

namespace vexa::platform {
namespace {

// File systems that only expose kernel state; never a drive.
constexpr std::string_view kPseudoFileSystems[] = {
    "proc",     "sysfs",      "cgroup",     "cgroup2",   "devpts",      "devtmpfs",  "mqueue",
    "debugfs",  "tracefs",    "securityfs", "pstore",    "bpf",         "configfs",  "fusectl",
    "hugetlbfs", "autofs",    "binfmt_misc", "efivarfs", "overlay",     "squashfs",  "nsfs",
    "rpc_pipefs", "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs"};

constexpr std::string_view kNetworkFileSystems[] = {
    "nfs",        "nfs4",      "cifs",         "smb3",  "smbfs",    "sshfs",     "fuse.sshfs",
    "fuse.rclone", "davfs",    "fuse.davfs2",  "9p",    "afs",      "ceph",      "glusterfs"};

// Places where system parts of the tree are mounted; their mounts are not drives.
constexpr std::string_view kSystemDirectories[] = {
    "/boot", "/efi", "/usr", "/var", "/home", "/opt", "/srv", "/tmp", "/root",
    "/etc",  "/nix", "/snap", "/proc", "/sys", "/dev", "/run", "/lib", "/bin"};

template <std::size_t N>
bool Contains(const std::string_view (&list)[N], std::string_view value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

bool IsUnderMediaDirectory(std::string_view path) {
  return detail::IsAtOrBelow(path, "/media") || detail::IsAtOrBelow(path, "/run/media");
}

bool IsRamFileSystem(std::string_view type) { return type == "tmpfs" || type == "ramfs"; }

struct DriveTypeText {
  std::string_view name;
  DriveType type;
};
// Read in both directions: DriveTypeName finds the text of a type, ParseDriveType the type of a
// text. The last two names are for output only.
constexpr DriveTypeText kDriveTypeNames[] = {
    {"removable", DriveType::Removable}, {"fixed", DriveType::Fixed},     {"remote", DriveType::Remote},
    {"cdrom", DriveType::CdRom},         {"ramdisk", DriveType::RamDisk}, {"unknown", DriveType::Unknown},
    {"none", DriveType::NoRootDir},
};

// Case and surrounding blanks do not matter, so " Removable" parses. Empty text, "unknown" and
// "none" give nullopt like any unlisted word, which makes Build reject the line.
std::optional<DriveType> ParseDriveType(std::string_view name) {
  const std::string lower = ToLowerAscii(Trim(name));
  for (const auto& known : kDriveTypeNames) {
    if (known.name == lower && known.type != DriveType::Unknown && known.type != DriveType::NoRootDir) return known.type;
  }
  return std::nullopt;
}

// Mapped directories are compared with mount points as plain strings, so "/media/usb/" must become
// "/media/usb" to match. The size test keeps "/" itself from becoming empty.
std::string WithoutTrailingSlash(std::string_view directory) {
  std::string out(directory);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// "\040" and friends in mountinfo fields.
std::string UnescapeOctal(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A sequence needs a backslash and three octal digits; anything else is copied as it stands.
    // "\040" gives 0*64 + 4*8 + 0 = 32, a space. Decoded characters are not scanned again, so
    // "\134040" ends as the four characters "\040".
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + i + 1, field.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Runs of spaces yield no empty fields. The views point into the caller's text, which must outlive
// them.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    auto end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// Guards only the pointer. The map behind it is const, so readers use it without the lock.
std::mutex gMapMutex;
std::shared_ptr<const DriveMap> gMap;  // process-wide configuration, set at startup

}  // namespace

namespace detail {

// The result points into `mounts` and is valid only while that vector is unchanged; null when no
// mount point covers the directory.
const MountEntry* MountHolding(const std::vector<MountEntry>& mounts, std::string_view directory) {
  const MountEntry* best = nullptr;
  for (const auto& mount : mounts) {
    // A later mount on the same point hides the earlier one.
    if (IsAtOrBelow(directory, mount.mountPoint) &&
        (!best || mount.mountPoint.size() >= best->mountPoint.size())) {
      best = &mount;
    }
  }
  return best;
}

bool IsNetworkFileSystem(std::string_view type) {
  return Contains(kNetworkFileSystems, type) || (type.starts_with("fuse.") && type.find("sshfs") != type.npos);
}

// The order decides: an NFS mount below /media is Remote, not Removable, and an iso9660 file
// system on a removable device is CdRom.
DriveType DriveTypeOfMount(const MountEntry& mount, bool removableDevice) {
  if (IsNetworkFileSystem(mount.fileSystemType)) return DriveType::Remote;
  if (mount.fileSystemType == "iso9660" || mount.fileSystemType == "udf") return DriveType::CdRom;
  if (IsRamFileSystem(mount.fileSystemType)) return DriveType::RamDisk;
  if (removableDevice || IsUnderMediaDirectory(mount.mountPoint)) return DriveType::Removable;
  return DriveType::Fixed;
}

DriveType DriveTypeOfDirectory(const std::vector<MountEntry>& mounts, std::string_view directory) {
  const MountEntry* mount = MountHolding(mounts, directory);
  if (!mount) return IsUnderMediaDirectory(directory) ? DriveType::Removable : DriveType::Fixed;
  // With nothing mounted at /media/alice/BACKUP, the mount found is the one of a parent such as
  // "/", which would usually make the directory Fixed.
  DriveType type = DriveTypeOfMount(*mount, IsRemovableDevice(mount->source));
  // A media directory whose medium is not mounted yet is still a removable drive.
  if (type == DriveType::Fixed && IsUnderMediaDirectory(directory)) return DriveType::Removable;
  return type;
}

bool GetsDefaultLetter(const MountEntry& mount, bool removableDevice) {
  const std::string_view type = mount.fileSystemType;
  const std::string_view point = mount.mountPoint;
  // Comes before the /media and /mnt test, so a pseudo file system gets no letter even when
  // mounted there.
  if (Contains(kPseudoFileSystems, type)) return false;
  // A RAM disk counts only where the user mounts drives.
  if (IsUnderMediaDirectory(point) || IsAtOrBelow(point, "/mnt")) return true;
  if (IsRamFileSystem(type)) return false;
  // The root and the system directories are ruled out only after the media test.
  // /run/media/alice/USB therefore keeps its letter although /run is a system directory.
  if (point == "/") return false;
  for (auto system : kSystemDirectories) {
    if (IsAtOrBelow(point, system)) return false;
  }
  // Elsewhere in the tree the mount needs a sign of real storage: ext4 from /dev/sdb1 on /data
  // qualifies, while a local mount whose source is not below /dev/ does not.
  return removableDevice || IsNetworkFileSystem(type) || mount.source.starts_with("/dev/");
}

std::string LabelOf(std::string_view directory, const MountEntry* mount) {
  // The label belongs to the whole file system, so a directory inside a mount, such as /home/alice
  // on the root disk, is named by its last component instead.
  if (mount && mount->mountPoint == directory) {
    std::string label = FileSystemLabel(mount->source);
    if (!label.empty()) return label;
  }
  return std::string(LastComponent(directory));
}

}  // namespace detail

std::string_view DriveTypeName(DriveType type) {
  for (const auto& known : kDriveTypeNames) {
    if (known.type == type) return known.name;
  }
  return "unknown";
}

// Repeated keys are kept, so that Build can report the later ones. Without a [Drives] section the
// list is empty.
std::vector<std::pair<std::string, std::string>> ConfiguredDriveLines(const ProfileFile& settings) {
  std::vector<std::pair<std::string, std::string>> lines;
  if (const auto* section = settings.FindSection("Drives")) {
    for (const auto& entry : section->entries) {
      if (!entry.verbatim) lines.emplace_back(entry.key, entry.value);
    }
  }
  return lines;
}

std::vector<MountEntry> ParseMountTable(std::string_view text) {
  std::vector<MountEntry> mounts;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Fields are split before they are unescaped; otherwise an escaped space in a mount point
    // would cut it in two.
    const auto fields = SplitFields(text.substr(start, end - start));
    start = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    // The number of optional fields varies, so type and source are found from the dash. In "25 1
    // 8:2 / /data rw - ext4 /dev/sda2 rw" the dash is field 6, the mount point field 4, and the
    // next two are type and source. Lines that do not fit are skipped silently.
    if (fields.size() < 5 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3) continue;
    mounts.push_back({UnescapeOctal(fields[4]), UnescapeOctal(dash[1]), UnescapeOctal(dash[2])});
  }
  return mounts;
}

Win32Error ReadMountTable(const std::string& mountinfoPath, std::vector<MountEntry>& mounts) {
  std::string text;
  // On failure `mounts` is left untouched, so callers that pass an empty vector go on with an
  // empty table.
  if (auto error = ReadWholeFile(mountinfoPath, text); error.Failed()) return error;
  mounts = ParseMountTable(text);
  return kErrorSuccess;
}

std::optional<DriveMapping> DriveMap::Find(char letter) const {
  const char upper = ToUpperAscii(letter);
  for (const auto& drive : drives_) {
    if (drive.letter == upper) return drive;
  }
  return std::nullopt;
}

// Inserts at the lower bound of the upper-case letter, which keeps `drives_` sorted without a
// separate sort. Since a later mapping replaces an earlier one, Build checks Find first wherever
// the earlier one must win.
void DriveMap::Add(DriveMapping mapping) {
  mapping.letter = ToUpperAscii(mapping.letter);
  auto at = std::lower_bound(drives_.begin(), drives_.end(), mapping.letter,
                             [](const DriveMapping& d, char letter) { return d.letter < letter; });
  if (at != drives_.end() && at->letter == mapping.letter) {
    *at = std::move(mapping);
  } else {
    drives_.insert(at, std::move(mapping));
  }
}

DriveMap DriveMap::Build(const std::vector<std::pair<std::string, std::string>>& configured,
                         const std::string& mountinfoPath, const std::string& homeDirectory,
                         std::vector<std::string>* problems) {
  auto report = [problems](std::string text) {
    if (problems) problems->push_back(std::move(text));
  };
  std::vector<MountEntry> mounts;
  // Not fatal: configured lines and the home directory still get letters, with types judged from
  // the path alone unless the line gives one.
  if (ReadMountTable(mountinfoPath, mounts).Failed()) report("cannot read the mount table " + mountinfoPath);

  auto mappingOf = [&mounts](char letter, std::string directory, std::optional<DriveType> type) {
    const MountEntry* mount = detail::MountHolding(mounts, directory);
    DriveMapping mapping{letter, directory, type.value_or(detail::DriveTypeOfDirectory(mounts, directory)),
                         detail::LabelOf(directory, mount)};
    return mapping;
  };

  DriveMap map;
  for (const auto& [key, value] : configured) {
    const std::string line = key + "=" + value;
    std::string_view letterText = Trim(key);
    // Accepts "D:" as well as "D".
    if (letterText.size() == 2 && letterText[1] == ':') letterText.remove_suffix(1);
    if (letterText.size() != 1 || !IsAsciiLetter(letterText[0])) {
      report("drive line \"" + line + "\": the key must be one drive letter");
      continue;
    }
    std::string_view rest = Trim(value);
    std::optional<DriveType> type;
    // The first semicolon ends the path, so a directory name cannot contain one: "/a;b;fixed" is
    // rejected because "b;fixed" is no type.
    if (auto semicolon = rest.find(';'); semicolon != std::string_view::npos) {
      type = ParseDriveType(rest.substr(semicolon + 1));
      if (!type) {
        report("drive line \"" + line + "\": unknown drive type");
        continue;
      }
      rest = Trim(rest.substr(0, semicolon));
    }
    if (rest.empty() || rest[0] != '/') {
      report("drive line \"" + line + "\": the directory must be an absolute path");
      continue;
    }
    if (map.Find(letterText[0])) {  // as with any duplicate key, the first line counts
      report("drive line \"" + line + "\": the drive is mapped by an earlier line; this one is ignored");
      continue;
    }
    map.Add(mappingOf(letterText[0], WithoutTrailingSlash(rest), type));
  }

  // A configured C wins over the home directory, and a home path that is not absolute leaves C
  // unmapped.
  if (!map.Find('C') && !homeDirectory.empty() && homeDirectory[0] == '/') {
    map.Add(mappingOf('C', WithoutTrailingSlash(homeDirectory), std::nullopt));
  }

  // Starting at D is what keeps A, B and C out of the automatic letters, even when C is still
  // free.
  char next = 'D';
  for (const auto& mount : mounts) {
    const bool removable = detail::IsRemovableDevice(mount.source);
    if (!detail::GetsDefaultLetter(mount, removable)) continue;
    const auto& drives = map.Drives();
    // A directory mapped already, by a [Drives] line, as the home directory or by an earlier mount
    // entry, gets no second letter.
    if (std::any_of(drives.begin(), drives.end(), [&](const DriveMapping& d) { return d.directory == mount.mountPoint; }))
      continue;
    while (next <= 'Z' && map.Find(next)) ++next;
    // `next` is not advanced after an Add; the search above steps over the letter just used. With
    // D configured, the first mount gets E and the second F. Once Z is taken, the remaining mounts
    // go without a letter.
    if (next > 'Z') break;
    map.Add({next, mount.mountPoint, detail::DriveTypeOfMount(mount, removable), detail::LabelOf(mount.mountPoint, &mount)});
  }
  return map;
}

// A reader that already holds the former map keeps it alive through its own pointer; only later
// CurrentDriveMap calls see the new one.
void InstallDriveMap(DriveMap map) {
  auto installed = std::make_shared<const DriveMap>(std::move(map));
  std::lock_guard lock(gMapMutex);
  gMap = std::move(installed);
}

namespace {
thread_local std::shared_ptr<const std::vector<MountEntry>> tMountSnapshot;
}  // namespace

// Here `mounts_` is never null, even for an unreadable file. The thread then sees an empty table
// and does not try to read it again.
MountTableSnapshot::MountTableSnapshot(const std::string& mountinfoPath) {
  auto mounts = std::make_shared<std::vector<MountEntry>>();
  (void)ReadMountTable(mountinfoPath, *mounts);  // unreadable: empty, as each call would find it
  mounts_ = std::move(mounts);
  previous_ = std::exchange(tMountSnapshot, mounts_);
}

// A null `shared` changes nothing: the thread's present snapshot, if any, stays in force, and the
// destructor tests the same condition.
MountTableSnapshot::MountTableSnapshot(SharedMountTable shared) : mounts_(std::move(shared)) {
  if (mounts_) previous_ = std::exchange(tMountSnapshot, mounts_);
}

SharedMountTable MountTableSnapshot::ThreadSnapshot() { return tMountSnapshot; }

// Restores the table this one hid. Snapshots must therefore be destroyed on the thread that made
// them and in reverse order of creation.
MountTableSnapshot::~MountTableSnapshot() {
  if (mounts_) tMountSnapshot = std::move(previous_);
}

// Never returns null; a failed read yields an empty table.
std::shared_ptr<const std::vector<MountEntry>> detail::CurrentMountTable() {
  if (tMountSnapshot) return tMountSnapshot;
  auto mounts = std::make_shared<std::vector<MountEntry>>();
  (void)ReadMountTable(kProcessMountTable, *mounts);
  return mounts;
}

// Null until InstallDriveMap has run, so callers must test the pointer, as GetLogicalDriveStrings
// does.
std::shared_ptr<const DriveMap> CurrentDriveMap() {
  std::lock_guard lock(gMapMutex);
  return gMap;
}

std::vector<std::string> GetLogicalDriveStrings() {
  std::vector<std::string> roots;
  if (auto map = CurrentDriveMap()) {
    for (const auto& drive : map->Drives()) roots.push_back(std::string{drive.letter, ':', '\\'});
  }
  return roots;
}

}  // namespace vexa::platform
