#!/usr/bin/env bash
# What making a run's files durable costs: the same full and no-change runs (bench_backup)
# with every flush done (archives, lists and copies flushed before the renames that
# publish them, in batches) and with every fsync/fdatasync/syncfs made a no-op by the
# fault injector followed by one sync, as a run with a single flush at its end would pay.
# Interleaved, the fastest of N counts. Not run by ctest.
#
#   bench/flush_cost.sh TREE [N]      (N: runs of each, default 5)
#
# Environment: BENCH_BUILD (build directory, default build/bench), BENCH_WORK (scratch
# directory, default /tmp/vexa-flush-cost).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$1
n=${2:-5}
build=${BENCH_BUILD:-build/bench}
work=${BENCH_WORK:-/tmp/vexa-flush-cost}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target bench_backup faultshim >/dev/null
bench=$PWD/$build/bench/bench_backup
shim=$PWD/$build/tools/libfaultshim.so
mkdir -p "$work"

# One run: "wall cpu" in seconds.
timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >/dev/null
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time.txt"
}
echo "tree: $(find "$tree" -type f | wc -l) files; $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for mode in full update; do
  : >"$work/flushed"
  : >"$work/unflushed"
  for ((i = 0; i < n; i++)); do
    for side in flushed unflushed; do
      if [ "$mode" = full ]; then
        rm -rf "$work/d" && mkdir -p "$work/d"
      elif [ ! -d "$work/d" ]; then
        mkdir -p "$work/d" && "$bench" "$tree" "$work/d" full 6 >/dev/null
      fi
      sync
      if [ "$side" = flushed ]; then
        timed env LD_PRELOAD="$shim" "$bench" "$tree" "$work/d" "$mode" 6 >>"$work/$side"
      else
        timed env LD_PRELOAD="$shim" FAULTSHIM_SYNC=off sh -c '"$0" "$@" && sync' "$bench" "$tree" "$work/d" "$mode" 6 \
          >>"$work/$side"
      fi
    done
  done
  printf '%-7s flushed: %s s wall, %s s cpu; one sync at the end: %s s wall, %s s cpu (fastest of %d)\n' "$mode" \
    $(sort -n "$work/flushed" | head -1) $(sort -n "$work/unflushed" | head -1) "$n"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
