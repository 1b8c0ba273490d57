# Starting the real program as the scheduling agent starts it (sourced; needs $work and
# $program): no display, its own configuration folder under $work/home.

home=$work/home
scheduled=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" LC_ALL=C.UTF-8 "$program" /SAGERUN:0)
settings() {  # settings METHOD COPY_ONLY SOURCE DESTINATION [THREADS]
  mkdir -p "$home/.config/vexaback"
  printf '[Backup]\r\nAutoStartDelay=0\r\nBackupMethod=%s\r\nMaxCounter=365\r\nCounter=300\r\nList0=Backup: S: --> T:,\r\n[Options]\r\nCloseProgressDialog=1\r\n[Zip]\r\nCompressionLevel=6\r\nCopyFilesOnly=%s\r\nCompressionThreads=%s\r\n[Drives]\r\nS=%s\r\nT=%s\r\n' \
    "$1" "$2" "${5:-0}" "$3" "$4" >"$home/.config/vexaback/vexaback.INI"
}
# The most threads one scheduled run had at once, its main thread included (sampled).
thread_peak() {
  "${scheduled[@]}" >"$work/output.txt" 2>&1 &
  local pid=$! peak=0 tasks state
  while read -r _ _ state _ 2>/dev/null <"/proc/$pid/stat" && [ "$state" != Z ]; do
    tasks=("/proc/$pid/task/"*)
    [ ${#tasks[@]} -gt "$peak" ] && peak=${#tasks[@]}
    sleep 0.01
  done
  wait "$pid" || { echo "failed: ${scheduled[*]}" >&2; tail -5 "$work/output.txt" >&2; exit 1; }
  echo "$peak"
}
