"""Running the Windows build under Wine: a private Wine prefix, and zelbrim.exe on a test desktop.

Tk's `send` does not reach across Wine, so the window is looked at from outside, the way a
person (or an accessibility tool) would: window titles from the X server, a native dialog's
texts through the Win32 API (window_texts.exe, run in the same Wine session), an entry's text
by selecting it with Tab and copying it with Ctrl+C into the X clipboard, and the status line,
which Tk draws itself, by reading the screenshot with OCR.
"""

import os
import re
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

import desktop  # tests/gui, on the path through conftest.py
import windows_python

REPO = Path(__file__).resolve().parents[2]
BUILD = REPO / "build-windows"
PACKAGE_ZIP = BUILD / "zelbrim-windows-x64.zip"
UNIT_TESTS = BUILD / "tests" / "unit_tests.exe"
WINDOW_TEXTS = BUILD / "tests" / "windows" / "window_texts.exe"
MPREMOTE_STAND_IN = BUILD / "tests" / "windows" / "mpremote.exe"
CLIPBOARD_SCRIPT = Path(__file__).with_name("clipboard.tcl")

# Command -> Debian package that provides it.
REQUIRED_TOOLS = {
    "wine": "wine",
    "wineserver": "wine",
    "tesseract": "tesseract-ocr",
    "convert": "imagemagick",
    "unzip": "unzip",
}
TIMEOUT = 60


def missing_tools():
    return desktop.missing_tools(REQUIRED_TOOLS)


def require(*built_files):
    """Skips the test when a tool or a file of the Windows build is missing; in CI (as root)
    tests/conftest.py counts the skip as a failure."""
    tools = missing_tools() + desktop.missing_tools()
    if tools:
        pytest.skip("the Windows tests need: " + ", ".join(tools))
    for path in built_files:
        if not path.exists():
            pytest.skip(f"no {path.relative_to(REPO)}: run scripts/build-windows.sh --tests")


def windows_path(path):
    """How a program under Wine sees a Linux path: on drive Z:, which is /."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def _wait(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(0.1)


PORTS_CLASS_GUID = "{4d36e978-e325-11ce-bfc1-08002be10318}"
ENUM_KEY = r"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum"
WINE_PORTS_KEY = r"HKEY_LOCAL_MACHINE\Software\Wine\Ports"


@dataclass(frozen=True)
class SerialPort:
    """A serial port as Windows' Plug and Play registry shows it: a Ports-class device
    instance (its key below Enum, e.g. USB\\VID_239A&PID_80F2&MI_00\\7&2B3C4D5E&0&0000) with
    its hardware ids, and the COM name in its Device Parameters: stored as REG_SZ, or as
    stored_name says, (registry type number, the exact text stored), for what some drivers write."""
    com: str
    instance: str
    hardware_ids: tuple = ()
    stored_name: tuple = None


def usb_board_port(com, vendor, product, instance_tail="7&2B3C4D5E&0&0000"):
    """A USB CDC board as Windows enumerates it: interface 0 of a composite device."""
    device = f"USB\\VID_{vendor:04X}&PID_{product:04X}&MI_00"
    return SerialPort(com, f"{device}\\{instance_tail}", (f"{device[:-6]}&REV_0100&MI_00", device))


def _reg_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _reg_multi_string(strings):
    data = "".join(item + "\0" for item in strings).encode("utf-16-le") + b"\0\0"
    return "hex(7):" + ",".join(f"{byte:02x}" for byte in data)


def _reg_typed_text(type_number, text):
    """A string value of this registry type holding exactly this text (NULs included)."""
    return f"hex({type_number:x}):" + ",".join(f"{byte:02x}" for byte in text.encode("utf-16-le"))


def ports_registry_file(ports, targets, earlier_instances):
    """A .reg file (as regedit reads it: UTF-16 with a byte order mark) that removes the ports of
    an earlier call and Wine's port list, and adds these ports, each COM name opening its target."""
    lines = ["Windows Registry Editor Version 5.00", "", f"[-{WINE_PORTS_KEY}]", ""]
    lines += [f"[-{ENUM_KEY}\\{instance}]" for instance in earlier_instances] + [""]
    lines += [f"[{WINE_PORTS_KEY}]"] + [f"{_reg_text(port.com)}={_reg_text(targets[port.com])}" for port in ports]
    lines.append("")
    for port in ports:
        lines += [f"[{ENUM_KEY}\\{port.instance}]",
                  f'"ClassGUID"={_reg_text(PORTS_CLASS_GUID)}',
                  '"Class"="Ports"',
                  f'"FriendlyName"={_reg_text(f"USB Serial Device ({port.com})")}']
        if port.hardware_ids:
            lines.append(f'"HardwareID"={_reg_multi_string(port.hardware_ids)}')
        name = _reg_typed_text(*port.stored_name) if port.stored_name else _reg_text(port.com)
        lines += ["", f"[{ENUM_KEY}\\{port.instance}\\Device Parameters]", f'"PortName"={name}', ""]
    return ("\ufeff" + "\r\n".join(lines) + "\r\n").encode("utf-16-le")


class WinePrefix:
    """A Wine prefix of our own in a temporary folder, so no setting of the user's leaks in.

    Wine gives a program a COM port for every /dev/ttyS*, ttyUSB* and ttyACM* it finds when the
    prefix starts, and lets it open them. Settings in the prefix cannot stop that (a port
    mapped away in the registry only moves to a free COM number), so the suite runs in a private
    mount namespace whose /dev has no serial devices (tests/windows/run.sh, with the namespace
    rig); start() refuses to go on if the prefix still shows any COM port."""

    def __init__(self, folder, display_env):
        self.folder = Path(folder)
        self.ports = ()
        self.links = ()
        self.port_targets = self.folder.parent / (self.folder.name + "-ports")
        # Without the Linux side's PYTHON* variables: they would reach the Windows Python too.
        self.env = dict(windows_python.wine_environment(), **display_env, WINEPREFIX=str(self.folder),
                        WINEDEBUG="-all", WINEDLLOVERRIDES="winemenubuilder.exe=d")

    def start(self):
        subprocess.run(["wineboot", "--init"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=180, check=True)
        self.wait_idle()
        self._new_session()
        ports = self.com_ports()
        if ports:
            raise RuntimeError(f"Wine maps host serial ports into the prefix ({', '.join(ports)}); run the Windows "
                               "tests through tests/windows/run.sh, which hides them")

    def use_ports(self, ports, links=()):
        """Makes these the prefix's serial ports, in this order below Enum (which is the order
        SetupAPI lists them in). Each COM name opens a file of its own, so no port of the host can
        answer; a COM name in `links` opens a symbolic link of the prefix instead, which
        link_port() points at a simulated board's pty. The prefix restarts so that Wine maps them;
        any other COM port stops the tests."""
        ports = tuple(ports)
        links = tuple(sorted(links))
        if (ports, links) == (self.ports, self.links):
            return
        self.port_targets.mkdir(exist_ok=True)
        targets = {}
        for port in ports:
            target = self.port_targets / port.com
            if port.com in links:
                target = self.port_targets / f"{port.com}-link"
                if target.is_symlink() or target.exists():
                    target.unlink()
                target.symlink_to("/dev/null")
            else:
                if target.is_symlink():
                    target.unlink()
                target.touch()
            targets[port.com] = str(target)
        reg_file = self.port_targets / "ports.reg"
        reg_file.write_bytes(ports_registry_file(ports, targets, [port.instance for port in self.ports]))
        result = self.run(["regedit", "/S", windows_path(reg_file)], timeout=120)
        assert result.returncode == 0, result.stderr.decode(errors="replace")
        self.stop()  # saves the registry; the next start of the prefix maps the ports
        # Wine makes the COM links when the prefix starts; links of an earlier set must not outlive it.
        for entry in (self.folder / "dosdevices").iterdir():
            if entry.name.lower().startswith("com") and entry.is_symlink():
                entry.unlink()
        self.ports = ports
        self.links = links
        self._new_session()
        expected = sorted(f"{port.com.lower()} -> {targets[port.com]}" for port in ports)
        if self.com_ports() != expected:
            pytest.fail(f"the prefix has COM ports {self.com_ports()}, expected exactly {expected}", pytrace=False)

    def link_port(self, com, device):
        """Points a linked COM port (see use_ports) at this device, e.g. a simulated board's
        link to its pty; Wine follows the link at every open."""
        link = self.port_targets / f"{com}-link"
        temporary = link.with_name(link.name + ".new")
        if temporary.is_symlink():
            temporary.unlink()
        temporary.symlink_to(device)
        temporary.replace(link)

    def com_ports(self):
        """COM ports Wine created in this prefix, with the Linux device each one opens."""
        dosdevices = self.folder / "dosdevices"
        return [f"{entry.name} -> {os.readlink(entry)}" for entry in sorted(dosdevices.iterdir())
                if entry.name.lower().startswith("com") and entry.is_symlink()]

    def run(self, argv, cwd=None, env=None, timeout=TIMEOUT):
        return subprocess.run(["wine", *map(str, argv)], cwd=cwd, env=dict(self.env, **(env or {})),
                              capture_output=True, timeout=timeout)

    def wait_idle(self):
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=120)

    def _new_session(self):
        """Starts the prefix's one session for what follows: a server that stays (-p) and its first
        process, both on /dev/null. Wine's services inherit the first process's handles and keep them
        for the whole session: a pipe of a test there would never see its end, and a server started
        later by the program under test would write to the program's own output. A start of the
        prefix is also when Wine maps the COM ports of its registry."""
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p"], env=self.env, timeout=60, check=True, **quiet)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, timeout=120, check=True, **quiet)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)


def _copy_to_file(stream, out):
    """Everything from a pipe into a file, as it comes, until the pipe's end."""
    with out:
        while chunk := stream.read1(65536):
            out.write(chunk)
            out.flush()
    stream.close()


class WineApp:
    """zelbrim.exe started from its folder under Wine on a test desktop: from a shell, with its
    standard output and error read from pipes into files, or with as_from_explorer as Explorer
    starts it (`start /wait`, which gives it no standard handles at all; the exit status is still
    its own). Pipes, not the files themselves: a Windows python.exe that inherits a Linux regular
    file as its stdout or stderr (mpremote.exe, the helper interpreter) dies at start under Wine 8."""

    def __init__(self, desktop, prefix, folder, log_dir, env=None, as_from_explorer=False):
        self.desktop = desktop
        self.prefix = prefix
        self.folder = Path(folder)
        self.stdout_path = log_dir / "stdout.txt"
        self.stderr_path = log_dir / "stderr.txt"
        command = ["wine", "start", "/wait", "zelbrim.exe"] if as_from_explorer else ["wine", "zelbrim.exe"]
        self.process = subprocess.Popen(command, cwd=self.folder, env=dict(prefix.env, **(env or {})),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        start_new_session=True)
        self._copiers = [threading.Thread(target=_copy_to_file, args=(stream, open(path, "wb")), daemon=True)
                         for stream, path in ((self.process.stdout, self.stdout_path),
                                              (self.process.stderr, self.stderr_path))]
        for copier in self._copiers:
            copier.start()

    def stdout_text(self):
        return self.stdout_path.read_text(errors="replace")

    def stderr_text(self):
        return self.stderr_path.read_text(errors="replace")

    def wait_exit(self, timeout=TIMEOUT):
        """Its exit status, once it has ended and all its output is in the files."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"zelbrim.exe still running after {timeout}s") from None
        for copier in self._copiers:
            copier.join(timeout)
        return status

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, 9)
            self.process.wait()

    # -- windows --------------------------------------------------------------

    def window_id(self, title):
        """The X window with exactly this title, or None. Wine may leave an earlier X window of a
        top-level behind (one mapped while a start-up box was open, say): a viewable one wins."""
        found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=self.desktop.env,
                               capture_output=True, text=True)
        ids = found.stdout.split()
        viewable = [window for window in ids if self._viewable(window)]
        return (viewable or ids or [None])[0]

    def wait_for_window(self, title, timeout=TIMEOUT):
        def shown():
            if self.process.poll() is not None:
                raise AssertionError(f"zelbrim.exe exited ({self.process.returncode}) before showing {title!r}; "
                                     f"stderr: {self.stderr_text()!r}")
            window = self.window_id(title)
            return window if window and self._viewable(window) else None
        return _wait(shown, timeout, f"a window titled {title!r}")

    def _viewable(self, window):
        info = subprocess.run(["xwininfo", "-id", window], env=self.desktop.env, capture_output=True, text=True)
        return "Map State: IsViewable" in info.stdout

    def dialog_texts(self, title):
        """[(class, text)] of a native dialog and its controls, read inside the Wine session."""
        result = self.prefix.run([WINDOW_TEXTS, title], env=self.desktop.env)
        assert result.returncode == 0, f"no window titled {title!r} in the Wine session"
        records = result.stdout.decode("utf-8").split("\0")[:-1]
        return [tuple(record.split("\x1f", 1)) for record in records]

    def message_box(self, title, timeout=TIMEOUT):
        """(text, has an icon) of the message box with this title, once it is shown."""
        self.wait_for_window(title, timeout)
        controls = self.dialog_texts(title)
        statics = [text for kind, text in controls if kind == "Static"]
        texts = [text for text in statics if text != "(icon)"]
        assert len(texts) == 1, controls
        return texts[0], "(icon)" in statics

    def press(self, window, *keys):
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.desktop.xdotool("key", "--clearmodifiers", *keys)

    def close(self, title):
        """Close the window as its title bar's close button does (WM_DELETE_WINDOW)."""
        self.desktop.run(["wmctrl", "-c", title])

    # -- what the window shows -------------------------------------------------

    def read_clipboard(self):
        """The X clipboard's text, or None when nothing owns it."""
        result = self.desktop.run(["wish", str(CLIPBOARD_SCRIPT), "get"])
        return result[1:] if result.startswith("=") else None

    def clear_clipboard(self):
        self.desktop.run(["wish", str(CLIPBOARD_SCRIPT), "clear"])

    def copy_focused_fields(self, window, count):
        """The text of the next `count` fields in focus order, each selected with Tab and copied
        with Ctrl+C, as a person would; None for a field that copies nothing (it is empty)."""
        texts = []
        for _ in range(count):
            self.clear_clipboard()
            self.press(window, "Tab", "ctrl+c")
            try:
                texts.append(_wait(self.read_clipboard, 3, "the copied text"))
            except AssertionError:
                texts.append(None)
        return texts

    def screenshot(self, window, path):
        self.desktop.screenshot(path, window)

    def frame_of(self, window):
        """The window manager's frame around a window (its top-level ancestor), for pictures with
        the title bar."""
        root = None
        while True:
            tree = self.desktop.run(["xwininfo", "-tree", "-id", window])
            root = root or re.search(r"Root window id: (0x[0-9a-f]+)", tree).group(1)
            parent = re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1)
            if parent == root:
                return window
            window = parent

    def wait_for_line(self, title, line, work_dir, timeout=TIMEOUT):
        """Waits until OCR reads this line in the window with this title (a window just mapped may not
        be drawn yet; the window is looked up afresh each time); all lines read last, for the failure
        message otherwise."""
        seen = []

        def shown():
            window = self.window_id(title)
            seen[:] = self.visible_lines(window, work_dir) if window else []
            if line in seen:
                return True
            # The window's font draws 5 much like S, 0 like O and . like _ at some sizes: read again at
            # other sizes, allowing only the line's own characters, and let those look-alikes pass.
            # Another text cannot come out as this line that way.
            for scale in (300, 500):
                again = self.visible_lines(window, work_dir, scale, only_characters_of=line) if window else []
                if _same_glyphs(line) in map(_same_glyphs, again):
                    return True
                seen.append(f"{scale}%, {line!r}'s characters only: {again}")
            return False
        try:
            _wait(shown, timeout, f"{line!r} in the window")
        except AssertionError:
            raise AssertionError(f"{line!r} not in the window; OCR read {seen}") from None

    def visible_lines(self, window, work_dir, scale=400, only_characters_of=None):
        """The window's text as OCR reads it from a screenshot enlarged to this scale (per cent), line
        by line; reading only the characters of the given text, if one is given."""
        shot = Path(work_dir) / "ocr-source.png"
        enlarged = Path(work_dir) / "ocr-enlarged.png"
        self.screenshot(window, shot)
        # Light text on the dark theme: enlarged, grey and inverted, it reads best.
        subprocess.run(["convert", str(shot), "-resize", f"{scale}%", "-colorspace", "Gray", "-negate", str(enlarged)],
                       check=True)
        options = []
        if only_characters_of:
            options = ["-c", "tessedit_char_whitelist=" + "".join(sorted(set(only_characters_of) | {" "}))]
        text = subprocess.run(["tesseract", str(enlarged), "-", *options], capture_output=True, text=True,
                              check=True).stdout
        return [line.strip() for line in text.splitlines() if line.strip()]


def _same_glyphs(text):
    return text.translate(str.maketrans("SO_", "50."))


def unpack(zip_path, into):
    """The package's zelbrim/ folder, unpacked with the usual unzip."""
    subprocess.run(["unzip", "-q", str(zip_path), "-d", str(into)], check=True)
    return Path(into) / "zelbrim"
