// What the user's consent to the agent turns on besides its timers: a run when a
// removable destination drive is mounted (a systemd user unit bound to the mount, or,
// without systemd, a watcher of the disk service started at login) and the overdue check
// at every login (autostart entries of the desktop session).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa::scheduler {

/// The template of the units that run the program when a medium is mounted; its
/// instances are named after the mount point as systemd names the mount's unit.
inline constexpr std::string_view kMountTemplate = "vexaback-on-mount@.service";
/// The seconds a mounted medium is given to settle before the run starts.
inline constexpr int kMountDelaySeconds = 30;

/// A path as systemd names its unit ("/media/alice/BACKUP" -> "media-alice-BACKUP").
[[nodiscard]] std::string EscapedUnitPath(std::string_view path);
/// The instance of kMountTemplate for `mountPoint`.
[[nodiscard]] std::string MountUnitInstance(std::string_view mountPoint);
/// The template's text: after the delay, `programPath --on-mount <mount point>`.
[[nodiscard]] std::string MountServiceTemplate(std::string_view programPath);
/// The autostart entry that runs `programPath --check-overdue` at login; empty when the
/// path holds a control character, which an entry cannot say.
[[nodiscard]] std::string AutostartEntry(std::string_view programPath);

struct DesktopUnits {
  std::string programPath;
  std::string unitDirectory;             // ${XDG_CONFIG_HOME:-~/.config}/systemd/user
  std::string autostartFile;             // ${XDG_CONFIG_HOME:-~/.config}/autostart/vexaback-check-overdue.desktop
  std::vector<std::string> mountPoints;  // the mount points of the jobs' removable destinations
  std::string watcherPath;               // the helper that watches mounts where systemd is missing
  std::string watcherFile;               // ${XDG_CONFIG_HOME:-~/.config}/autostart/vexaback-mount-watcher.desktop
};

/// The autostart entry that starts `units.watcherPath --watch-mounts <entry> <delay>
/// <program> <mount point>...` at login; empty when a path holds a control character.
[[nodiscard]] std::string MountWatcherEntry(const DesktopUnits& units);

/// On: writes the login check's autostart entry and, for the mount points, where a
/// systemd user instance answers the template with one enabled instance per mount point,
/// else the mount watcher's autostart entry. Off: removes all of it, whatever mount
/// points it was made for. Returns what failed, one line each; empty when nothing did.
[[nodiscard]] std::string SwitchDesktopUnits(const DesktopUnits& units, bool on);

}  // namespace vexa::scheduler
