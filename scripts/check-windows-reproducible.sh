#!/usr/bin/env bash
# Same commit, same bytes, on any machine: builds the Windows zip a second time, from scratch in a
# folder of its own, with its dependencies (Tcl/Tk) from a second cache at another path, and
# compares its sha256 with the one scripts/build-windows.sh wrote beside
# build-windows/zelbrim-windows-x64.zip. A path, a time or anything else of one build that gets
# into a shipped file then shows as a difference.
#
# The second cache (ZELBRIM_WINDOWS_DEPS_AGAIN, or ${XDG_CACHE_HOME:-~/.cache}/zelbrim/again/windows-x64)
# is keyed like the first by a digest of each dependency's recipe: its dependencies are built only
# when their recipe changes (a few minutes then), and otherwise this costs one more cross-build of
# Zelbrim.
set -euo pipefail
cd "$(dirname "$0")/.."
first=build-windows
[ -f "$first/zelbrim-windows-x64.zip.sha256" ] || {
    echo "check-windows-reproducible: no $first/zelbrim-windows-x64.zip.sha256: run scripts/build-windows.sh first" >&2
    exit 1
}
first_deps=${ZELBRIM_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/zelbrim/windows-x64}
second_deps=${ZELBRIM_WINDOWS_DEPS_AGAIN:-${XDG_CACHE_HOME:-$HOME/.cache}/zelbrim/again/windows-x64}
if [ "$(realpath -m "$first_deps")" = "$(realpath -m "$second_deps")" ]; then
    echo "check-windows-reproducible: the second dependency cache must not be the first ($first_deps)" >&2
    exit 1
fi
again=$(mktemp -d)
trap 'rm -rf "$again"' EXIT
start=$(date +%s)
ZELBRIM_WINDOWS_DEPS="$second_deps" ZELBRIM_WINDOWS_BUILD="$again/build" scripts/build-windows.sh >"$again/log" 2>&1 || {
    cat "$again/log" >&2
    echo "check-windows-reproducible: the second build failed" >&2
    exit 1
}
if cmp -s "$first/zelbrim-windows-x64.zip.sha256" "$again/build/zelbrim-windows-x64.zip.sha256"; then
    echo "check-windows-reproducible: a second build, with the dependencies from $second_deps, gives the same zip," \
         "sha256 $(cut -d' ' -f1 "$first/zelbrim-windows-x64.zip.sha256") ($(( $(date +%s) - start )) s)"
    exit 0
fi
echo "check-windows-reproducible: a second build of the same sources gives another zip; what differs:" >&2
mkdir "$again/first" "$again/second"
unzip -q "$first/zelbrim-windows-x64.zip" -d "$again/first"
unzip -q "$again/build/zelbrim-windows-x64.zip" -d "$again/second"
diff -rq "$again/first" "$again/second" >&2 || true
diff <(zipinfo -v "$first/zelbrim-windows-x64.zip" | grep -v '^Archive:') \
     <(zipinfo -v "$again/build/zelbrim-windows-x64.zip" | grep -v '^Archive:') | head -40 >&2 || true
exit 1
