#!/usr/bin/env bash
# Builds the program and runs it on a built-in demo: a small sample tree backed up to a
# temporary destination by an unattended console run, then the run's log.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2
"$build/src/main/vexaback" --version
"$build/tools/vexadrives"

demo=$(mktemp -d "${TMPDIR:-/tmp}/vexaback-demo.XXXXXX")
trap 'rm -rf "$demo"' EXIT
mkdir -p "$demo/sample/docs/letters" "$demo/sample/photos" "$demo/sample/.config" "$demo/backup"
printf 'Dear Alice,\nthe backup works.\n' >"$demo/sample/docs/letters/alice.txt"
printf 'Shopping list\n- bread\n- milk\n' >"$demo/sample/docs/list.txt"
head -c 20000 /dev/urandom >"$demo/sample/photos/holiday.jpg"
seq 1 2000 >"$demo/sample/docs/numbers.txt"
printf 'colour=blue\n' >"$demo/sample/.config/settings"

# The program keeps its settings and log beside itself: give it a folder of its own.
cp "$build/src/main/vexaback" "$demo/vexaback"
cat >"$demo/vexaback.INI" <<INI
[Backup]
AutoStartDelay=3
BackupMethod=0
Counter=5
List0=Backup: S: --> T:,
[Drives]
S=$demo/sample
T=$demo/backup
INI

echo
echo "== Settings ($demo/vexaback.INI)"
cat "$demo/vexaback.INI"
echo
echo "== Unattended run: vexaback --console --yes /SAGERUN:0"
status=0
(cd "$demo" && ./vexaback --console --yes /SAGERUN:0 </dev/null) || status=$?
echo "(exit code $status)"
echo
echo "== Log ($demo/vexaback.LOG)"
tr -d '\r' <"$demo/vexaback.LOG"
echo
echo "== Destination"
(cd "$demo/backup" && find . -mindepth 1 | sort)
echo
echo "== Archives, read back by bsdtar"
(cd "$demo/backup" && find . -name '$backup.zip' | sort | while IFS= read -r zip; do
  echo "$zip"
  bsdtar -tvf "$zip" | sed 's/^/    /'
done)
echo
echo "== Directory list BAK_S/docs/\$backup.dir"
tr -d '\r' <"$demo/backup/BAK_S/docs/\$backup.dir"
