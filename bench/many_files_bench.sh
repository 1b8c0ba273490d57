#!/usr/bin/env bash
# Cost growth: the real program on a generated tree of small files, ten to a directory, at
# several sizes, side by side with the peers of bench/backup_bench.sh. Not run by ctest.
#
#   bench/many_files_bench.sh [FILES...]      (default 250000 500000 1000000)
#
# Environment: BENCH_BUILD (build directory, default build/bench), BENCH_PROGRAM (a program
# to measure instead of the build's, with its agent library beside it), BENCH_WORK (scratch
# directory, default /tmp/vexa-many-files; the tree is made there once and kept),
# BENCH_REPEAT (runs of each measurement, the fastest counts; default 1), BENCH_PEERS (the
# peers to run, default "bsdtar rsync cp": bsdtar writing one ZIP grows worse than
# linearly with the entries, about 19 minutes for 250,000 files here).
#
# The tree is four quarters of 250,000 files in 25,050 directories each, two to a half;
# a size of 250,000 runs on one quarter, 500,000 on one half, 1,000,000 on the whole tree
# (other sizes are rounded down to a quarter, a half or the whole). For each size: wall
# and processor time per file and peak memory of the program's full run at level 6, its
# no-change update run and its copy-only first run, each started as the scheduling agent
# starts it (no display, its own settings), against bsdtar writing one ZIP, rsync -a of
# an unchanged copy and cp -a, each peer followed by sync as our runs flush their file
# system. A size whose scratch space the disk cannot hold is skipped with a message.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD:-build/bench}
work=${BENCH_WORK:-/tmp/vexa-many-files}
repeat=${BENCH_REPEAT:-1}
peers=${BENCH_PEERS-bsdtar rsync cp}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(250000 500000 1000000)
for tool in rsync bsdtar bc; do
  command -v $tool >/dev/null || { echo "$tool missing: scripts/install-deps.sh installs it"; exit 1; }
done
program=${BENCH_PROGRAM:-$PWD/$build/src/main/vexaback}
if [ -z "${BENCH_PROGRAM:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j2 --target vexaback vexaagent vexaback-notify >/dev/null
fi
mkdir -p "$work"

# Room for the tree and for every run's output at the largest size: about 20 KB and six
# inodes a file (small files take a whole block each), with a margin.
largest=0
for size in "${sizes[@]}"; do [ "$size" -gt "$largest" ] && largest=$size; done
tree=$work/tree
if [ ! -f "$tree.done" ]; then
  need_kb=$((largest * 20)) need_inodes=$((largest * 6))
else
  need_kb=$((largest * 16)) need_inodes=$((largest * 5))
fi
free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
free_inodes=$(df -Pi "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt "$need_kb" ] || [ "$free_inodes" -lt "$need_inodes" ]; then
  echo "skipped: $work has $((free_kb / 1048576)) GB and $free_inodes inodes free; $largest files need" \
    "$((need_kb / 1048576)) GB and $need_inodes inodes"
  exit 0
fi

if [ ! -f "$tree.done" ]; then
  rm -rf "$tree"
  echo "making the tree: 1,000,000 files in 100,200 directories (once)"
  python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(4)
words = [''.join(random.choice('etaoinshrdlucmfwyp') for _ in range(random.randint(2, 9))) for _ in range(2000)]
texts = [' '.join(random.choice(words) for _ in range(random.randint(10, 300))).encode() for _ in range(4096)]
n = 0
for half in range(2):
    for quarter in range(2):
        for top in range(50):
            for leaf in range(500):
                folder = os.path.join(root, 'h%d' % half, 'q%d' % quarter, 'a%02d' % top, 'b%03d' % leaf)
                os.makedirs(folder)
                for f in range(10):
                    fd = os.open(os.path.join(folder, 'f%d.txt' % f), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
                    os.write(fd, texts[n % len(texts)])
                    os.close(fd)
                    n += 1
PY
  touch "$tree.done"
fi
source_of() {  # the part of the tree holding $1 files
  if [ "$1" -ge 1000000 ]; then echo "$tree"; elif [ "$1" -ge 500000 ]; then echo "$tree/h0"; else echo "$tree/h0/q0"; fi
}

source bench/measure.sh  # measure_once, measure
source bench/program.sh  # scheduled, settings
fresh() { rm -rf "$1"; mkdir -p "$1"; }
row() {  # row FILES RUN PEER "OURS_WALL OURS_CPU OURS_KB" ["PEER_WALL PEER_CPU PEER_KB"]
  read -r ow oc om <<<"$4"
  local ours peer="     (left out)       |           |" ratio="       -       "
  ours=$(printf '%6.1f µs (%6.1f) | %6.1f MB' "$(echo "$ow * 1000000 / $1" | bc -l)" "$(echo "$oc * 1000000 / $1" | bc -l)" \
    "$(echo "$om / 1024" | bc -l)")
  if [ -n "${5:-}" ]; then
    read -r pw pc pm <<<"$5"
    peer=$(printf '%6.1f µs (%6.1f) | %6.1f MB |' "$(echo "$pw * 1000000 / $1" | bc -l)" \
      "$(echo "$pc * 1000000 / $1" | bc -l)" "$(echo "$pm / 1024" | bc -l)")
    ratio=$(printf '%5.2fx (%5.2fx)' "$(echo "$ow / $pw" | bc -l)" "$(echo "$oc / $pc" | bc -l)")
  fi
  printf '| %9d | %-16s | %-14s | %s | %s %s |\n' "$1" "$2" "$3" "$ours" "$peer" "$ratio"
}
# take VARIABLE PREPARE COMMAND...: measures and shows the figures at once, so that a run
# cut short keeps what it measured.
take() {
  local figures
  figures=$(measure "$2" "${@:3}")
  printf -v "$1" '%s' "$figures"
  echo "  $files files, $1: wall cpu peak_kB = $figures"
}
peer() { [[ " $peers " == *" $1 "* ]]; }

echo "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
rows=()
for size in "${sizes[@]}"; do
  source=$(source_of "$size")
  files=$(find "$source" -type f | wc -l)
  find "$source" -type f -print0 | xargs -0 cat >/dev/null  # warm cache
  settings 0 0 "$source" "$work/ours"
  take full 'fresh "$work/ours"' "${scheduled[@]}"
  settings 1 0 "$source" "$work/ours"
  take update : "${scheduled[@]}"
  settings 0 1 "$source" "$work/copy"
  take copy 'fresh "$work/copy"' "${scheduled[@]}"
  rm -rf "$work/copy" "$work/ours"
  tar="" rsync_run="" cp_run=""
  if peer bsdtar; then
    take tar 'fresh "$work/tar"' sh -c 'bsdtar --format zip -cf "$1" -C "$2" . && sync' - "$work/tar/all.zip" "$source"
    rm -rf "$work/tar"
  fi
  if peer rsync; then
    # An unchanged copy: hard links, which rsync's size and time check reads as any copy.
    rm -rf "$work/rsync" && cp -al "$source" "$work/rsync"
    take rsync_run : sh -c 'rsync -a "$1/" "$2/" && sync' - "$source" "$work/rsync"
    rm -rf "$work/rsync"
  fi
  if peer cp; then
    take cp_run 'rm -rf "$work/cp"' sh -c 'cp -a "$1" "$2" && sync' - "$source" "$work/cp"
    rm -rf "$work/cp"
  fi
  rows+=("$(row "$files" "full, level 6" "bsdtar one ZIP" "$full" "$tar")")
  rows+=("$(row "$files" "no-change update" "rsync -a" "$update" "$rsync_run")")
  rows+=("$(row "$files" "copy-only first" "cp -a" "$copy" "$cp_run")")
  echo "${rows[-3]}"$'\n'"${rows[-2]}"$'\n'"${rows[-1]}"  # as each size is done
done
echo
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end; per file: wall (processor), peaks: /usr/bin/time"
echo "|     files | run              | peer           | ours per file        | ours peak | peer per file        | peer peak | ours/peer       |"
echo "|-----------|------------------|----------------|----------------------|-----------|----------------------|-----------|-----------------|"
printf '%s\n' "${rows[@]}"
