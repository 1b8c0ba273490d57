#!/usr/bin/env bash
# Verifying a backup tree: "vexaback --verify" against Python's zipfile testzip over the
# same archives. Usage: bench/verify_bench.sh [BUILD_DIR] (default build/rel).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/rel}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/tree" <<'PY'
import os, random, sys, zipfile
random.seed(1)
words = [''.join(random.choice('abcdefghij') for _ in range(random.randint(2, 9))) for _ in range(2000)]
for d in range(100):
    directory = os.path.join(sys.argv[1], 'd%03d' % d)
    os.makedirs(directory)
    with zipfile.ZipFile(os.path.join(directory, '$backup.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
        for f in range(20):
            text = ' '.join(random.choice(words) for _ in range(random.randint(1000, 8000)))
            z.writestr('f%02d.txt' % f, text)
PY
du -sh "$work/tree"
home=$(mktemp -d)
TIMEFORMAT=%R
time_it() { { time "$@" >/dev/null; } 2>&1; }
echo "vexaback --verify: $(time_it env HOME="$home" XDG_CONFIG_HOME="$home" "$build/src/main/vexaback" --verify "$work/tree") s"
echo "python testzip:    $(time_it python3 -c '
import sys, zipfile, glob
for path in sorted(glob.glob(sys.argv[1] + "/*/$backup.zip")):
    assert zipfile.ZipFile(path).testzip() is None' "$work/tree") s"
rm -rf "$home"
