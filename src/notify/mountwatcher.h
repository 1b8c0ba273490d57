// vexaback-notify --watch-mounts ENTRY SECONDS PROGRAM MOUNT_POINT...: the drive watcher
// that the agent's autostart entry ENTRY starts at login where no systemd user instance
// runs. It follows the disk service (UDisks2) on the system bus and, SECONDS after one of
// the MOUNT_POINTs is mounted, runs `PROGRAM --on-mount MOUNT_POINT` if the medium is still
// there (the program itself keeps to once a day). One watcher per desktop session; it
// ends, once its runs are over, when ENTRY is removed (`vexaback --disable-agent`).
#pragma once

namespace vexa::notify {

/// Runs the watcher for the program's arguments (argv[1] is "--watch-mounts"); returns the
/// exit code: 0 when turned off or already running, 2 for bad arguments, 3 when no bus answers.
[[nodiscard]] int WatchMounts(int argc, char** argv);

}  // namespace vexa::notify
