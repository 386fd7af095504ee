#!/usr/bin/env bash
# Runs every benchmark (never part of the test suite) against the release build:
#   bash bench/run.sh
# Start-up (zelbrim against wish building the same window) and upload
# (zelbrim against the bare mpremote loop, on the simulated board). Prints
# markdown and keeps it, with the raw numbers as JSON, in build-bench/.
# The upload benchmark needs root (the namespace rig).
#   BENCH_STARTUP_ROUNDS=40 BENCH_UPLOAD_ROUNDS=9 bash bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test >&2

export ZELBRIM_BINARY="$PWD/build/app/zelbrim"
mkdir -p build-bench
gcc -O2 -Wall -Wextra -o build-bench/mapwatch bench/mapwatch.c -lX11
python=.venv/bin/python
{
    echo "## Machine"
    echo
    $python bench/machine.py
    echo
    echo "## Start-up"
    echo
    $python bench/startup.py --rounds "${BENCH_STARTUP_ROUNDS:-40}" --mapwatch build-bench/mapwatch \
        --json build-bench/startup.json
    echo
    echo "## Upload"
    echo
    $python bench/upload.py --rounds "${BENCH_UPLOAD_ROUNDS:-9}" --json build-bench/upload.json
} | tee build-bench/results.md
echo "results: build-bench/results.md, build-bench/startup.json, build-bench/upload.json" >&2
