#!/usr/bin/env bash
# Same commit, same bytes: builds the Windows zip a second time, from scratch in a folder of its
# own (another path, so no path of the build machine may leak into it), and compares its sha256
# with the one scripts/build-windows.sh wrote beside build-windows/zelbrim-windows-x64.zip.
# The dependencies come from the cache, so this costs one more cross-build of Zelbrim.
set -euo pipefail
cd "$(dirname "$0")/.."
first=build-windows
[ -f "$first/zelbrim-windows-x64.zip.sha256" ] || {
    echo "check-windows-reproducible: no $first/zelbrim-windows-x64.zip.sha256: run scripts/build-windows.sh first" >&2
    exit 1
}
again=$(mktemp -d)
trap 'rm -rf "$again"' EXIT
start=$(date +%s)
ZELBRIM_WINDOWS_BUILD="$again/build" scripts/build-windows.sh >"$again/log" 2>&1 || {
    cat "$again/log" >&2
    echo "check-windows-reproducible: the second build failed" >&2
    exit 1
}
if cmp -s "$first/zelbrim-windows-x64.zip.sha256" "$again/build/zelbrim-windows-x64.zip.sha256"; then
    echo "check-windows-reproducible: a second build gives the same zip," \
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
