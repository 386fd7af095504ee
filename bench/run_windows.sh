#!/usr/bin/env bash
# The upload benchmark under Wine (never part of the test suite): the release zelbrim.exe from the
# zip against the bare mpremote.exe loop, with a real Windows CPython and the simulated board.
#   bash bench/run_windows.sh                      (after scripts/build-windows.sh)
#   BENCH_WINDOWS_ROUNDS=9 bash bench/run_windows.sh
# Prints markdown and keeps it, with the raw numbers as JSON, in build-bench/. Needs root (the
# namespace rig hides the host's serial ports from Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
python3 tests/windows/windows_python.py
mkdir -p build-bench
gcc -O2 -Wall -Wextra -o build-bench/boxwatch bench/boxwatch.c -lX11
python3 tests/rig/fakeboards.py --user-namespace -- \
    python3 bench/windows_upload.py --boxwatch build-bench/boxwatch --rounds "${BENCH_WINDOWS_ROUNDS:-5}" --json build-bench/windows-upload.json \
    | tee build-bench/windows-upload.md
