#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs the whole test suite: unit tests, then the simulated board, the
# namespace rig, the window under Xvfb and the end-to-end uploads with the real mpremote;
# beside those, fuzzing and the Windows build, cross-compiled, with its unit tests and the
# release program under Wine.
#
# Every stage runs, whatever became of the ones before it; only a failed setup stops the run.
# The system tests spend most of their time waiting on the simulated board and mpremote's own
# time limits, so the stages that need no display of theirs (fuzzing, the Windows build and its
# checks, the Wine tests on their own desktop) run beside them; their output follows at the end.
# The run ends with a table of the stages (result, test counts, seconds) and a last line
# "N passed, N failed" that adds up the tests of all stages. The exit status is 1 if any stage failed.
# Arguments are passed on to the pytest stages on Linux.
set -uo pipefail
cd "$(dirname "$0")/.."

run_started=$(date +%s)
logs=$(mktemp -d "${TMPDIR:-/tmp}/zelbrim-test.XXXXXX")
stages="$logs/stages.tsv"
: >"$stages"

# run_stage NAME KIND COMMAND...: runs the command with its output shown and kept, and records
# the stage in $stages. KIND says how stage_summary.py counts the tests in the output (gtest, pytest, fuzz, none).
# A command that exits 77 has skipped the stage (it has printed why).
run_stage() {
    local name=$1 kind=$2 log start status result
    shift 2
    log="$logs/${name//[^A-Za-z0-9]/_}.log"
    echo "== $name"
    start=$(date +%s)
    "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    case $status in
        0) result=ok ;;
        77) result=skipped ;;
        *) result=failed ;;
    esac
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$kind" "$result" "$(( $(date +%s) - start ))" "$log" >>"$stages"
    [ "$result" != failed ]
}

not_run() {
    printf '%s\tnone\tnot run\t-\t\n' "$1" >>"$stages"
}

summary() {
    python3 scripts/stage_summary.py "$stages"
}

unit_tests() {
    local output status
    output=$(mktemp)
    build-test/tests/unit_tests --gtest_brief=1 2>&1 | tee "$output"
    status=${PIPESTATUS[0]}
    if [ -n "${ZELBRIM_NO_SKIPS:-}" ] && grep -q "SKIPPED" "$output"; then
        echo "test: unit tests were skipped although running as root" >&2
        status=1
    fi
    rm -f "$output"
    return "$status"
}

# 77 from the Wine tests: the rig could make no private namespace to hide the host's serial ports in
# (not root, and no user namespaces): a skip, with its reason printed, except where nothing may be skipped.
windows_tests() {
    local status=0
    tests/windows/run.sh || status=$?
    if [ "$status" -eq 77 ] && [ -n "${ZELBRIM_NO_SKIPS:-}" ]; then
        echo "test: the Windows tests under Wine were skipped although running as root" >&2
        return 1
    fi
    return "$status"
}

if ! run_stage "setup and builds" none scripts/setup.sh --test; then
    for stage in "unit tests" "system tests (helper mode)" "end-to-end tests (command mode)" fuzzing \
                 "Windows build" "Windows zip reproducible" "Windows tests under Wine" "Debian package"; do
        not_run "$stage"
    done
    summary
    exit 1
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ZELBRIM_BINARY="$PWD/build-test/app/zelbrim"
export PATH="$PWD/.venv/bin:$PATH"
# As root (as in CI) every test can run, so a skip means something is missing: fail instead.
if [ "$(id -u)" -eq 0 ]; then export ZELBRIM_NO_SKIPS=1; fi

# Stages run beside the system tests, recorded in a file of their own.
beside_the_system_tests() {
    stages="$logs/beside.tsv"
    run_stage fuzzing fuzz scripts/fuzz.sh "${ZELBRIM_FUZZ_SECONDS:-60}"
    # Cross-built with mingw-w64; then its unit tests and the release program under Wine.
    if run_stage "Windows build" none scripts/build-windows.sh --tests; then
        # One more cross-build from scratch, elsewhere: the same commit must give the same zip.
        run_stage "Windows zip reproducible" none scripts/check-windows-reproducible.sh
        run_stage "Windows tests under Wine" pytest windows_tests
    else
        not_run "Windows zip reproducible"
        not_run "Windows tests under Wine"
    fi
}
: >"$logs/beside.tsv"
# A script's background jobs ignore Ctrl-C; an interrupted run ends them too.
trap 'trap - INT TERM; kill -TERM 0' INT TERM
beside_the_system_tests >"$logs/beside.out" 2>&1 </dev/null &
beside=$!

# The Debian package: built, checked (lintian, desktop-file-validate, appstreamcli), built again from
# a second clone at another path for the same bytes, installed with apt-get, started from the menu as
# an ordinary user against the simulated board, and purged (tests/deb). Two release builds and
# waits on apt, pipx and the board: beside the others too, with its own desktop.
debian_package() {
    stages="$logs/deb.tsv"
    run_stage "Debian package" pytest python -m pytest -q -rs tests/deb
}
: >"$logs/deb.tsv"
debian_package >"$logs/deb.out" 2>&1 </dev/null &
deb_package=$!

run_stage "unit tests" gtest unit_tests
# mpremote in the program's helper interpreter
run_stage "system tests (helper mode)" pytest python -m pytest -q -rs tests --ignore=tests/windows --ignore=tests/deb "$@"
# mpremote as one command per file
run_stage "end-to-end tests (command mode)" pytest env ZELBRIM_E2E_TOOL_MODE=command \
    python -m pytest -q -rs tests/e2e "$@"

echo "== waiting for the stages run beside the tests above"
wait "$beside"
cat "$logs/beside.out"
cat "$logs/beside.tsv" >>"$stages"
wait "$deb_package"
cat "$logs/deb.out"
cat "$logs/deb.tsv" >>"$stages"
echo "== the whole run took $(( $(date +%s) - run_started )) s"
summary
