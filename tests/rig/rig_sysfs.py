"""Builds a fake sysfs tree that shows the given ports the way the kernel does.

What readers look at (libserialport 0.1.1, pyserial):
  * /sys/class/tty/NAME is a symlink; a target containing "virtual" is not a
    serial port, one containing "usb" is a USB port, one containing
    "serial8250" makes libserialport probe /dev/NAME with TIOCGSERIAL (which
    a pty fails), so non-USB ports are laid out as pnp devices instead.
  * For a USB port libserialport opens /sys/class/tty/NAME/device/../busnum,
    then ../../busnum and so on up to five levels, and takes busnum, devnum,
    idVendor, idProduct (and manufacturer, product, serial if present) from
    the first directory that has all four ids.
  * pyserial follows device/subsystem to tell usb, usb-serial and pnp apart.

Symlinks under /sys/class/tty are absolute: the directory is bind-mounted
over /sys/class/tty, where a relative "../../devices" would lead back into
the real sysfs.
"""

import os

# Words libserialport looks for in link targets; the workspace path must
# not contain them or every port would be misclassified.
CLASSIFYING_WORDS = ("usb", "bluetooth", "virtual", "serial8250")

# Always present on a real machine and always skipped by enumerators.
VIRTUAL_TTYS = ("console", "ptmx", "tty", "tty0")

_HUB = "devices/pci0000:00/0000:00:14.0/usb1"
# Linux Foundation 2.0 root hub, as xhci registers it.
_ROOT_HUB_IDS = {"busnum": 1, "devnum": 1, "vid": 0x1D6B, "pid": 0x0002,
                 "interfaces": 1}


def _write(path, text):
    with open(path, "w") as file:
        file.write(text)


def _link(link_path, target_path):
    """Relative link, as the kernel makes them inside sysfs."""
    os.symlink(os.path.relpath(target_path, os.path.dirname(link_path)), link_path)


def _write_usb_device_ids(directory, busnum, devnum, vid, pid, interfaces, strings=()):
    # Same formats as the kernel: decimal numbers, 4 lowercase hex digits.
    # pyserial needs bNumInterfaces to name the port's location.
    _write(os.path.join(directory, "bNumInterfaces"), f"{interfaces:2d}\n")
    _write(os.path.join(directory, "busnum"), f"{busnum}\n")
    _write(os.path.join(directory, "devnum"), f"{devnum}\n")
    _write(os.path.join(directory, "idVendor"), f"{vid:04x}\n")
    _write(os.path.join(directory, "idProduct"), f"{pid:04x}\n")
    for key, value in strings:
        _write(os.path.join(directory, key), f"{value}\n")


class _Tree:
    def __init__(self, root):
        self.root = root
        self.class_dir = self.path("class/tty")
        for directory in ("class/tty", "bus/usb", "bus/usb-serial", "bus/pnp"):
            os.makedirs(self.path(directory))

    def path(self, relative):
        return os.path.join(self.root, relative)

    def make_dir(self, relative, subsystem=None):
        directory = self.path(relative)
        os.makedirs(directory, exist_ok=True)
        if subsystem:
            _link(os.path.join(directory, "subsystem"), self.path(subsystem))
        return directory

    def make_tty(self, parent_relative, name):
        """tty/NAME below its parent device, with the device link back up."""
        tty_dir = self.make_dir(f"{parent_relative}/tty/{name}", subsystem="class/tty")
        _link(os.path.join(tty_dir, "device"), self.path(parent_relative))
        return tty_dir


def _usb_tty(tree, port, usb_index):
    if not os.path.exists(tree.path(_HUB)):
        hub = tree.make_dir(_HUB, subsystem="bus/usb")
        _write_usb_device_ids(hub, **_ROOT_HUB_IDS)
    device_relative = f"{_HUB}/1-{usb_index}"
    device = tree.make_dir(device_relative, subsystem="bus/usb")
    converter = port.name.startswith("ttyUSB")
    # CDC ACM needs a control and a data interface; a converter has one.
    _write_usb_device_ids(device, 1, usb_index + 1, port.vid, port.pid,
                          1 if converter else 2, port.usb_strings)
    interface_relative = f"{device_relative}/1-{usb_index}:1.0"
    tree.make_dir(interface_relative, subsystem="bus/usb")
    if converter:
        # USB-serial converters put a port device between interface and tty.
        converter_relative = f"{interface_relative}/{port.name}"
        tree.make_dir(converter_relative, subsystem="bus/usb-serial")
        return tree.make_tty(converter_relative, port.name)
    return tree.make_tty(interface_relative, port.name)


def _mainboard_tty(tree, port, pnp_index):
    device_relative = f"devices/pnp0/00:{pnp_index:02x}"
    device = tree.make_dir(device_relative, subsystem="bus/pnp")
    _write(os.path.join(device, "id"), "PNP0501\n")
    return tree.make_tty(device_relative, port.name)


def _virtual_tty(tree, name):
    return tree.make_dir(f"devices/virtual/tty/{name}", subsystem="class/tty")


def _link_in_readdir_order(class_dir, links):
    """Create the class links so that readdir returns them in list order.

    tmpfs hands back entries in reverse creation order on most kernels
    (before 6.6 and again from 6.14) and in creation order in between, so
    try one, check what readdir says, and fall back to the other.
    """
    wanted = [name for name, _ in links]
    for attempt in (links, links[::-1]):
        for name, target in attempt:
            os.symlink(target, os.path.join(class_dir, name))
        if os.listdir(class_dir) == wanted:
            return
        for name in wanted:
            os.unlink(os.path.join(class_dir, name))
    raise RuntimeError(f"cannot make readdir list {class_dir} in the given order")


def build(root, ports):
    """Lay out the tree under root; returns the directory for /sys/class/tty."""
    tree = _Tree(root)
    names = {port.name for port in ports}
    links = [(name, _virtual_tty(tree, name)) for name in VIRTUAL_TTYS if name not in names]
    usb_count = pnp_count = 0
    for port in ports:
        if port.is_usb:
            usb_count += 1
            links.append((port.name, _usb_tty(tree, port, usb_count)))
        else:
            links.append((port.name, _mainboard_tty(tree, port, pnp_count)))
            pnp_count += 1
    _link_in_readdir_order(tree.class_dir, links)
    return tree.class_dir
