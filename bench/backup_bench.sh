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

seconds() {  # runs a command, prints its wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
fresh() { rm -rf "$1"; mkdir -p "$1"; }
ratio() { echo "scale=2; $1 / $2" | bc; }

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
ours_full=$(seconds "$bench" "$tree" "$work/ours" full 6)
fresh "$work/py"
python_full=$(seconds python3 "$work/zip_layout.py" "$tree" "$work/py/BAK_C")
fresh "$work/tar"
bsdtar_full=$(seconds bsdtar --format zip -cf "$work/tar/all.zip" -C "$tree" .)
ours_update=$(seconds "$bench" "$tree" "$work/ours" update 6)
fresh "$work/rsync"
rsync -a "$tree/" "$work/rsync/"
rsync_update=$(seconds rsync -a "$tree/" "$work/rsync/")
fresh "$work/copy"
ours_copy=$(seconds "$bench" "$tree" "$work/copy" copy)
rm -rf "$work/cp"
cp_copy=$(seconds cp -a "$tree" "$work/cp")

echo "full run, level 6:     ours ${ours_full}s, python zipfile ${python_full}s ($(ratio "$ours_full" "$python_full")x), bsdtar one zip ${bsdtar_full}s ($(ratio "$ours_full" "$bsdtar_full")x)"
echo "no-change update:      ours ${ours_update}s, rsync -a ${rsync_update}s ($(ratio "$ours_update" "$rsync_update")x)"
echo "copy-only first run:   ours ${ours_copy}s, cp -a ${cp_copy}s ($(ratio "$ours_copy" "$cp_copy")x)"
echo "size: ours $(du -sm "$work/ours" | cut -f1) MB, python $(du -sm "$work/py" | cut -f1) MB, bsdtar $(du -sm "$work/tar" | cut -f1) MB"

fresh "$work/ours"
echo "peak memory, whole tree: $("$bench" "$tree" "$work/ours" full 6 | sed 's/.*peak RSS //')"
fresh "$work/ours"
echo "peak memory, headers:    $("$bench" "$tree/include" "$work/ours" full 6 | sed 's/.*peak RSS //')"
