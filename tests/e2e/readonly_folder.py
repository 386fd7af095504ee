#!/usr/bin/env python3
"""Run a command with one folder mounted read-only over itself.

    readonly_folder.py FOLDER -- COMMAND [ARGS...]

Only as the rig's command (tests/rig/fakeboards.py -- readonly_folder.py ...),
inside the rig's private mount namespace: anywhere else it refuses to touch
the mounts.
"""

import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "rig"))

import rig_mounts  # noqa: E402

MS_RDONLY = 0x1
MS_REMOUNT = 0x20


def main(argv):
    if len(argv) < 3 or argv[1] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    folder, command = argv[0], argv[2:]
    # The rig forks, builds its namespace in the child and runs us there; its
    # own process, our parent, stays in the caller's namespace.
    if os.readlink("/proc/self/ns/mnt") == os.readlink(f"/proc/{os.getppid()}/ns/mnt"):
        print("readonly_folder.py: not in a private mount namespace; refusing to remount", file=sys.stderr)
        return 70
    rig_mounts.bind(folder, folder)
    rig_mounts.mount(None, folder, flags=MS_REMOUNT | rig_mounts.MS_BIND | MS_RDONLY)
    os.execvp(command[0], command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
