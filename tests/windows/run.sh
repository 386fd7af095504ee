#!/usr/bin/env bash
# Runs the Windows tests (the cross-built unit tests and the release zelbrim.exe) under Wine.
# Build first with scripts/build-windows.sh --tests.
#
# Wine turns every /dev/ttyS*, ttyUSB* and ttyACM* it sees into a COM port a program may open, so
# the tests run inside the namespace rig with no board: a private mount namespace whose /dev holds
# none of the host's serial devices (root, or a user namespace where the kernel allows one).
set -euo pipefail
cd "$(dirname "$0")/../.."
# The Windows CPython with the real mpremote (fetched and prepared once, then cached).
python3 tests/windows/windows_python.py
exec python3 tests/rig/fakeboards.py --user-namespace -- python3 -m pytest -q -rs tests/windows "$@"
