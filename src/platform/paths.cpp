/*
 * Translates between Windows-style paths and POSIX ones by way of the current drive map, and takes
 * paths apart or joins them as plain text. ToPosixPath replaces a drive letter with the directory
 * mapped to it; ToWindowsPath goes the other way and picks the drive whose directory lies deepest
 * above the path. The helpers in `detail` expect "/" as the only separator, so a Windows path has
 * to pass through ToPosixPath first.
 */
#include "platform/paths.h"

#include "platform/drives.h"
#include "platform/posixsupport.h"
#include "platform/text.h"

namespace vexa::platform {
namespace {

// Appends `rest` with both separators written as "/" and runs of them collapsed.
void AppendComponents(std::string& out, std::string_view rest) {
  for (char c : rest) {
    if (!IsSeparator(c)) {
      out.push_back(c);
    } else if (out.empty() || out.back() != '/') {
      out.push_back('/');
    }
  }
}

bool HasDriveLetter(std::string_view path) {
  return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':';
}

}  // namespace

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || !IsSeparator(path.back())) path += '\\';
  path += name;
  return path;
}

// An empty side adds no separator, unlike JoinPath, where an empty directory gives "\name".
std::string JoinPosixPath(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  if (name.empty()) return std::string(directory);
  std::string path(directory);
  if (path.back() != '/') path += '/';
  return path + std::string(name);
}

// `posixPath` is written only on success; after kErrorNotReady it still holds what the caller put
// there.
Win32Error ToPosixPath(std::string_view path, std::string& posixPath) {
  std::string out;
  if (HasDriveLetter(path)) {
    auto map = CurrentDriveMap();
    auto drive = map ? map->Find(path[0]) : std::nullopt;
    if (!drive) return kErrorNotReady;
    // An unmounted medium leaves its empty mount directory behind; writing there would
    // put the backup on the system disk.
    if ((drive->type == DriveType::Removable || drive->type == DriveType::CdRom) &&
        !detail::IsMediumMounted(drive->directory)) {
      return kErrorNotReady;
    }
    // With D: at "/mnt/d", "D:\a\\b\" becomes "/mnt/d/a/b": the slash added here absorbs the
    // leading separator, and the loop below drops the trailing one. "D:a" also starts at the
    // drive's directory, as no current directory per drive is kept.
    out = drive->directory;
    if (out.empty() || out.back() != '/') out.push_back('/');
    AppendComponents(out, path.substr(2));
  } else {
    AppendComponents(out, path);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  posixPath = std::move(out);
  return kErrorSuccess;
}

std::string ToWindowsPath(std::string_view posixPath) {
  auto map = CurrentDriveMap();
  if (!map || posixPath.empty() || posixPath[0] != '/') return std::string(posixPath);
  const DriveMapping* best = nullptr;
  for (const auto& drive : map->Drives()) {
    // Drive directories may nest: with drives at "/" and "/mnt/d", "/mnt/d/a" belongs to the
    // second, whose directory is longer.
    if (detail::IsAtOrBelow(posixPath, drive.directory) &&
        (!best || drive.directory.size() > best->directory.size())) {
      best = &drive;
    }
  }
  if (!best) return std::string(posixPath);
  std::string_view rest = posixPath.substr(best->directory == "/" ? 1 : best->directory.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string out{best->letter, ':', '\\'};
  for (char c : rest) out.push_back(c == '/' ? '\\' : c);
  return out;
}

bool HasUnrepresentableName(std::string_view name) { return name.find('\\') != std::string_view::npos; }

namespace detail {

std::string ParentOf(std::string_view posixPath) {
  auto slash = posixPath.find_last_of('/');
  // A bare name lies in the current directory.
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(posixPath.substr(0, slash));
}

std::string_view LastComponent(std::string_view posixPath) {
  auto slash = posixPath.find_last_of('/');
  return slash == std::string_view::npos ? posixPath : posixPath.substr(slash + 1);
}

bool IsAtOrBelow(std::string_view path, std::string_view directory) {
  if (directory == "/") return !path.empty() && path[0] == '/';
  // The byte after the prefix must be a slash, or "/mnt/data" would count as below "/mnt/d".
  return path.starts_with(directory) && (path.size() == directory.size() || path[directory.size()] == '/');
}

bool IsDriveDirectory(std::string_view posixPath) {
  auto map = CurrentDriveMap();
  if (!map) return false;
  for (const auto& drive : map->Drives()) {
    if (drive.directory == posixPath) return true;
  }
  return false;
}

}  // namespace detail
}  // namespace vexa::platform
