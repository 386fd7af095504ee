#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs the whole test suite: unit tests, then the simulated board, the
# namespace rig, the window under Xvfb and the end-to-end uploads with the real mpremote;
# last the Windows build, cross-compiled, with its unit tests and the release program under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ZELBRIM_BINARY="$PWD/build-test/app/zelbrim"
export PATH="$PWD/.venv/bin:$PATH"
# As root (as in CI) every test can run, so a skip means something is missing: fail instead.
if [ "$(id -u)" -eq 0 ]; then export ZELBRIM_NO_SKIPS=1; fi

echo "== unit tests"
unit_log=$(mktemp)
build-test/tests/unit_tests --gtest_brief=1 2>&1 | tee "$unit_log"
if [ -n "${ZELBRIM_NO_SKIPS:-}" ] && grep -q "SKIPPED" "$unit_log"; then
    echo "test: unit tests were skipped although running as root" >&2
    exit 1
fi
rm -f "$unit_log"

echo "== system tests (mpremote in the program's helper interpreter)"
python -m pytest -q -rs tests --ignore=tests/windows "$@"
echo "== end-to-end tests again (mpremote as one command per file)"
ZELBRIM_E2E_TOOL_MODE=command python -m pytest -q -rs tests/e2e "$@"

echo "== fuzzing (bounded)"
scripts/fuzz.sh "${ZELBRIM_FUZZ_SECONDS:-60}"

echo "== Windows: cross-build with mingw-w64, then the unit tests and the release program under Wine"
scripts/build-windows.sh --tests
# One more cross-build from scratch, elsewhere: the same commit must give the same zip.
scripts/check-windows-reproducible.sh
wine_start=$(date +%s)
wine_status=0
tests/windows/run.sh || wine_status=$?
# 77: the rig could make no private namespace to hide the host's serial ports in (not root, and
# no user namespaces): a skip, with its reason printed, except where nothing may be skipped.
if [ "$wine_status" -eq 77 ] && [ -z "${ZELBRIM_NO_SKIPS:-}" ]; then
    echo "Windows tests under Wine skipped"
elif [ "$wine_status" -ne 0 ]; then
    exit "$wine_status"
fi
echo "Windows tests under Wine took $(( $(date +%s) - wine_start )) s"
