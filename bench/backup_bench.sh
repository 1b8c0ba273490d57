#!/usr/bin/env bash
# Backup benchmark: our runs side by side with peers on a tree made of this machine's own
# files (headers, documentation, shared libraries), warm cache. Not run by ctest.
#
#   bench/backup_bench.sh [LIBRARY_MB]      (default 150: about 400 MB, 14,000 files in all)
#
# Environment: BENCH_BUILD (build directory, default build/bench), BENCH_WORK (scratch
# directory, default /tmp/vexa-backup-bench), BENCH_REPEAT (runs of each short
# measurement, the fastest counts; default 3), BENCH_FULL_REPEAT (the same for the full
# runs; default 2), BENCH_BIG_MB (the size of the single big file; default 256).
#
# Every run is the real program started as the scheduling agent starts it (bench/program.sh:
# settings, agent registration, locks, log, progress count and all). Prints one table: wall
# time and processor time (user + system, in brackets) of
#   - a no-change update run vs a no-change rsync -a,
#   - a copy-only first run vs cp -a,
#   - a full run at level 6 vs bsdtar writing one ZIP of the tree,
#   - a full run at level 6 vs a Python zipfile script writing the same per-directory layout,
#   - the same three runs by the in-process harness (bench_backup), the engine alone,
# each peer followed by sync, since our run flushes its file system before it ends; then the
# peak memory of full runs on the tree and on the tree twice over, the thread count, a
# full run with one packing thread, and a full run of a tree holding one big file (the
# tree's libraries over and over) on every core against one thread, whose archives must
# be the same.
set -euo pipefail
cd "$(dirname "$0")/.."
library_mb=${1:-150}
build=${BENCH_BUILD:-build/bench}
work=${BENCH_WORK:-/tmp/vexa-backup-bench}
repeat=${BENCH_REPEAT:-3}
full_repeat=${BENCH_FULL_REPEAT:-2}
big_mb=${BENCH_BIG_MB:-256}

scripts/install-deps.sh
command -v rsync >/dev/null || { echo "rsync missing: scripts/install-deps.sh installs it"; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target bench_backup vexaback vexaagent vexaback-notify >/dev/null
bench="$PWD/$build/bench/bench_backup"
program=$PWD/$build/src/main/vexaback

tree=$work/tree
if [ ! -f "$work/tree.done.$library_mb" ]; then
  rm -rf "$work"
  mkdir -p "$tree/lib"
  # Regular files only: links and special files are not backed up, so peers must not see them.
  (cd /usr && find include share/doc -type f -print0 | xargs -0 cp --parents -p -t "$tree")
  budget=$((library_mb * 1024 * 1024))
  while IFS= read -r -d '' so; do
    size=$(stat -c %s "$so")
    [ "$size" -gt "$budget" ] && continue
    budget=$((budget - size))
    cp -p "$so" "$tree/lib/"
  done < <(find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -print0 | sort -z)
  touch "$work/tree.done.$library_mb"
fi
files=$(find "$tree" -type f | wc -l)
echo "tree: $(du -sm "$tree" | cut -f1) MB, $files files, $(find "$tree" -type d | wc -l) directories;" \
  "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
find "$tree" -type f -print0 | xargs -0 cat >/dev/null  # warm cache

source bench/measure.sh  # measure_once, measure
source bench/program.sh  # scheduled, settings, thread_peak
fresh() { rm -rf "$1"; mkdir -p "$1"; }
row() {  # row RUN PEER "OURS_WALL OURS_CPU ..." "PEER_WALL PEER_CPU ..."
  read -r ow oc _ <<<"$3"
  read -r pw pc _ <<<"$4"
  printf '| %-28s | %-24s | %7.2fs (%6.2fs) | %7.2fs (%6.2fs) | %5.2fx (%5.2fx) |\n' "$1" "$2" "$ow" "$oc" "$pw" "$pc" \
    "$(echo "$ow / $pw" | bc -l)" "$(echo "$oc / $pc" | bc -l)"
}

cat >"$work/zip_layout.py" <<'PY'
import os, sys, zipfile
source, destination = sys.argv[1], sys.argv[2]
for directory, _, files in os.walk(source):
    target = os.path.join(destination, os.path.relpath(directory, source))
    os.makedirs(target, exist_ok=True)
    names = [f for f in files if os.path.isfile(os.path.join(directory, f)) and not os.path.islink(os.path.join(directory, f))]
    if not names:
        continue
    with zipfile.ZipFile(os.path.join(target, "$backup.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=6) as zf:
        for name in names:
            zf.write(os.path.join(directory, name), name)
PY

# Full runs: fewer, they take long.
settings 0 0 "$tree" "$work/ours"
ours_full=$(repeat=$full_repeat measure 'fresh "$work/ours"' "${scheduled[@]}")
ours_size=$(du -sm "$work/ours" | cut -f1)
threads=$(fresh "$work/ours" && thread_peak)
python_full=$(repeat=$full_repeat measure 'fresh "$work/py"' sh -c 'python3 "$1" "$2" "$3" && sync' - "$work/zip_layout.py" "$tree" "$work/py/BAK_C")
bsdtar_full=$(repeat=$full_repeat measure 'fresh "$work/tar"' sh -c 'bsdtar --format zip -cf "$1" -C "$2" . && sync' - "$work/tar/all.zip" "$tree")
settings 1 0 "$tree" "$work/ours"
ours_update=$(measure : "${scheduled[@]}")
rsync -a "$tree/" "$work/rsync/"
rsync_update=$(measure : sh -c 'rsync -a "$1/" "$2/" && sync' - "$tree" "$work/rsync")
settings 0 1 "$tree" "$work/copy"
ours_copy=$(measure 'fresh "$work/copy"' "${scheduled[@]}")
cp_copy=$(measure 'rm -rf "$work/cp"' sh -c 'cp -a "$1" "$2" && sync' - "$tree" "$work/cp")
settings 0 0 "$tree" "$work/ours" 1
one_thread_full=$(repeat=$full_repeat measure 'fresh "$work/ours"' "${scheduled[@]}")
# The tree twice over (hard links: no more data to cache) for memory as the tree grows.
if [ ! -d "$work/twice" ]; then mkdir -p "$work/twice" && cp -al "$tree" "$work/twice/a" && cp -al "$tree" "$work/twice/b"; fi
settings 0 0 "$work/twice" "$work/ours"
twice_full=$(repeat=1 measure 'fresh "$work/ours"' "${scheduled[@]}")
# The engine alone, for comparison with the whole program.
harness_full=$(repeat=$full_repeat measure 'fresh "$work/ours"' "$bench" "$tree" "$work/ours" full 6)
harness_update=$(measure : "$bench" "$tree" "$work/ours" update 6)
harness_copy=$(measure 'fresh "$work/copy"' "$bench" "$tree" "$work/copy" copy)
rm -rf "$work/copy" "$work/cp"

# One big file: its pieces are deflated on every core.
big=$work/big-$big_mb
if [ ! -f "$big/one.bin" ]; then
  mkdir -p "$big"
  : >"$big/one.bin"
  while [ "$(stat -c %s "$big/one.bin")" -lt $((big_mb << 20)) ]; do cat "$tree"/lib/* >>"$big/one.bin"; done
  truncate -s $((big_mb << 20)) "$big/one.bin"
fi
settings 0 0 "$big" "$work/big1" 1
big_one=$(repeat=$full_repeat measure 'fresh "$work/big1"' "${scheduled[@]}")
settings 0 0 "$big" "$work/big2"
big_many=$(repeat=$full_repeat measure 'fresh "$work/big2"' "${scheduled[@]}")
big_same="the same"
while IFS= read -r -d '' zip; do
  cmp -s "$zip" "$work/big2/${zip#"$work/big1/"}" || big_same="DIFFERENT"
done < <(find "$work/big1" -name '*.zip' -print0)

megabytes() { echo "${1##* } / 1024" | bc -l | xargs printf '%.1f'; }
echo
echo "| run                          | peer                     | ours: wall (cpu)   | peer: wall (cpu)   | ours/peer       |"
echo "|------------------------------|--------------------------|--------------------|--------------------|-----------------|"
row "no-change update" "rsync -a, sync" "$ours_update" "$rsync_update"
row "copy-only first run" "cp -a, sync" "$ours_copy" "$cp_copy"
row "full run, level 6" "bsdtar one ZIP, sync" "$ours_full" "$bsdtar_full"
row "full run, level 6" "Python zipfile, sync" "$ours_full" "$python_full"
row "one $big_mb MB file, level 6" "ours on one thread" "$big_many" "$big_one"
row "harness: no-change update" "rsync -a, sync" "$harness_update" "$rsync_update"
row "harness: copy-only first" "cp -a, sync" "$harness_copy" "$cp_copy"
row "harness: full run, level 6" "bsdtar one ZIP, sync" "$harness_full" "$bsdtar_full"
echo
echo "peak memory of a full run: $(megabytes "$ours_full") MB on the tree ($files files)," \
  "$(megabytes "$twice_full") MB on the tree twice over ($((2 * files)) files)"
echo "threads of the full run: $threads (at most at once, the main thread included)"
read -r ow oc _ <<<"$ours_full"
read -r tw tc _ <<<"$one_thread_full"
echo "full run with one packing thread: ${tw}s (${tc}s); with the default: ${ow}s (${oc}s)"
echo "archives of the one big file on one thread and on every core: $big_same"
echo "archive sizes: ours $ours_size MB, Python $(du -sm "$work/py" | cut -f1) MB, bsdtar $(du -sm "$work/tar" | cut -f1) MB"

# Restore and verify of the full run's backup by the real program, against what a script
# would do with one peer process per archive: bsdtar -x (the directories made beforehand,
# untimed) followed by sync, as our restore flushes its file system; 7z t.
restore_verify_rows() {
  local backup=$work/restore-backup
  if [ ! -f "$backup.done" ]; then
    fresh "$backup" && settings 0 0 "$tree" "$backup" && measure_once "${scheduled[@]}" >/dev/null && touch "$backup.done"
  fi
  local archives top
  top=$(find "$backup" -mindepth 1 -maxdepth 1 -type d)
  archives=$(find "$top" -name '$backup.zip' | wc -l)
  find "$top" -type f -print0 | xargs -0 cat >/dev/null  # warm cache
  local ours_restore peer_restore ours_verify peer_verify
  ours_restore=$(measure 'rm -rf "$work/restored"' env HOME="$home" XDG_CONFIG_HOME="$home" "$program" --restore "$top" "$work/restored")
  peer_restore=$(repeat=$full_repeat measure \
    'rm -rf "$work/extracted"; (cd "$top" && find . -type d -print0 | (cd "$work" && mkdir -p extracted && cd extracted && xargs -0 mkdir -p))' \
    bash -c 'cd "$1" && find . -name "\$backup.zip" -print0 | while IFS= read -r -d "" zip; do
      bsdtar -xf "$zip" -C "$2/${zip%/*}" || exit 1; done && sync' - "$top" "$work/extracted")
  diff -r "$work/restored" "$work/extracted" >/dev/null || echo "restored trees differ: $work/restored $work/extracted"
  ours_verify=$(measure : env HOME="$home" XDG_CONFIG_HOME="$home" "$program" --verify "$top")
  peer_verify=$(repeat=$full_repeat measure : bash -c 'cd "$1" && find . -name "\$backup.zip" -print0 |
    while IFS= read -r -d "" zip; do 7z t "$zip" >/dev/null || exit 1; done' - "$top")
  echo
  echo "restore and verify of the full run's backup ($archives archives, $files files); load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "| run                          | peer                     | ours: wall (cpu)   | peer: wall (cpu)   | ours/peer       |"
  echo "|------------------------------|--------------------------|--------------------|--------------------|-----------------|"
  row "--restore" "bsdtar -x each, sync" "$ours_restore" "$peer_restore"
  row "--verify" "7z t each" "$ours_verify" "$peer_verify"
}
restore_verify_rows

# Cost growth on a generated tree of a million small files (long; BENCH_MANY_FILES=""
# leaves it out, or names the sizes to run), in a folder of its own: its tree is not ours.
many_files=${BENCH_MANY_FILES-250000 500000 1000000}
if [ -n "$many_files" ]; then
  echo
  # shellcheck disable=SC2086 # the sizes are words
  BENCH_BUILD=$build BENCH_WORK=$work/many-files bench/many_files_bench.sh $many_files
fi
