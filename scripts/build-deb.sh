#!/usr/bin/env bash
# Builds the Debian package of Zelbrim for Debian 12 (bookworm), amd64:
#
#   scripts/build-deb.sh     ->  build-deb/zelbrim_<version>_amd64.deb and its .sha256 beside it
#
# <version> is the program's (project() in CMakeLists.txt) with the Debian revision of the newest
# entry of packaging/debian/changelog. The package holds /usr/bin/zelbrim (built against Debian's
# Tcl/Tk and libserialport, which it depends on), the desktop entry, the icon as PNGs taken from
# Resources/icon1.ico, the AppStream metadata, the manual page, the copyright file and changelog,
# and the template Resources in /usr/share/zelbrim, which each user's first start copies
# (app/resources_home.h).
#
# One commit gives the same package, byte for byte, from any clone at any path: every time in it is
# the commit's (SOURCE_DATE_EPOCH), every file is root's with fixed modes, the compiler maps the
# clone's and the build folder's paths away, the compressed files carry no name or time, and the
# build stops if any file (the compressed ones read unpacked) holds a path of this machine.
# ZELBRIM_DEB_BUILD builds in another folder than build-deb/. The package needs no dependency
# cache; two builds into one folder at once wait for each other (flock on <folder>/.lock).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
. scripts/apt_install.sh

out=$(realpath -m "${ZELBRIM_DEB_BUILD:-$repo/build-deb}")
packaging=$repo/packaging/debian
jobs=2

say() { echo "build-deb: $*" >&2; }
die() { say "$*"; exit 1; }

install_packages() {
    apt_install build-essential cmake ninja-build pkg-config tk8.6-dev libserialport-dev nlohmann-json3-dev \
        dpkg-dev icoutils
}

# The commit's time stands in wherever a tool would record the time of the build.
set_source_date_epoch() {
    [ -n "${SOURCE_DATE_EPOCH:-}" ] && return
    SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct 2>/dev/null) || {
        SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$packaging/changelog" -S Timestamp)
        say "not a git checkout: the package's times are those of its changelog entry"
    }
    export SOURCE_DATE_EPOCH
}

# The program's version, checked against every file that names it.
package_version() {
    local upstream version
    upstream=$(sed -n 's/^project(zelbrim VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
    [ -n "$upstream" ] || die "no version in project() of CMakeLists.txt"
    version=$(dpkg-parsechangelog -l "$packaging/changelog" -S Version)
    [ "${version%-*}" = "$upstream" ] || die "packaging/debian/changelog is for $version, the program is $upstream"
    grep -q "<release version=\"$upstream\"" "$packaging/org.zelbrim.Zelbrim.metainfo.xml" ||
        die "the AppStream metadata has no release $upstream"
    grep -q "^\.TH ZELBRIM 1 .* \"Zelbrim $upstream\"" "$packaging/zelbrim.1" || die "zelbrim.1 is not for $upstream"
    echo "$version"
}

# Release build with Debian's hardening flags. The clone's and the build folder's paths are mapped
# away by CMakeLists.txt for a build without build-tree Resources; no debug information is built.
build_program() {
    local build=$1 cflags cxxflags ldflags
    export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath"
    export DEB_CFLAGS_MAINT_STRIP="-g" DEB_CXXFLAGS_MAINT_STRIP="-g"
    cflags="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    ldflags=$(dpkg-buildflags --get LDFLAGS)
    cmake --fresh -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELBRIM_TESTS=OFF \
        -DZELBRIM_BUILD_TREE_RESOURCES=OFF -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
        -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
    cmake --build "$build" -j$jobs --target zelbrim
}

# Each image of the .ico as hicolor/<size>x<size>/apps/zelbrim.png.
install_icons() {
    local root=$1 work line index width
    work=$(mktemp -d)
    while read -r line; do
        index=$(sed -n 's/.*--index=\([0-9]*\).*/\1/p' <<<"$line")
        width=$(sed -n 's/.*--width=\([0-9]*\).*/\1/p' <<<"$line")
        icotool -x --index="$index" -o "$work/icon.png" Resources/icon1.ico
        install -D -m 0644 "$work/icon.png" "$root/usr/share/icons/hicolor/${width}x${width}/apps/zelbrim.png"
    done < <(icotool -l Resources/icon1.ico)
    rm -rf "$work"
    for width in 48 256; do
        [ -f "$root/usr/share/icons/hicolor/${width}x${width}/apps/zelbrim.png" ] ||
            die "Resources/icon1.ico has no ${width}x${width} image"
    done
}

# The template each user's first start copies: as in the Windows zip, the theme, the icon and the
# regular files of the upload folder.
install_resources() {
    local target=$1/usr/share/zelbrim/Resources file
    mkdir -p "$target/RP2040"
    cp -r Resources/azure.tcl Resources/theme Resources/icon1.ico "$target/"
    find Resources/RP2040 -maxdepth 1 -type f -exec cp {} "$target/RP2040/" \;
}

install_docs() {
    local root=$1 doc=$1/usr/share/doc/zelbrim
    mkdir -p "$doc" "$root/usr/share/man/man1"
    {
        grep -v '^#' "$packaging/copyright.in"
        echo "License: Expat"
        sed -n '/^Permission is hereby granted/,$p' LICENSE | sed 's/^$/./; s/^/ /'
    } >"$doc/copyright"
    # -n: no name or time in the gzip header.
    gzip -9n <"$packaging/changelog" >"$doc/changelog.Debian.gz"
    gzip -9n <"$packaging/zelbrim.1" >"$root/usr/share/man/man1/zelbrim.1.gz"
}

# Depends from the libraries the program links, as Debian's shlibs files name their packages.
program_depends() {
    local program=$1 work line
    work=$(mktemp -d)
    mkdir "$work/debian"
    printf 'Source: zelbrim\n\nPackage: zelbrim\nArchitecture: amd64\n' >"$work/debian/control"
    line=$(cd "$work" && dpkg-shlibdeps -O "$program" 2>/dev/null)
    rm -rf "$work"
    line=${line#shlibs:Depends=}
    for package in libtcl8.6 libtk8.6 libserialport0; do
        grep -qE "(^|, )$package( |,|$)" <<<"$line" || die "the program does not depend on $package: $line"
    done
    echo "$line"
}

# The size dpkg-gencontrol would give: each file in KiB, rounded up; each other entry 1.
installed_size() {
    find "$1" -path "$1/DEBIAN" -prune -o -mindepth 1 -printf '%y %s\n' |
        awk '{ size += ($1 == "f") ? int(($2 + 1023) / 1024) : 1 } END { print size }'
}

# No path of this machine in any file: the clone, the build folder, the home folder, the
# temporary folders.
check_no_build_paths() {
    local root=$1 found file
    found=$(grep -rlaF -e "$repo" -e "$out" -e "${HOME:-/nonexistent}/" -e "${TMPDIR:-/tmp}/tmp." "$root" || true)
    while IFS= read -r file; do
        if zcat "$file" | grep -qaF -e "$repo" -e "$out" -e "${HOME:-/nonexistent}/"; then
            found+=$'\n'"$file (unpacked)"
        fi
    done < <(find "$root" -name '*.gz')
    [ -z "$found" ] || die "these files carry a path of this machine: ${found//$'\n'/, }"
}

main() {
    install_packages
    mkdir -p "$out"
    local lock
    exec {lock}>"$out/.lock"
    if ! flock -n "$lock"; then
        say "another build is using $out; waiting for it"
        flock "$lock"
    fi
    umask 022
    set_source_date_epoch
    local version root deb
    version=$(package_version)
    say "building Zelbrim $version"
    build_program "$out/cmake"

    root=$out/root
    rm -rf "$root" "$out"/*.deb "$out"/*.deb.sha256
    install -D -m 0755 "$out/cmake/app/zelbrim" "$root/usr/bin/zelbrim"
    # As dh_strip does: no symbols, no compiler comment.
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/zelbrim"
    install -D -m 0644 "$packaging/org.zelbrim.Zelbrim.desktop" "$root/usr/share/applications/org.zelbrim.Zelbrim.desktop"
    install -D -m 0644 "$packaging/org.zelbrim.Zelbrim.metainfo.xml" \
        "$root/usr/share/metainfo/org.zelbrim.Zelbrim.metainfo.xml"
    install_icons "$root"
    install_resources "$root"
    install_docs "$root"
    if [ -f "$packaging/lintian-overrides" ]; then
        install -D -m 0644 "$packaging/lintian-overrides" "$root/usr/share/lintian/overrides/zelbrim"
    fi
    find "$root" -type d -exec chmod 0755 {} +
    find "$root" -type f ! -path "$root/usr/bin/*" -exec chmod 0644 {} +
    check_no_build_paths "$root"

    mkdir -p "$root/DEBIAN"
    sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$(installed_size "$root")/" \
        -e "s/@DEPENDS@/$(program_depends "$root/usr/bin/zelbrim")/" "$packaging/control.in" >"$root/DEBIAN/control"
    (cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"
    chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
    find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

    deb=$out/zelbrim_${version}_amd64.deb
    # One compressor thread: the same bytes whatever the machine's number of CPUs.
    dpkg-deb --root-owner-group --threads-max=1 -Zxz --build "$root" "$deb" >/dev/null
    (cd "$out" && sha256sum "$(basename "$deb")" >"$(basename "$deb").sha256")
    say "packed $deb ($(du -k "$deb" | cut -f1) KiB), sha256 $(cut -d' ' -f1 "$deb.sha256")"
}

# All of the script is read before any of it runs, so editing it meanwhile cannot derail a build.
main "$@"
