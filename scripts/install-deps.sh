#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need, if missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  python3
  libarchive-tools p7zip-full   # independent ZIP readers used by the tests
  zlib1g-dev libdeflate-dev libbenchmark-dev  # benchmark peers
  attr
  fuse3 libfuse3-dev         # the power-cut simulator (a small FUSE file system) of the tests
  sshfs openssh-server       # a network share (sshfs over a local ssh server) for the several-machines tests
  rsync bc                    # backup benchmark peers
  qt6-base-dev                # the Qt front end
  libqt6svg6                  # draws the program's icon (an SVG picture)
  xvfb xauth fonts-dejavu-core  # its end-to-end test on a real X server, and legible screenshots
  x11-utils  # xwininfo: the end-to-end test looks for the window it opened
  dpkg-dev fakeroot lintian appstream desktop-file-utils  # the Debian package, built, checked and installed by a test
  dbus-bin dbus-daemon dbus-session-bus-common  # a session bus of the tests' own (dbus-run-session) for the notifier and the drive watcher
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
