#!/usr/bin/env python3
"""Run a command with PATH unset, and an mpremote only in /usr/local/bin or only in /usr/bin.

    path_unset.py local|usr MPREMOTE SCRATCH -- COMMAND [ARGS...]

MPREMOTE is the mpremote script to offer; SCRATCH an empty folder for the
overlay's layers; COMMAND is given by its full path. Only as the rig's command
(tests/rig/fakeboards.py -- path_unset.py ...), inside the rig's private mount
namespace: a tmpfs over /usr/local/bin, or an overlay over /usr/bin, holds the
mpremote there and nowhere else.
"""

import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "rig"))

import rig_mounts  # noqa: E402


def main(argv):
    if len(argv) < 5 or argv[0] not in ("local", "usr") or argv[3] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    where, mpremote, layers, command = argv[0], Path(argv[1]), Path(argv[2]), argv[4:]
    if os.readlink("/proc/self/ns/mnt") == os.readlink(f"/proc/{os.getppid()}/ns/mnt"):
        print("path_unset.py: not in a private mount namespace; refusing to mount", file=sys.stderr)
        return 70
    if where == "local":
        folder = Path("/usr/local/bin")
        rig_mounts.mount_tmpfs(str(folder))
    else:
        # /usr/bin stays as it is (Python lives there), with mpremote added on top.
        rig_mounts.mount_tmpfs(str(layers))
        (layers / "upper").mkdir()
        (layers / "work").mkdir()
        folder = Path("/usr/bin")
        rig_mounts.mount("overlay", str(folder), "overlay",
                         options=f"lowerdir={folder},upperdir={layers / 'upper'},workdir={layers / 'work'}")
    (folder / "mpremote").write_bytes(mpremote.read_bytes())
    (folder / "mpremote").chmod(0o755)
    env = {name: value for name, value in os.environ.items() if name != "PATH"}
    os.execve(command[0], command, env)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
