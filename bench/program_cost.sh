#!/usr/bin/env bash
# What the real program costs the machine as a scheduled run starts it (settings, agent
# registration, locks, log, progress count and all): system calls of a no-change run,
# peak memory of a start and of full runs as the tree doubles. Not run by ctest.
#
#   bench/program_cost.sh [FILES]      (default 16365 files in FILES/7 directories)
#
# Environment: BENCH_BUILD (build directory, default build/bench), BENCH_PROGRAM (a program
# to measure instead of the build's, with its agent library beside it), BENCH_WORK (scratch
# directory, default /tmp/vexa-program-cost), BENCH_TREE (an existing tree to use instead
# of the generated one, e.g. the backup benchmark's), BENCH_REPEAT (runs of each timed
# measurement, the fastest counts; default 3).
#
# Prints, for the tree and the tree twice over (hard links):
#   - the libraries and peak memory of "vexaback --version",
#   - peak memory of a full run at level 6,
#   - the system calls of a no-change update run (strace -f -c) per file and per directory,
#   - the no-change run's wall and processor time against rsync -a of the same tree.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in strace rsync; do
  command -v $tool >/dev/null || { echo "$tool missing (apt-get install $tool)"; exit 1; }
done
files=${1:-16365}
build=${BENCH_BUILD:-build/bench}
program=${BENCH_PROGRAM:-$PWD/$build/src/main/vexaback}
work=${BENCH_WORK:-/tmp/vexa-program-cost}
repeat=${BENCH_REPEAT:-3}
if [ -z "${BENCH_PROGRAM:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j2 --target vexaback vexaagent >/dev/null
fi
mkdir -p "$work"

# A tree of text and binary files of mixed sizes, about seven to a directory, up to five deep.
tree=${BENCH_TREE:-$work/tree-$files}
if [ -z "${BENCH_TREE:-}" ] && [ ! -f "$tree.done" ]; then
  rm -rf "$tree"
  python3 - "$tree" "$files" <<'PY'
import os, random, sys
root, files = sys.argv[1], int(sys.argv[2])
random.seed(28)
words = [''.join(random.choice('etaoinshrdlucmfwyp') for _ in range(random.randint(2, 10))) for _ in range(3000)]
folders = [root]
depth = {root: 0}
for i in range(max(1, files // 7)):
    parent = random.choice([f for f in folders[-50:] if depth[f] < 5] or [root])
    folder = os.path.join(parent, 'd%05d' % i)
    folders.append(folder)
    depth[folder] = depth[parent] + 1
for folder in folders:
    os.makedirs(folder, exist_ok=True)
for i in range(files):
    size = int(10 ** random.uniform(2, 5.3))
    if random.random() < 0.7:
        data = ' '.join(random.choice(words) for _ in range(size // 6)).encode()[:size]
    else:
        data = random.randbytes(size // 2) + bytes(size - size // 2)
    with open(os.path.join(random.choice(folders), 'f%05d.%s' % (i, random.choice(['txt', 'c', 'bin', 'html']))), 'wb') as f:
        f.write(data)
PY
  touch "$tree.done"
fi
twice=$work/twice
rm -rf "$twice"
mkdir -p "$twice" && cp -al "$tree" "$twice/a" && cp -al "$tree" "$twice/b"
count_files() { find "$1" -type f | wc -l; }
count_dirs() { find "$1" -type d | wc -l; }
echo "tree: $(du -sm "$tree" | cut -f1) MB, $(count_files "$tree") files, $(count_dirs "$tree") directories;" \
  "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
find "$tree" -type f -print0 | xargs -0 cat >/dev/null  # warm cache

home=$work/home
# Runs the program as the agent starts it: no display, its own configuration folder.
scheduled=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" LC_ALL=C.UTF-8)
settings() {  # settings METHOD SOURCE DESTINATION
  mkdir -p "$home/.config/vexaback"
  printf '[Backup]\r\nAutoStartDelay=0\r\nBackupMethod=%s\r\nMaxCounter=365\r\nCounter=300\r\nList0=Backup: S: --> T:,\r\n[Options]\r\nCloseProgressDialog=1\r\n[Zip]\r\nCompressionLevel=6\r\n[Drives]\r\nS=%s\r\nT=%s\r\n' \
    "$1" "$2" "$3" >"$home/.config/vexaback/vexaback.INI"
}
# Runs a command once; prints "wall cpu peak_kB".
measure_once() {
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >"$work/output.txt" 2>&1 || { cat "$work/output.txt"; exit 1; }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time.txt"
}
fastest() {  # fastest of $repeat runs
  local best="" run
  for ((i = 0; i < repeat; i++)); do
    run=$(measure_once "$@")
    if [ -z "$best" ] || awk -v a="${run%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$run; fi
  done
  echo "$best"
}
megabytes() { echo "${1##* } / 1024" | bc -l | xargs printf '%.1f'; }

# The start alone.
libraries=$("${scheduled[@]}" LD_DEBUG=libs "$program" --version 2>&1 >/dev/null | grep -c 'calling init' || true)
qt=$("${scheduled[@]}" LD_DEBUG=libs "$program" --version 2>&1 >/dev/null | grep 'calling init' | grep -c libQt6 || true)
version=$(fastest "${scheduled[@]}" "$program" --version)
echo "vexaback --version: $(megabytes "$version") MB peak, $libraries libraries mapped ($qt of Qt)"

# Full runs, then the no-change run of the tree.
for source in "$tree" "$twice"; do
  rm -rf "$work/dst" && mkdir -p "$work/dst"
  settings 0 "$source" "$work/dst"
  full=$(measure_once "${scheduled[@]}" "$program" /SAGERUN:0)
  echo "full run, level 6, $(count_files "$source") files: $(megabytes "$full") MB peak, ${full%% *}s wall"
done
rm -rf "$work/dst" && mkdir -p "$work/dst"
settings 0 "$tree" "$work/dst"
measure_once "${scheduled[@]}" "$program" /SAGERUN:0 >/dev/null
settings 1 "$tree" "$work/dst"
# Counted from the whole trace: strace -c leaves out calls it has no name for (getxattrat).
"${scheduled[@]}" strace -f -qq -o "$work/strace.txt" "$program" /SAGERUN:0 >"$work/output.txt" 2>&1
n=$(count_files "$tree")
d=$(count_dirs "$tree")
echo
echo "system calls of a no-change run: $n files, $d directories"
awk -v n="$n" -v d="$d" '
  # "PID name(arguments) = result"; a call split by another thread counts at its start
  {
    line = $0
    sub(/^[0-9]+ +/, "", line)
    if (!match(line, /^[a-z_0-9]+\(/)) next
    name = substr(line, 1, RLENGTH - 1)
    if (name == "syscall_0x1d0") name = "getxattrat"
    calls[name]++
    calls["total"]++
    if (line ~ /= -1 E[A-Z]+ /) errors[name]++
    if (name ~ /^(newfstatat|fstat|statx|lstat|stat)$/) status++
  }
  END {
    printf "| %-22s | %9s | %9s | %8s |\n", "call", "calls", "failing", "per file"
    printf "|------------------------|-----------|-----------|----------|\n"
    split("newfstatat statx fstat getdents64 openat fcntl lgetxattr fgetxattr getxattr getxattrat close read write", shown, " ")
    for (i = 1; i in shown; i++) if (shown[i] in calls)
      printf "| %-22s | %9d | %9d | %8.2f |\n", shown[i], calls[shown[i]], errors[shown[i]] + 0, calls[shown[i]] / n
    printf "| %-22s | %9d |           | %8.2f |\n", "status queries, all", status, status / n
    printf "| %-22s | %9d |           | %8.2f |\n", "every call", calls["total"], calls["total"] / n
    printf "getdents64 per directory: %.2f (one listing takes two: its entries, then the end)\n", calls["getdents64"] / d
  }' "$work/strace.txt"

echo
ours=$(fastest "${scheduled[@]}" "$program" /SAGERUN:0)
rsync -a "$tree/" "$work/rsync/"
peer=$(fastest sh -c 'rsync -a "$1/" "$2/" && sync' - "$tree" "$work/rsync")
read -r ow oc _ <<<"$ours"
read -r pw pc _ <<<"$peer"
printf 'no-change run: %.2fs (cpu %.2fs), %s MB peak; rsync -a, sync: %.2fs (cpu %.2fs); ours/peer %.2fx (cpu %.2fx)\n' \
  "$ow" "$oc" "$(megabytes "$ours")" "$pw" "$pc" "$(echo "$ow / $pw" | bc -l)" "$(echo "$oc / $pc" | bc -l)"
