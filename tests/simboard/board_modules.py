"""The MicroPython modules (besides os) that code sent to the simulated board can import."""

import hashlib
import sys
import time
import types

from board_signals import BoardReset, BoardSoftReset

MACHINE_NAME = "Raspberry Pi Pico with RP2040"
VERSION = "v1.26.1 on 2025-09-11"
_START = time.monotonic()


def _module(name, **members):
    module = types.ModuleType(name)
    for key, value in members.items():
        setattr(module, key, value)
    return module


def time_module(sleep):
    """`sleep(seconds)` is supplied by the runtime so that Ctrl-C can cut it short."""

    def ticks_ms():
        return int((time.monotonic() - _START) * 1000) & 0x3FFFFFFF

    def ticks_us():
        return int((time.monotonic() - _START) * 1000000) & 0x3FFFFFFF

    def ticks_diff(end, start):
        return ((end - start + 0x20000000) & 0x3FFFFFFF) - 0x20000000

    return _module(
        "time",
        sleep=sleep,
        sleep_ms=lambda ms: sleep(ms / 1000),
        sleep_us=lambda us: sleep(us / 1000000),
        ticks_ms=ticks_ms,
        ticks_us=ticks_us,
        ticks_add=lambda ticks, delta: (ticks + delta) & 0x3FFFFFFF,
        ticks_diff=ticks_diff,
        time=lambda: int(time.time()),
        time_ns=time.time_ns,
        localtime=lambda secs=None: tuple(time.localtime(secs))[:8],
        gmtime=lambda secs=None: tuple(time.gmtime(secs))[:8],
        mktime=lambda parts: int(time.mktime(tuple(parts[:8]) + (-1,))),
    )


def machine_module():
    def reset():
        raise BoardReset()

    def soft_reset():
        raise BoardSoftReset()

    return _module(
        "machine",
        reset=reset,
        soft_reset=soft_reset,
        unique_id=lambda: b"\xe6\x61\x41\x04\x03\x2b\x55\x2a",
        freq=lambda *hz: None if hz else 125000000,
        reset_cause=lambda: 1,
        PWRON_RESET=1,
        WDT_RESET=3,
    )


class _Hash:
    def __init__(self, algorithm, data=b""):
        self._hash = hashlib.new(algorithm, bytes(data))

    def update(self, data):
        self._hash.update(bytes(data))

    def digest(self):
        return self._hash.digest()


def hashlib_module():
    return _module(
        "hashlib",
        sha256=lambda data=b"": _Hash("sha256", data),
        sha1=lambda data=b"": _Hash("sha1", data),
        md5=lambda data=b"": _Hash("md5", data),
    )


def sys_module(write_output):
    stdout = types.SimpleNamespace(write=lambda text: write_output(str(text)) or len(text))
    implementation = types.SimpleNamespace(
        name="micropython", version=(1, 26, 1, ""), _machine=MACHINE_NAME, _mpy=6406
    )

    def exit(code=0):
        raise SystemExit(code)

    return _module(
        "sys",
        platform="rp2",
        byteorder="little",
        maxsize=2**31 - 1,
        implementation=implementation,
        version="3.4.0; MicroPython " + VERSION,
        version_info=(3, 4, 0),
        path=["", ".frozen", "/lib"],
        argv=[],
        modules={},
        stdout=stdout,
        stderr=stdout,
        exit=exit,
    )


def gc_module():
    return _module(
        "gc",
        collect=lambda: None,
        enable=lambda: None,
        disable=lambda: None,
        mem_free=lambda: 180000,
        mem_alloc=lambda: 12000,
    )


# Pure host modules that behave like their MicroPython counterparts for our purposes.
HOST_MODULES = ("json", "struct", "binascii", "errno", "math", "collections", "random")


U_ALIASES = {
    "u" + name: name for name in ("os", "time", "hashlib", "sys", "json", "struct", "binascii",
                                  "errno", "collections", "random")
}


def host_module(name):
    __import__(name)
    return sys.modules[name]
