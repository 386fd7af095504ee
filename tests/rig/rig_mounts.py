"""Thin ctypes wrappers for unshare(2), mount(2) and umount2(2).

Python 3.11 has no os.unshare and no mount API; calling libc directly keeps
the rig stdlib-only and avoids a shell or util-linux round trip per mount.
"""

import ctypes
import ctypes.util
import os

CLONE_NEWNS = 0x00020000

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


def detach(target):
    _check(_libc.umount2(_encoded(target), MNT_DETACH), f"umount {target}")
