#!/usr/bin/env bash
# Installs everything Zelbrim needs on a fresh Debian machine and builds it.
#   scripts/setup.sh          packages, mpremote, release build in build/
#   scripts/setup.sh --test   also the test tools, and the sanitizer build in build-test/
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=false
[ "${1:-}" = "--test" ] && with_tests=true

packages=(build-essential cmake ninja-build pkg-config tk8.6-dev libserialport-dev nlohmann-json3-dev
          python3 python3-venv python3-pip)
if $with_tests; then
    packages+=(libgtest-dev googletest tk8.6 xvfb xauth xdotool x11-utils imagemagick openbox wmctrl util-linux
               clang libclang-rt-14-dev valgrind
               # The Debian package's build and checks (scripts/build-deb.sh, tests/deb).
               dpkg-dev icoutils lintian desktop-file-utils appstream git)
fi

. scripts/apt_install.sh
apt_install "${packages[@]}"

# mpremote lives in the project's own virtual environment, so the system Python stays untouched.
if [ ! -x .venv/bin/python ]; then
    python3 -m venv .venv
fi
python_packages=(mpremote==1.26.1)
$with_tests && python_packages+=(pytest)
.venv/bin/python -m pip install -q --disable-pip-version-check "${python_packages[@]}"
.venv/bin/mpremote --version | grep -q "1.26.1" || { echo "setup: mpremote 1.26.1 did not install" >&2; exit 1; }

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELBRIM_TESTS=OFF >/dev/null
cmake --build build
if $with_tests; then
    cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELBRIM_SANITIZE=ON >/dev/null
    cmake --build build-test
    # valgrind cannot run a sanitizer build: a plain debug build for the memcheck test.
    cmake -S . -B build-valgrind -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELBRIM_SANITIZE=OFF -DZELBRIM_TESTS=OFF >/dev/null
    cmake --build build-valgrind
fi
