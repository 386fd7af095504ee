"""Rebuilds /dev on a tmpfs so that /dev/NAME can be a fake board's pty.

Must run inside a private mount namespace. Everything of the old /dev comes
back except the host's own serial devices, so the ports inside are exactly
the fake ones (pyserial lists /dev/ttyS* etc. by globbing, not via sysfs).

Inside a user namespace no device node can be made, and the host's ids
cannot be given to anything: devices come back as binds of the host's
nodes, and ptys come from a devpts instance of our own (see _copy_device).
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


def _bind_entry(entry, target):
    """The copy for a rig that may neither make nodes nor hand out the
    host's ids (in a user namespace): every entry is a bind of the host's."""
    if entry.is_symlink():
        os.symlink(os.readlink(entry.path), target)
    elif entry.name == "ptmx":
        # A bound ptmx finds no devpts (see _copy_entry) and the host's
        # pts/ptmx is usually closed to users: new ptys come from a devpts
        # instance of our own, as in containers.
        os.symlink("pts/ptmx", target)
    elif entry.name == "pts" and entry.is_dir(follow_symlinks=False):
        os.mkdir(target)
        rig_mounts.mount_devpts(target)
    elif entry.is_dir(follow_symlinks=False):
        os.mkdir(target)
        rig_mounts.bind(entry.path, target, recursive=True)
    else:
        open(target, "w").close()
        rig_mounts.bind(entry.path, target)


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


def rebuild(stash, node_fds, make_nodes=True):
    """Cover /dev with a copy of itself plus /dev/NAME for each entry.

    node_fds maps port names to O_PATH descriptors of what /dev/NAME should
    be; they are opened before /dev is covered so any path still resolves.
    stash is an empty directory that holds the old /dev while copying.
    Without make_nodes (in a user namespace) entries are bound instead.
    """
    copy = _copy_entry if make_nodes else _bind_entry
    rig_mounts.bind("/dev", stash, recursive=True)
    rig_mounts.mount_tmpfs("/dev")
    try:
        with os.scandir(stash) as entries:
            for entry in entries:
                if not _is_hidden(entry.name, node_fds):
                    copy(entry, os.path.join("/dev", entry.name))
    finally:
        rig_mounts.detach(stash)
    for name, descriptor in node_fds.items():
        target = os.path.join("/dev", name)
        open(target, "w").close()
        rig_mounts.bind(f"/proc/self/fd/{descriptor}", target)
