#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
# Prints one line per target (runs, coverage, seconds); libFuzzer's whole output is kept in
# build-fuzz/logs/ and printed only when a target fails. New inputs found are kept in
# build-fuzz/corpus/; a crash fails the run and leaves its input in build-fuzz/ to be turned
# into a regular test case.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
logs=build-fuzz/logs
mkdir -p "$logs"

if ! { CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DZELBRIM_FUZZ=ON -DZELBRIM_TESTS=OFF &&
       cmake --build build-fuzz --target fuzz_ico fuzz_settings; } >"$logs/build.log" 2>&1; then
    cat "$logs/build.log"
    echo "fuzz: the build failed (log: $logs/build.log)" >&2
    exit 1
fi

failed=0
for target in ico settings; do
    corpus="build-fuzz/corpus/$target"
    log="$logs/$target.log"
    mkdir -p "$corpus"
    start=$(date +%s)
    status=0
    (cd build-fuzz && ./tests/fuzz/fuzz_$target -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
        -print_final_stats=1 "corpus/$target" "../tests/fuzz/${target}_seeds") >"$log" 2>&1 || status=$?
    took=$(( $(date +%s) - start ))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    # libFuzzer's last status line, "#N DONE cov: C ft: F corp: U/S ...", has the final coverage.
    coverage=$(sed -En 's/.*\bcov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/coverage \1 (features \2), corpus \3/p' \
        "$log" | tail -n 1)
    if [ "$status" -eq 0 ]; then
        echo "fuzz $target: ok, ${runs:-?} runs, ${coverage:-no coverage reported}, ${took} s (log: $log)"
    else
        cat "$log"
        echo "fuzz $target: FAILED with status $status after ${runs:-?} runs, ${took} s (log: $log)"
        failed=1
    fi
done
exit "$failed"
