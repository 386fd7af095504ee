"""Faults the simulated board injects on request (command-line options)."""

import errno
import posixpath
from dataclasses import dataclass, field


def board_path(name, cwd="/"):
    """Absolute, normalised board path, the key used for fault matching and the log."""
    return posixpath.normpath(posixpath.join(cwd, name))


def parse_name_and_errno(text):
    name, sep, code = text.rpartition(":")
    if not sep or not name:
        raise ValueError(f"expected NAME:ERRNO, got {text!r}")
    number = getattr(errno, code, None)
    if not code.startswith("E") or not isinstance(number, int):
        raise ValueError(f"unknown errno name {code!r}")
    return board_path(name), number


def _parse_name_and_number(text, unit):
    name, sep, number = text.rpartition(":")
    if not sep or not name or not number.isdigit():
        raise ValueError(f"expected NAME:{unit}, got {text!r}")
    return board_path(name), int(number)


QUIET_ANSWERS = ("paste-answer", "grant", "ok")


def parse_quiet(text):
    """ANSWER:N[:MS]: the board's first ANSWER in its Nth connection comes MS ms
    late, or (without MS) never."""
    parts = text.split(":")
    if len(parts) not in (2, 3) or parts[0] not in QUIET_ANSWERS or not all(p.isdigit() for p in parts[1:]):
        raise ValueError(f"expected ANSWER:N[:MS] with ANSWER one of {', '.join(QUIET_ANSWERS)}, got {text!r}")
    return parts[0], int(parts[1]), int(parts[2]) if len(parts) == 3 else None


def parse_name_and_count(text):
    return _parse_name_and_number(text, "BYTES")


def parse_name_and_milliseconds(text):
    return _parse_name_and_number(text, "MS")


@dataclass
class Faults:
    fail_write: dict = field(default_factory=dict)  # board path -> errno number
    fail_write_once: dict = field(default_factory=dict)  # board path -> errno number, until it fires
    slow_write: dict = field(default_factory=dict)  # board path -> milliseconds
    port_taken_after: set = field(default_factory=set)  # board paths
    vanish_after_bytes: dict = field(default_factory=dict)  # board path -> byte count
    hang_on: set = field(default_factory=set)  # board paths
    hang_at_connect: bool = False
    # board path -> [host path, host path, when next]: the two host files are put in each
    # other's place when the board path is first stat'ed, and again when it is opened for
    # writing; "stat", "write", then None once both have happened.
    swap_host_files: dict = field(default_factory=dict)
