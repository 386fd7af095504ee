"""Thin ctypes wrappers for unshare(2), mount(2) and umount2(2).

Python 3.11 has no os.unshare and no mount API; calling libc directly keeps
the rig stdlib-only and avoids a shell or util-linux round trip per mount.
"""

import ctypes
import ctypes.util
import os

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000

MS_NOSUID = 0x2
MS_BIND = 0x1000
MS_REC = 0x4000
MS_PRIVATE = 0x40000

MNT_DETACH = 0x2

_libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)
_libc.unshare.argtypes = [ctypes.c_int]
_libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                        ctypes.c_ulong, ctypes.c_char_p]
_libc.umount2.argtypes = [ctypes.c_char_p, ctypes.c_int]


def _encoded(text):
    return None if text is None else os.fsencode(text)


def _check(result, what):
    if result != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"{what}: {os.strerror(error)}")


def unshare_mount_namespace():
    _check(_libc.unshare(CLONE_NEWNS), "unshare(CLONE_NEWNS)")


def unshare_user_and_mount_namespace():
    """A user namespace in which the caller keeps its own uid and gid, and a
    mount namespace it owns.

    Until the next exec the caller may mount there; after it the command runs
    as the same ordinary user as before, without any capability."""
    uid, gid = os.geteuid(), os.getegid()
    _check(_libc.unshare(CLONE_NEWUSER | CLONE_NEWNS), "unshare(CLONE_NEWUSER | CLONE_NEWNS)")
    # An unprivileged process may map only its own ids, and its gid only
    # once it has given up setgroups(2).
    for name, text in (("setgroups", "deny"), ("uid_map", f"{uid} {uid} 1"), ("gid_map", f"{gid} {gid} 1")):
        with open(f"/proc/self/{name}", "w") as file:
            file.write(text)


def mount(source, target, fstype=None, flags=0, options=None):
    _check(_libc.mount(_encoded(source), _encoded(target), _encoded(fstype),
                       flags, _encoded(options)),
           f"mount {source} on {target}")


def bind(source, target, recursive=False):
    mount(source, target, flags=MS_BIND | (MS_REC if recursive else 0))


def make_everything_private():
    """Stop every later mount from propagating back to the host's namespace."""
    mount(None, "/", flags=MS_REC | MS_PRIVATE)


def mount_tmpfs(target, options="mode=755"):
    mount("fakeboards", target, "tmpfs", MS_NOSUID, options)


def mount_devpts(target):
    """A pty file system of our own, whose ptmx anyone may open."""
    mount("devpts", target, "devpts", MS_NOSUID, "newinstance,ptmxmode=0666,mode=0620")


def detach(target):
    _check(_libc.umount2(_encoded(target), MNT_DETACH), f"umount {target}")
