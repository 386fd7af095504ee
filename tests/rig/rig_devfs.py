"""Rebuilds /dev on a tmpfs so that /dev/NAME can be a fake board's pty.

Must run inside a private mount namespace. Everything of the old /dev comes
back except the host's own serial devices, so the ports inside are exactly
the fake ones (pyserial lists /dev/ttyS* etc. by globbing, not via sysfs).
"""

import os
import re
import stat

import rig_mounts

_HOST_SERIAL_NODE = re.compile(r"(ttyS|ttyUSB|ttyACM|ttyAMA|ttyXRUSB|ttyAP|ttyGS|rfcomm)\d+\Z")
# udev's by-id/by-path links to the host's serial devices.
_HOST_SERIAL_DIRS = ("serial",)


def _is_hidden(name, fake_names):
    return (name in fake_names or name in _HOST_SERIAL_DIRS
            or _HOST_SERIAL_NODE.match(name) is not None)


def _copy_entry(entry, target):
    info = entry.stat(follow_symlinks=False)
    mode = info.st_mode
    if stat.S_ISLNK(mode):
        os.symlink(os.readlink(entry.path), target)
        return
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        # A fresh node, not a bind: opening /dev/ptmx finds its devpts by
        # looking for "pts" next to the node, which a single-file bind hides.
        os.mknod(target, mode, info.st_rdev)
    elif stat.S_ISDIR(mode):
        os.mkdir(target)
    else:
        open(target, "w").close()
    # Owner and mode go on the new entry before any bind covers it, so the
    # host's inodes are never touched.
    os.chown(target, info.st_uid, info.st_gid)
    os.chmod(target, stat.S_IMODE(mode))
    if stat.S_ISDIR(mode):
        rig_mounts.bind(entry.path, target, recursive=True)
    elif not (stat.S_ISCHR(mode) or stat.S_ISBLK(mode)):
        # Sockets (/dev/log) and the odd regular file keep their inode.
        rig_mounts.bind(entry.path, target)


def rebuild(stash, node_fds):
    """Cover /dev with a copy of itself plus /dev/NAME for each entry.

    node_fds maps port names to O_PATH descriptors of what /dev/NAME should
    be; they are opened before /dev is covered so any path still resolves.
    stash is an empty directory that holds the old /dev while copying.
    """
    rig_mounts.bind("/dev", stash, recursive=True)
    rig_mounts.mount_tmpfs("/dev")
    try:
        with os.scandir(stash) as entries:
            for entry in entries:
                if not _is_hidden(entry.name, node_fds):
                    _copy_entry(entry, os.path.join("/dev", entry.name))
    finally:
        rig_mounts.detach(stash)
    for name, descriptor in node_fds.items():
        target = os.path.join("/dev", name)
        open(target, "w").close()
        rig_mounts.bind(f"/proc/self/fd/{descriptor}", target)
