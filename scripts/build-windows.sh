#!/usr/bin/env bash
# Cross-builds Zelbrim for 64-bit Windows with mingw-w64 on Debian and packs
# build-windows/zelbrim-windows-x64.zip (a folder zelbrim/ that runs as it is).
#
#   scripts/build-windows.sh           dependencies (cached), zelbrim.exe, the zip
#   scripts/build-windows.sh --tests   also build-windows/tests/unit_tests.exe and the tools of the
#                                      tests under Wine (tests/windows/run.sh), and installs those tools
#
# The zip carries zelbrim/NOTICES.txt, the licence of everything in it. One commit gives the same
# zip, byte for byte: its times come from the commit (SOURCE_DATE_EPOCH), and its sha256 is
# written beside it (zelbrim-windows-x64.zip.sha256). ZELBRIM_WINDOWS_BUILD builds in another
# folder than build-windows/ (scripts/check-windows-reproducible.sh does, to compare).
#
# The dependencies (Tcl/Tk, GoogleTest) are built once into a cache outside the
# clone, one folder per dependency and version: ZELBRIM_WINDOWS_DEPS, or
# ${XDG_CACHE_HOME:-~/.cache}/zelbrim/windows-x64. A folder counts only once its build has
# finished, so an interrupted build is simply done again, and each is built under a lock of its
# own, so two builds sharing the cache wait for each other (scripts/dependency_cache.sh). Each
# dependency says in one line what it fetched and how that was checked; its full output is kept in
# <folder>.log beside it and shown only when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
. scripts/apt_install.sh
. scripts/dependency_cache.sh

with_tests=false
case "${1:-}" in
    "") ;;
    --tests) with_tests=true ;;
    *) echo "usage: scripts/build-windows.sh [--tests]" >&2; exit 2 ;;
esac

host=x86_64-w64-mingw32
# The -posix variant: GCC 12's default (win32 threads) mingw compiler has no std::thread or std::mutex.
export CC=$host-gcc-posix CXX=$host-g++-posix
jobs=2

tcltk_version=8.6.13
# Tcl/Tk 8.6.13's release day: the time any step of its build records instead of the time of building.
tcltk_source_date_epoch=1669075200
gtest_src=/usr/src/googletest

deps=${ZELBRIM_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/zelbrim/windows-x64}
build=$(realpath -m "${ZELBRIM_WINDOWS_BUILD:-$repo/build-windows}")

say() { echo "build-windows: $*" >&2; }
die() { say "$*"; exit 1; }
seconds_since() { echo $(( $(date +%s) - $1 )); }
# A dependency's builder says here, in one line, what it fetched and how that was checked.
summary() { echo "$*" >&3; }

install_packages() {
    local packages=(cmake ninja-build pkg-config nlohmann-json3-dev g++-mingw-w64-x86-64-posix
                    gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 autoconf automake libtool make zip
                    dpkg-dev googletest python3)
    # The tests under Wine: Wine itself, and what they read the window with; wrestool reads the exe's resources.
    $with_tests && packages+=(wine wine64 unzip tesseract-ocr tesseract-ocr-eng imagemagick xdotool wmctrl x11-utils
                              icoutils)
    apt_install "${packages[@]}"
}

# Fetches Debian source packages into the current folder through a private apt state: a deb-src
# list of our own, our own index and cache folders. The machine's apt sources stay untouched.
apt_state=""
prepare_apt_state() {
    [ -n "$apt_state" ] && return
    apt_state=$(mktemp -d)
    trap 'rm -rf "$apt_state"' EXIT
    mkdir -p "$apt_state/sources.list.d" "$apt_state/lists/partial" "$apt_state/cache/archives/partial"
    cat >"$apt_state/sources.list.d/zelbrim-deb-src.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt_private update -q >&2
}
apt_source() {
    apt_private source --download-only "$@"
}
apt_private() {
    apt-get -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_state/sources.list.d" \
        -o Dir::State::Lists="$apt_state/lists" -o Dir::Cache="$apt_state/cache" -o APT::Sandbox::User=root "$@"
}

# Where Tcl/Tk believe they are installed. tcl86.dll keeps this path as its default script library
# (zelbrim.exe always points it at lib\ beside itself), so it must be the same on every machine:
# the files are installed under $prefix with INSTALL_ROOT and moved up, never configured to live in
# the cache.
tcltk_install_prefix=/zelbrim-tcltk-$tcltk_version

# Tcl and Tk from Debian's own source packages, built with their win/ configure scripts. The same
# sources give the same DLLs wherever they are built: no link time (--no-insert-timestamp, and
# SOURCE_DATE_EPOCH for anything that asks for the time), the build folder mapped to /build in
# every recorded file name, the fixed install prefix above.
build_tcltk() {
    local prefix=$1 work stage
    prepare_apt_state
    work=$(mktemp -d)
    stage=$work/stage
    local cflags="-ffile-prefix-map=$work=/build" ldflags="-static-libgcc -Wl,--no-insert-timestamp"
    (
        cd "$work"
        apt_source "tcl8.6/bookworm" "tk8.6/bookworm" >&2
        summary "Debian's tcl8.6 and tk8.6 $tcltk_version source packages, checked by apt against Debian's signed index"
        tar xzf tcl8.6_${tcltk_version}+dfsg.orig.tar.gz
        tar xzf tk8.6_${tcltk_version}.orig.tar.gz
        [ -d tcl$tcltk_version/win ] && [ -d tk$tcltk_version/win ] || die "Debian's sources are not Tcl/Tk $tcltk_version"
        export SOURCE_DATE_EPOCH=$tcltk_source_date_epoch
        cd "$work/tcl$tcltk_version/win"
        ./configure --host=$host --prefix="$tcltk_install_prefix" --enable-64bit --enable-threads \
            CFLAGS="$cflags" LDFLAGS="$ldflags" >&2
        make -j$jobs >&2
        make install INSTALL_ROOT="$stage" >&2
        cd "$work/tk$tcltk_version/win"
        ./configure --host=$host --prefix="$tcltk_install_prefix" --enable-64bit --enable-threads \
            --with-tcl="$work/tcl$tcltk_version/win" CFLAGS="$cflags" LDFLAGS="$ldflags" >&2
        make -j$jobs >&2
        make install INSTALL_ROOT="$stage" >&2
        mv "$stage$tcltk_install_prefix"/* "$prefix/"
        # Tcl links against compat/zlib's prebuilt zlib1.dll; it must travel with tcl86.dll.
        cp "$work/tcl$tcltk_version/compat/zlib/win64/zlib1.dll" "$prefix/bin/"
    )
    rm -rf "$work"
}

# The licence texts of what the Tcl/Tk build ships, from the same Debian source packages: Tcl's and
# Tk's license.terms, and the licence of the zlib whose zlib1.dll Tcl brings along (compat/zlib).
fetch_tcltk_licenses() {
    local prefix=$1 work
    prepare_apt_state
    work=$(mktemp -d)
    (
        cd "$work"
        apt_source "tcl8.6/bookworm" "tk8.6/bookworm"
        summary "Debian's tcl8.6 and tk8.6 $tcltk_version source packages, checked by apt against Debian's signed index"
        tar xzf tcl8.6_${tcltk_version}+dfsg.orig.tar.gz tcl$tcltk_version/license.terms tcl$tcltk_version/compat/zlib
        tar xzf tk8.6_${tcltk_version}.orig.tar.gz tk$tcltk_version/license.terms
        cp tcl$tcltk_version/license.terms "$prefix/tcl-license.terms"
        cp tk$tcltk_version/license.terms "$prefix/tk-license.terms"
        # zlib's README ends with its licence: from "Copyright notice:" to the authors' addresses.
        sed -n '/^Copyright notice:/,/madler@/p' tcl$tcltk_version/compat/zlib/README >"$prefix/zlib-license.txt"
        grep -q "This notice may not be removed" "$prefix/zlib-license.txt" || die "no licence found in compat/zlib/README"
        sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' tcl$tcltk_version/compat/zlib/zlib.h >"$prefix/zlib-version"
    )
    rm -rf "$work"
}

# GoogleTest from Debian's googletest package (its sources), cross-compiled.
build_googletest() {
    local prefix=$1
    local work
    work=$(mktemp -d)
    summary "Debian's googletest $(googletest_version) sources in $gtest_src, as apt installed them"
    cmake -S "$gtest_src" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF >&2
    cmake --build "$work" -j$jobs >&2
    cmake --install "$work" >&2
    rm -rf "$work"
}

# What a dependency's build is made of besides its builder function: the settings it reads and the
# cross compilers (their Debian package versions). Part of every cache key.
recipe_inputs() {
    declare -p host tcltk_version tcltk_install_prefix tcltk_source_date_epoch gtest_src
    dpkg-query -W -f='${Package} ${Version}\n' gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix \
        binutils-mingw-w64-x86-64 mingw-w64-common 2>/dev/null
}

# nlohmann/json is header-only: Debian's headers and CMake package, copied into a folder of their own so
# the cross build sees them without seeing the rest of the build machine's /usr/include.
stage_nlohmann_json() {
    local prefix=$1
    summary "Debian's nlohmann-json3-dev headers, copied"
    mkdir -p "$prefix/include" "$prefix/share/cmake"
    cp -r /usr/include/nlohmann "$prefix/include/"
    cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

googletest_version() {
    dpkg-query -W -f='${Version}' googletest | sed 's/-[^-]*$//'
}

# Every DLL the package's programs import must be Windows' own or shipped beside them.
check_no_mingw_runtime() {
    local folder=$1 binary dll
    for binary in "$folder"/*.exe "$folder"/*.com "$folder"/*.dll; do
        for dll in $($host-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p'); do
            case "${dll,,}" in
                tcl86.dll|tk86.dll|zlib1.dll) ;;
                libgcc*|libstdc++*|libwinpthread*) die "$(basename "$binary") needs the MinGW runtime DLL $dll" ;;
            esac
        done
    done
}

# No symbols or debug sections in what ships (zelbrim.exe and zelbrim.com are linked with -s).
check_no_debug_sections() {
    local folder=$1 binary
    for binary in "$folder"/*.exe "$folder"/*.com "$folder"/*.dll; do
        if $host-objdump -h "$binary" | grep -q ' \.debug_'; then
            die "$(basename "$binary") carries debug sections"
        fi
    done
}

# No path of the building machine in anything that ships: the clone, the build folder, the
# dependency cache, the home folder, the temporary folders the dependencies were built in.
check_no_build_paths() {
    local folder=$1 found
    found=$(grep -rlaF -e "$repo" -e "$build" -e "$deps" -e "${HOME:-/nonexistent}/" -e "${TMPDIR:-/tmp}/tmp." "$folder" || true)
    [ -z "$found" ] || die "these files carry a path of this machine: ${found//$'\n'/, }"
}

# The notice sections of NOTICES.txt that each program and DLL in the zip needs. A program or DLL
# missing here stops the build: nothing ships without its licence.
declare -A notices_needed=(
    [zelbrim.exe]="Zelbrim|mingw-w64 runtime and winpthreads|GCC runtime libraries"
    [zelbrim.com]="Zelbrim|mingw-w64 runtime and winpthreads|GCC runtime libraries"
    [tcl86.dll]="Tcl"
    [tk86.dll]="Tk"
    [zlib1.dll]="zlib"
)

notice_section() {
    local rule
    rule=$(printf '=%.0s' {1..78})
    printf '\n\n%s\n==== %s ====\n%s\n\n' "$rule" "$1" "$rule"
}

# zelbrim/NOTICES.txt: the licence of everything the zip ships or zelbrim.exe has linked in, with
# Windows line endings for Notepad.
write_notices() {
    local notices=$1 version=$2 licenses=$3 gcc_copyright=/usr/share/doc/gcc-mingw-w64-base/copyright
    {
        cat <<EOF
Zelbrim $version for Windows: licences

Zelbrim is free software under the MIT License (the first section below). The
other parts of this folder, and the libraries built into the programs, come with
the licences that follow it:

  zelbrim.exe, zelbrim.com           Zelbrim
  README.txt, Resources\             Zelbrim
  zelbrim.exe, zelbrim.com (linked in)  mingw-w64 runtime and winpthreads
  zelbrim.exe, zelbrim.com (linked in)  GCC runtime libraries (libstdc++, libgcc)
  tcl86.dll, lib\tcl8.6, lib\tcl8    Tcl $tcltk_version
  tk86.dll, lib\tk8.6                Tk $tcltk_version
  zlib1.dll                          zlib $(cat "$licenses/zlib-version"), as Tcl ships it
EOF
        notice_section "Zelbrim"
        cat "$repo/LICENSE"
        notice_section "mingw-w64 runtime and winpthreads"
        echo "The mingw-w64 C runtime and winpthreads, as Debian packages them (mingw-w64-common's copyright file):"
        echo
        cat /usr/share/doc/mingw-w64-common/copyright
        notice_section "GCC runtime libraries"
        cat <<EOF
libstdc++ and libgcc are under the GNU General Public License version 3 with the
GCC Runtime Library Exception version 3.1, which lets programs compiled with GCC
be distributed under terms of their own choice. Both texts follow (from Debian's
gcc-mingw-w64-base copyright file and /usr/share/common-licenses/GPL-3).

EOF
        sed -n '/^GCC RUNTIME LIBRARY EXCEPTION$/,/requirements of the license of GCC\.$/p' "$gcc_copyright"
        echo
        cat /usr/share/common-licenses/GPL-3
        notice_section "Tcl"
        cat "$licenses/tcl-license.terms"
        notice_section "Tk"
        cat "$licenses/tk-license.terms"
        notice_section "zlib"
        cat "$licenses/zlib-license.txt"
    } | sed 's/\r*$/\r/' >"$notices"
    grep -q "^2\. No Weakening of GCC Copyleft\." "$notices" || die "no GCC Runtime Library Exception in $gcc_copyright"
}

# The table at the top of NOTICES.txt names every file and folder of the package (lib\ by its
# folders), so that nothing is added to the zip without saying under which licence it comes.
check_notices_table() {
    local unnamed
    unnamed=$(python3 - "$1" <<'PYTHON'
import re, sys
from pathlib import Path
folder = Path(sys.argv[1])
text = (folder / "NOTICES.txt").read_text(encoding="utf-8").replace("\r\n", "\n")
table = text.split("\n====", 1)[0]
entries = [path for path in folder.iterdir() if path.name not in ("NOTICES.txt", "lib")]
entries += list((folder / "lib").iterdir())
for path in sorted(entries):
    name = str(path.relative_to(folder)).replace("/", "\\")
    if not re.search(r"(^|[ ,])" + re.escape(name) + r"([\\, ]|$)", table, re.MULTILINE):
        print(name)
PYTHON
    )
    [ -z "$unnamed" ] || die "the table at the top of NOTICES.txt does not name: ${unnamed//$'\n'/, }"
}

# Every program and DLL in the folder, however deep, has its sections in NOTICES.txt.
check_notices() {
    local folder=$1 binary name section sections
    while IFS= read -r binary; do
        name=$(basename "$binary")
        sections=${notices_needed[${name,,}]:-}
        [ -n "$sections" ] || die "$binary has no entry in the table of licence notices (notices_needed)"
        IFS='|' read -ra sections <<<"$sections"
        for section in "${sections[@]}"; do
            grep -qxF "==== $section ===="$'\r' "$folder/NOTICES.txt" ||
                die "NOTICES.txt has no section \"$section\" for $binary"
        done
    done < <(cd "$folder" && find . -type f \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.com' \) | sed 's|^\./||')
}

# The commit's time stands in wherever a tool would record the time of the build.
set_source_date_epoch() {
    [ -n "${SOURCE_DATE_EPOCH:-}" ] && return
    SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct 2>/dev/null) || {
        SOURCE_DATE_EPOCH=315532800
        say "not a git checkout: the zip's times are 1980-01-01 (set SOURCE_DATE_EPOCH to choose)"
    }
    export SOURCE_DATE_EPOCH
}

main() {
    install_packages
    deps_start=$(date +%s)
    cached "tcltk-licenses-$tcltk_version" fetch_tcltk_licenses
    licenses=$dependency_folder
    cached "tcltk-$tcltk_version" build_tcltk
    tcltk=$dependency_folder
    cached "nlohmann-json-$(dpkg-query -W -f='${Version}' nlohmann-json3-dev | sed 's/-[^-]*$//')" stage_nlohmann_json
    json=$dependency_folder
    roots="$tcltk;$json"
    if $with_tests; then
        cached "googletest-$(googletest_version)" build_googletest
        roots="$roots;$dependency_folder"
    fi
    say "dependencies ready in $(seconds_since "$deps_start") s"

    set_source_date_epoch
    say "cross-building Zelbrim"
    build_start=$(date +%s)
    # --fresh: library paths found for an earlier dependency folder must not outlive it.
    cmake --fresh -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_ROOT_PATH="$roots" -DZELBRIM_TESTS=$($with_tests && echo ON || echo OFF) >/dev/null
    cmake --build "$build" -j$jobs
    say "cross-built in $(seconds_since "$build_start") s"

    if $with_tests; then
        # For the tests under Wine: a Windows tclsh with the dde package, which relays the tests'
        # requests to the test copy of zelbrim.exe (tests/windows/wine.py); that copy takes the dde
        # package from here too. Tcl finds its scripts in ../lib beside bin/.
        local tools=$build/tests/windows/tcl
        rm -rf "$tools"
        mkdir -p "$tools/bin" "$tools/lib"
        cp "$tcltk/bin/tclsh86.exe" "$tcltk/bin/tcl86.dll" "$tcltk/bin/zlib1.dll" "$tools/bin/"
        cp -r "$tcltk/lib/tcl8.6" "$tcltk/lib/dde1.4" "$tools/lib/"
    fi

    # The package: a folder that runs as it is, from a console or by double-click. Tcl looks for its
    # scripts beside the program in lib/ (zelbrim.exe points TCL_LIBRARY there).
    package=$build/package/zelbrim
    rm -rf "$build/package" "$build/zelbrim-windows-x64.zip"
    mkdir -p "$package/lib"
    # zelbrim.com: the same program for a command prompt, which waits for it (app/CMakeLists.txt).
    cp "$build/app/zelbrim.exe" "$build/app/zelbrim.com" "$package/"
    cp "$tcltk/bin/tcl86.dll" "$tcltk/bin/tk86.dll" "$tcltk/bin/zlib1.dll" "$package/"
    # Tcl's build leaves debug sections in its DLLs. strip stamps them with SOURCE_DATE_EPOCH: Tcl/Tk's
    # own, so that the DLLs are the same whatever the commit.
    SOURCE_DATE_EPOCH=$tcltk_source_date_epoch $host-strip "$package"/*.dll
    cp -r "$tcltk/lib/tcl8.6" "$tcltk/lib/tk8.6" "$tcltk/lib/tcl8" "$package/lib/"
    # Tcl's and Tk's demos and static libraries are of no use to the program.
    rm -rf "$package/lib/tk8.6/demos" "$package/lib"/*/*.a
    mkdir -p "$package/Resources/RP2040"
    cp -r Resources/azure.tcl Resources/theme Resources/icon1.ico "$package/Resources/"
    find Resources/RP2040 -maxdepth 1 -type f -exec cp {} "$package/Resources/RP2040/" \;
    local version
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    # The user's first read: mpremote, how to start, where the board's files go. Notepad line endings.
    sed -e "s/@VERSION@/$version/" -e 's/\r*$/\r/' docs/windows-zip-README.txt >"$package/README.txt"
    check_no_mingw_runtime "$package"
    check_no_debug_sections "$package"
    check_no_build_paths "$package"
    write_notices "$package/NOTICES.txt" "$version" "$licenses"
    check_notices "$package"
    check_notices_table "$package"
    # Sorted entries with the commit's time and fixed modes: the same files give the same zip.
    rm -f "$build/zelbrim-windows-x64.zip.sha256"
    python3 scripts/pack_zip.py "$build/zelbrim-windows-x64.zip" "$build/package" zelbrim "$SOURCE_DATE_EPOCH"
    (cd "$build" && sha256sum zelbrim-windows-x64.zip >zelbrim-windows-x64.zip.sha256)
    say "packed $build/zelbrim-windows-x64.zip ($(du -k "$build/zelbrim-windows-x64.zip" | cut -f1) KiB)," \
        "sha256 $(cut -d' ' -f1 "$build/zelbrim-windows-x64.zip.sha256")"
}

# All of the script is read before any of it runs, so editing it meanwhile cannot derail a build.
main "$@"
