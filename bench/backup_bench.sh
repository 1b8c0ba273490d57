#!/usr/bin/env bash
# Backup benchmark: our runs side by side with peers on a tree made of this machine's own
# files (headers, documentation, shared libraries), warm cache. Not run by ctest.
#
#   bench/backup_bench.sh [LIBRARY_MB]      (default 150: about 400 MB in all)
#
# Prints wall times for: a full run at level 6 vs a Python zipfile script writing the same
# per-directory layout vs bsdtar writing one ZIP of the tree; a no-change update vs a
# no-change rsync -a; a copy-only first run vs cp -a; and the peak memory of full runs on
# the whole tree and on its header part alone.
set -euo pipefail
cd "$(dirname "$0")/.."
library_mb=${1:-150}
build=${BENCH_BUILD:-build/bench}
work=${BENCH_WORK:-/tmp/vexa-backup-bench}

scripts/install-deps.sh
command -v rsync >/dev/null || { echo "rsync missing: scripts/install-deps.sh installs it"; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target bench_backup >/dev/null
bench="$PWD/$build/bench/bench_backup"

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
echo "tree: $(du -sm "$tree" | cut -f1) MB, $(find "$tree" -type f | wc -l) files, $(find "$tree" -type d | wc -l) directories"
find "$tree" -type f -print0 | xargs -0 cat >/dev/null  # warm cache

measure() {  # runs a command; prints "wall cpu" in seconds (cpu = user + system)
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >/dev/null
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time.txt"
}
fresh() { rm -rf "$1"; mkdir -p "$1"; }
compare() {  # compare LABEL "OURS_WALL OURS_CPU" PEER_LABEL "PEER_WALL PEER_CPU"
  read -r ow oc <<<"$2"
  read -r pw pc <<<"$4"
  printf '%-22s ours %6.2fs (cpu %6.2fs)  %-16s %6.2fs (cpu %6.2fs)  ratio wall %.2fx, cpu %.2fx\n' \
    "$1" "$ow" "$oc" "$3" "$pw" "$pc" "$(echo "$ow / $pw" | bc -l)" "$(echo "$oc / $pc" | bc -l)"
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

fresh "$work/ours"
ours_full=$(measure "$bench" "$tree" "$work/ours" full 6)
fresh "$work/py"
python_full=$(measure python3 "$work/zip_layout.py" "$tree" "$work/py/BAK_C")
fresh "$work/tar"
bsdtar_full=$(measure bsdtar --format zip -cf "$work/tar/all.zip" -C "$tree" .)
sync
ours_update=$(measure "$bench" "$tree" "$work/ours" update 6)
fresh "$work/rsync"
rsync -a "$tree/" "$work/rsync/"
sync
rsync_update=$(measure rsync -a "$tree/" "$work/rsync/")
fresh "$work/copy"
ours_copy=$(measure "$bench" "$tree" "$work/copy" copy)
rm -rf "$work/cp"
cp_copy=$(measure cp -a "$tree" "$work/cp")

compare "full run, level 6" "$ours_full" "python zipfile" "$python_full"
compare "full run, level 6" "$ours_full" "bsdtar one zip" "$bsdtar_full"
compare "no-change update" "$ours_update" "rsync -a" "$rsync_update"
compare "copy-only first run" "$ours_copy" "cp -a" "$cp_copy"
echo "size: ours $(du -sm "$work/ours" | cut -f1) MB, python $(du -sm "$work/py" | cut -f1) MB, bsdtar $(du -sm "$work/tar" | cut -f1) MB"

fresh "$work/ours"
echo "peak memory, whole tree: $("$bench" "$tree" "$work/ours" full 6 | sed 's/.*peak RSS //')"
fresh "$work/ours"
echo "peak memory, headers:    $("$bench" "$tree/include" "$work/ours" full 6 | sed 's/.*peak RSS //')"
