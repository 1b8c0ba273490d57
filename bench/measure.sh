# Timing helpers shared by the benchmark scripts (sourced; needs $work and $repeat).

# Runs a command once after a sync of what earlier steps wrote; prints "wall cpu peak_kB".
measure_once() {
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >"$work/output.txt" 2>&1 || {
    echo "failed: $*" >&2
    tail -5 "$work/output.txt" >&2
    exit 1
  }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time.txt"
}
# The fastest of $repeat runs; PREPARE (a shell text) runs untimed before each.
measure() {
  local prepare=$1 best="" run
  shift
  for ((i = 0; i < repeat; i++)); do
    eval "$prepare"
    run=$(measure_once "$@") || exit 1
    if [ -z "$best" ] || awk -v a="${run%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$run; fi
  done
  echo "$best"
}
