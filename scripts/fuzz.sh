#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
# New inputs found are kept in build-fuzz/corpus/; a crash fails the run and
# leaves its input in build-fuzz/ to be turned into a regular test case.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZELBRIM_FUZZ=ON -DZELBRIM_TESTS=OFF >/dev/null
cmake --build build-fuzz --target fuzz_ico fuzz_settings
for target in ico settings; do
    corpus="build-fuzz/corpus/$target"
    mkdir -p "$corpus"
    echo "== fuzzing $target for ${seconds}s"
    (cd build-fuzz && ./tests/fuzz/fuzz_$target -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
        -print_final_stats=1 "corpus/$target" "../tests/fuzz/${target}_seeds") 2>&1 | tail -n 12
done
