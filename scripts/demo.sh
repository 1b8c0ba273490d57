#!/usr/bin/env bash
# Builds the program and runs it on a built-in demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2
"$build/src/main/vexaback" --version
"$build/tools/vexadrives"
"$build/src/main/vexaback" --help
