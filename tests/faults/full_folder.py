#!/usr/bin/env python3
"""Run a command with one folder on a file system that is full.

    full_folder.py FOLDER SCRATCH [FREE_BYTES] -- COMMAND [ARGS...]

Only as the rig's command (tests/rig/fakeboards.py -- full_folder.py ...),
inside the rig's private mount namespace: anywhere else it refuses to touch
the mounts. A small tmpfs is mounted on SCRATCH (an empty folder), FOLDER's
contents are copied into it and the copy is mounted over FOLDER; a filler file
beside the copy, outside FOLDER, then takes every byte that is left, or all
but FREE_BYTES (rounded down to whole pages), so that a larger write starts
and then runs out of space. The host
keeps seeing its own FOLDER unchanged; the command's view is reachable from
outside through /proc/PID/root.
"""

import errno
import os
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "rig"))

import rig_mounts  # noqa: E402

TMPFS_SIZE = "512k"
FILLER_CHUNK = 4096


def fill_up(path):
    """Write to path until the file system refuses another byte."""
    with open(path, "wb", buffering=0) as filler:
        for size in (FILLER_CHUNK, 1):
            try:
                while True:
                    filler.write(b"\0" * size)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise


def main(argv):
    split = argv.index("--") if "--" in argv else -1
    if split not in (2, 3) or split == len(argv) - 1 or (split == 3 and not argv[2].isdigit()):
        print(__doc__, file=sys.stderr)
        return 2
    folder, scratch, command = Path(argv[0]), Path(argv[1]), argv[split + 1:]
    free_bytes = int(argv[2]) if split == 3 else 0
    # The rig forks, builds its namespace in the child and runs us there; its
    # own process, our parent, stays in the caller's namespace.
    if os.readlink("/proc/self/ns/mnt") == os.readlink(f"/proc/{os.getppid()}/ns/mnt"):
        print("full_folder.py: not in a private mount namespace; refusing to mount", file=sys.stderr)
        return 70
    rig_mounts.mount_tmpfs(scratch, options=f"size={TMPFS_SIZE},mode=755")
    copy = scratch / "folder"
    shutil.copytree(folder, copy, symlinks=True)
    rig_mounts.bind(copy, folder)
    filler = scratch / "filler"
    fill_up(filler)
    if free_bytes:
        os.truncate(filler, max(0, filler.stat().st_size - free_bytes))
    os.execvp(command[0], command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
