#!/usr/bin/env bash
# Cross-builds Zelbrim for 64-bit Windows with mingw-w64 on Debian and packs
# build-windows/zelbrim-windows-x64.zip (a folder zelbrim/ that runs as it is).
#
#   scripts/build-windows.sh           dependencies (cached), zelbrim.exe, the zip
#   scripts/build-windows.sh --tests   also build-windows/tests/unit_tests.exe and the tools of the
#                                      tests under Wine (tests/windows/run.sh), and installs those tools
#
# The dependencies (Tcl/Tk, GoogleTest) are built once into a cache outside the
# clone, one folder per dependency and version: ZELBRIM_WINDOWS_DEPS, or
# ${XDG_CACHE_HOME:-~/.cache}/zelbrim/windows-x64. A folder counts only once its build has
# finished, so an interrupted build is simply done again.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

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
gtest_src=/usr/src/googletest

deps=${ZELBRIM_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/zelbrim/windows-x64}
build=$repo/build-windows

say() { echo "build-windows: $*" >&2; }
die() { say "$*"; exit 1; }
seconds_since() { echo $(( $(date +%s) - $1 )); }

install_packages() {
    local packages=(cmake ninja-build pkg-config nlohmann-json3-dev g++-mingw-w64-x86-64-posix
                    gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 autoconf automake libtool make zip
                    dpkg-dev googletest)
    # The tests under Wine: Wine itself, and what they read the window with.
    $with_tests && packages+=(wine wine64 unzip tesseract-ocr tesseract-ocr-eng imagemagick xdotool wmctrl x11-utils)
    local missing=() package
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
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

# Tcl and Tk from Debian's own source packages, built with their win/ configure scripts.
build_tcltk() {
    local prefix=$1 work
    prepare_apt_state
    work=$(mktemp -d)
    (
        cd "$work"
        apt_source "tcl8.6/bookworm" "tk8.6/bookworm" >&2
        tar xzf tcl8.6_${tcltk_version}+dfsg.orig.tar.gz
        tar xzf tk8.6_${tcltk_version}.orig.tar.gz
        [ -d tcl$tcltk_version/win ] && [ -d tk$tcltk_version/win ] || die "Debian's sources are not Tcl/Tk $tcltk_version"
        cd "$work/tcl$tcltk_version/win"
        ./configure --host=$host --prefix="$prefix" --enable-64bit --enable-threads LDFLAGS=-static-libgcc >&2
        make -j$jobs >&2
        make install >&2
        cd "$work/tk$tcltk_version/win"
        ./configure --host=$host --prefix="$prefix" --enable-64bit --enable-threads \
            --with-tcl="$work/tcl$tcltk_version/win" LDFLAGS=-static-libgcc >&2
        make -j$jobs >&2
        make install >&2
        # Tcl links against compat/zlib's prebuilt zlib1.dll; it must travel with tcl86.dll.
        cp "$work/tcl$tcltk_version/compat/zlib/win64/zlib1.dll" "$prefix/bin/"
    )
    rm -rf "$work"
}

# GoogleTest from Debian's googletest package (its sources), cross-compiled.
build_googletest() {
    local prefix=$1
    local work
    work=$(mktemp -d)
    cmake -S "$gtest_src" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF >&2
    cmake --build "$work" -j$jobs >&2
    cmake --install "$work" >&2
    rm -rf "$work"
}

# Builds one dependency into $deps/<name> unless a finished build is there already.
cached() {
    local name=$1 builder=$2 start
    local prefix=$deps/$name
    if [ -f "$prefix/.complete" ]; then
        say "$name: cached in $prefix"
        return
    fi
    say "$name: building into $prefix"
    start=$(date +%s)
    rm -rf "$prefix"
    mkdir -p "$prefix"
    "$builder" "$prefix"
    touch "$prefix/.complete"
    say "$name: built in $(seconds_since "$start") s"
}

# nlohmann/json is header-only: Debian's headers and CMake package, copied into a folder of their own so
# the cross build sees them without seeing the rest of the build machine's /usr/include.
stage_nlohmann_json() {
    local prefix=$1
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
    for binary in "$folder"/*.exe "$folder"/*.dll; do
        for dll in $($host-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p'); do
            case "${dll,,}" in
                tcl86.dll|tk86.dll|zlib1.dll) ;;
                libgcc*|libstdc++*|libwinpthread*) die "$(basename "$binary") needs the MinGW runtime DLL $dll" ;;
            esac
        done
    done
}

main() {
    install_packages
    deps_start=$(date +%s)
    tcltk=tcltk-$tcltk_version
    cached "$tcltk" build_tcltk
    json=nlohmann-json-$(dpkg-query -W -f='${Version}' nlohmann-json3-dev | sed 's/-[^-]*$//')
    cached "$json" stage_nlohmann_json
    roots="$deps/$tcltk;$deps/$json"
    if $with_tests; then
        gtest=googletest-$(googletest_version)
        cached "$gtest" build_googletest
        roots="$roots;$deps/$gtest"
    fi
    say "dependencies ready in $(seconds_since "$deps_start") s"

    say "cross-building Zelbrim"
    build_start=$(date +%s)
    # --fresh: library paths found for an earlier dependency folder must not outlive it.
    cmake --fresh -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_ROOT_PATH="$roots" -DZELBRIM_TESTS=$($with_tests && echo ON || echo OFF) >/dev/null
    cmake --build "$build" -j$jobs
    say "cross-built in $(seconds_since "$build_start") s"

    # The package: a folder that runs as it is, from a console or by double-click. Tcl looks for its
    # scripts beside the program in lib/ (zelbrim.exe points TCL_LIBRARY there).
    package=$build/package/zelbrim
    rm -rf "$build/package" "$build/zelbrim-windows-x64.zip"
    mkdir -p "$package/lib"
    cp "$build/app/zelbrim.exe" "$package/"
    $host-strip "$package/zelbrim.exe"
    cp "$deps/$tcltk/bin/tcl86.dll" "$deps/$tcltk/bin/tk86.dll" "$deps/$tcltk/bin/zlib1.dll" "$package/"
    cp -r "$deps/$tcltk/lib/tcl8.6" "$deps/$tcltk/lib/tk8.6" "$deps/$tcltk/lib/tcl8" "$package/lib/"
    # Tcl's and Tk's demos and static libraries are of no use to the program.
    rm -rf "$package/lib/tk8.6/demos" "$package/lib"/*/*.a
    mkdir -p "$package/Resources/RP2040"
    cp -r Resources/azure.tcl Resources/theme Resources/icon1.ico "$package/Resources/"
    find Resources/RP2040 -maxdepth 1 -type f -exec cp {} "$package/Resources/RP2040/" \;
    check_no_mingw_runtime "$package"
    (cd "$build/package" && zip -q -r -X "$build/zelbrim-windows-x64.zip" zelbrim)
    say "packed $build/zelbrim-windows-x64.zip ($(du -k "$build/zelbrim-windows-x64.zip" | cut -f1) KiB)"
}

# All of the script is read before any of it runs, so editing it meanwhile cannot derail a build.
main "$@"
