"""Parses the --port descriptions given to fakeboards.py (syntax in its help).

NODE must exist when the rig starts: it is opened before /dev is covered.
"""

import dataclasses
import os
import re

USB_STRING_KEYS = ("manufacturer", "product", "serial")

# A name becomes a file in /dev and in /sys/class/tty.
_PORT_NAME = re.compile(r"[A-Za-z][A-Za-z0-9_.-]*\Z")
_USB_ID = re.compile(r"[0-9A-Fa-f]{1,4}\Z")


class PortSpecError(ValueError):
    pass


@dataclasses.dataclass(frozen=True)
class FakePort:
    name: str
    vid: int | None = None
    pid: int | None = None
    node: str | None = None
    usb_strings: tuple[tuple[str, str], ...] = ()

    @property
    def is_usb(self):
        return self.vid is not None


def _usb_id(text, what, spec):
    if not _USB_ID.match(text):
        raise PortSpecError(f"{spec!r}: {what} must be 1-4 hex digits, got {text!r}")
    return int(text, 16)


def _node(text, spec):
    if not text:
        return None
    if not os.path.exists(text):
        raise PortSpecError(f"{spec!r}: {text} does not exist")
    return text


def _usb_strings(fields, spec):
    strings = {}
    for field in fields:
        key, separator, value = field.partition("=")
        if not separator or key not in USB_STRING_KEYS:
            raise PortSpecError(
                f"{spec!r}: expected one of {', '.join(k + '=' for k in USB_STRING_KEYS)}"
                f" after the node, got {field!r}")
        strings[key] = value
    return tuple(strings.items())


def parse_port(spec):
    fields = spec.split(":")
    name = fields[0]
    if not _PORT_NAME.match(name):
        raise PortSpecError(f"{spec!r}: {name!r} is not a usable tty name")
    if len(fields) >= 2 and fields[1] == "none":
        if len(fields) > 3:
            raise PortSpecError(f"{spec!r}: a non-USB port takes only NAME:none[:NODE]")
        return FakePort(name, node=_node(fields[2] if len(fields) == 3 else "", spec))
    if len(fields) < 3:
        raise PortSpecError(f"{spec!r}: expected NAME:VID:PID[:NODE] or NAME:none[:NODE]")
    return FakePort(
        name,
        vid=_usb_id(fields[1], "VID", spec),
        pid=_usb_id(fields[2], "PID", spec),
        node=_node(fields[3] if len(fields) > 3 else "", spec),
        usb_strings=_usb_strings(fields[4:], spec),
    )


def parse_ports(specs):
    ports = [parse_port(spec) for spec in specs]
    names = [port.name for port in ports]
    duplicates = sorted({name for name in names if names.count(name) > 1})
    if duplicates:
        raise PortSpecError(f"port given twice: {', '.join(duplicates)}")
    return ports
