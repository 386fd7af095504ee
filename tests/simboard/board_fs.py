"""The board's file system: MicroPython's `os` and `open`, kept inside one host folder."""

import errno
import hashlib
import os
import posixpath
import time
import types

from board_signals import BoardHung, BoardVanished
from faults import board_path

MODE_DIR = 0x4000
MODE_FILE = 0x8000


def board_oserror(number):
    # MicroPython's OSError carries only the errno; two arguments make CPython set .errno too.
    return OSError(number, errno.errorcode.get(number, str(number)))


def _as_board_error(call):
    """Re-raise host OSErrors as bare errno OSErrors, as MicroPython reports them."""

    def wrapper(*args, **kwargs):
        try:
            return call(*args, **kwargs)
        except OSError as error:
            if error.errno is None:
                raise
            raise board_oserror(error.errno) from None

    wrapper.__name__ = call.__name__
    return wrapper


class BoardFile:
    """A file opened by code on the board; watches writes for faults and the log."""

    def __init__(self, fs, path, host_file, writing):
        self._fs = fs
        self._path = path
        self._file = host_file
        self._writing = writing
        self._written = 0

    def write(self, data):
        limit = self._fs.faults.vanish_after_bytes.get(self._path)
        if limit is not None and self._written + len(data) > limit:
            self._file.write(data[: limit - self._written])
            self._written = limit
            self._file.close()
            raise BoardVanished(self._path, limit)
        count = _as_board_error(self._file.write)(data)
        self._written += count
        return count

    def read(self, size=-1):
        return self._file.read(size)

    def readinto(self, buffer):
        return self._file.readinto(buffer)

    def readline(self, size=-1):
        return self._file.readline(size)

    def readlines(self):
        return self._file.readlines()

    def seek(self, offset, whence=0):
        return self._file.seek(offset, whence)

    def tell(self):
        return self._file.tell()

    def flush(self):
        self._file.flush()

    def close(self):
        if self._file.closed:
            return
        self._file.close()
        if self._writing:
            self._fs.record_written(self._path)

    def __iter__(self):
        return iter(self._file)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()


class BoardFilesystem:
    def __init__(self, root, faults, log, on_written=None):
        self.root = os.path.realpath(root)
        self.faults = faults
        self.log = log
        self.cwd = "/"
        self._on_written = on_written  # called with the board path once a written file is closed

    def reboot(self):
        self.cwd = "/"

    def host_path(self, name):
        """Map a board path to the host; refuse anything that leaves the folder."""
        if not isinstance(name, str):
            raise TypeError("can't convert %s to str" % type(name).__name__)
        relative = board_path(name, self.cwd).lstrip("/")
        host = os.path.realpath(os.path.join(self.root, relative))
        if host != self.root and not host.startswith(self.root + os.sep):
            raise board_oserror(errno.EACCES)
        return host

    def record_written(self, path):
        host = self.host_path(path)
        with open(host, "rb") as written:
            content = written.read()
        self.log.record(
            "write", path=path, size=len(content), sha256=hashlib.sha256(content).hexdigest()
        )
        if self._on_written is not None:
            self._on_written(path)

    # --- open ---

    def open(self, name, mode="r", *args, **kwargs):
        path = board_path(name, self.cwd) if isinstance(name, str) else name
        host = self.host_path(name)
        writing = any(flag in mode for flag in "wax+")
        if writing:
            self._write_faults(path)
        if "b" in mode:
            host_file = _as_board_error(open)(host, mode)
        else:
            host_file = _as_board_error(open)(host, mode, encoding="utf-8", newline="")
        return BoardFile(self, path, host_file, writing)

    def _write_faults(self, path):
        """Faults injected when code opens the board path for writing."""
        for kind, table, keep in (("fail-write", self.faults.fail_write, True),
                                  ("fail-write-once", self.faults.fail_write_once, False)):
            if path in table:
                number = table[path] if keep else table.pop(path)
                self.log.record("fault", kind=kind, path=path, errno=errno.errorcode[number])
                raise board_oserror(number)
        if path in self.faults.hang_on:
            self.log.record("hang", path=path)
            raise BoardHung(path)
        self._swap_host_files(path, "write")
        if path in self.faults.slow_write:
            milliseconds = self.faults.slow_write[path]
            self.log.record("slow", path=path, ms=milliseconds)
            time.sleep(milliseconds / 1000)

    def _swap_host_files(self, path, when):
        """The two host files of --swap-host-files trade places, at its two moments."""
        swap = self.faults.swap_host_files.get(path)
        if not swap or swap[2] != when:
            return
        first, second = swap[0], swap[1]
        parked = first + ".swap-parked"
        os.rename(first, parked)
        os.rename(second, first)
        os.rename(parked, second)
        swap[2] = "write" if when == "stat" else None
        self.log.record("swap", path=path, at=when)

    # --- os module ---

    def stat(self, name):
        self._swap_host_files(board_path(name, self.cwd), "stat")
        info = _as_board_error(os.stat)(self.host_path(name))
        mode = MODE_DIR if os.path.isdir(self.host_path(name)) else MODE_FILE
        size = 0 if mode == MODE_DIR else info.st_size
        mtime = int(info.st_mtime)
        # MicroPython returns a plain 10-tuple; mpremote parses its repr.
        return (mode, 0, 0, 0, 0, 0, size, mtime, mtime, mtime)

    def ilistdir(self, name="."):
        host = self.host_path(name)
        for entry in sorted(_as_board_error(os.listdir)(host)):
            full = os.path.join(host, entry)
            if os.path.isdir(full):
                yield (entry, MODE_DIR, 0, 0)
            else:
                yield (entry, MODE_FILE, 0, os.path.getsize(full))

    def listdir(self, name="."):
        return [entry[0] for entry in self.ilistdir(name)]

    def remove(self, name):
        _as_board_error(os.remove)(self.host_path(name))
        self.log.record("remove", path=board_path(name, self.cwd))

    def mkdir(self, name):
        _as_board_error(os.mkdir)(self.host_path(name))
        self.log.record("mkdir", path=board_path(name, self.cwd))

    def rmdir(self, name):
        _as_board_error(os.rmdir)(self.host_path(name))
        self.log.record("rmdir", path=board_path(name, self.cwd))

    def rename(self, old, new):
        _as_board_error(os.rename)(self.host_path(old), self.host_path(new))
        self.log.record("rename", path=board_path(old, self.cwd), to=board_path(new, self.cwd))

    def chdir(self, name):
        if not os.path.isdir(self.host_path(name)):
            raise board_oserror(errno.ENOENT)
        self.cwd = board_path(name, self.cwd)

    def getcwd(self):
        return self.cwd

    def statvfs(self, name="/"):
        self.host_path(name)
        # 2 MB flash with 4 KB blocks, like a Pico; free space is not tracked.
        return (4096, 4096, 352, 300, 300, 0, 0, 0, 0, 255)

    def os_module(self):
        module = types.ModuleType("os")
        for name in ("stat", "ilistdir", "listdir", "remove", "mkdir", "rmdir", "rename",
                     "chdir", "getcwd", "statvfs"):
            setattr(module, name, getattr(self, name))
        module.sep = "/"
        module.sync = lambda: None
        module.urandom = os.urandom
        module.uname = lambda: ("rp2", "rp2", "1.26.1", "v1.26.1", "Raspberry Pi Pico with RP2040")
        return module
