"""Running the Windows build under Wine: a private Wine prefix, and zelbrim.exe on a test desktop.

Tk's `send` does not exist on Windows. The test copy of zelbrim.exe (built beside the zip, never in
it: app/remote_control.h) answers Tcl's `dde` instead, and a Windows tclsh in the same Wine session
relays the tests' requests to it (tests/gui/tk_send_relay.tcl, as on X): the status line, a field,
any widget's state are read exactly, as the Linux tests read them. A native dialog (a message box,
which Tk does not draw) is read through the Win32 API (window_texts.exe); window titles come from
the X server. What the release zelbrim.exe itself draws is checked by its title and, where the
drawing is the point, by OCR of a screenshot.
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
from tk_send import RELAY_SCRIPT, RelayError, TclError, TkSendRelay  # tests/gui
from zelbrim_ui import ENTRIES  # tests/gui

REPO = Path(__file__).resolve().parents[2]
BUILD = REPO / "build-windows"
PACKAGE_ZIP = BUILD / "zelbrim-windows-x64.zip"
UNIT_TESTS = BUILD / "tests" / "unit_tests.exe"
WINDOW_TEXTS = BUILD / "tests" / "windows" / "window_texts.exe"
MPREMOTE_STAND_IN = BUILD / "tests" / "windows" / "mpremote.exe"
# The test copy of zelbrim.exe that answers dde, and a Windows Tcl with the dde package (for the
# relay, and beside the test copy), both put there by scripts/build-windows.sh --tests.
REMOTE_CONTROL_EXE = BUILD / "tests" / "windows" / "remote_control" / "zelbrim.exe"
TCL_TOOLS = BUILD / "tests" / "windows" / "tcl"
TCLSH = TCL_TOOLS / "bin" / "tclsh86.exe"
DDE_PACKAGE = TCL_TOOLS / "lib" / "dde1.4"
# The name the test copy answers dde under.
APP_NAME = "zelbrim"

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
        self._relay = None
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
        self.close_relay()  # a running program would keep the prefix from stopping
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

    def relay(self):
        """The relay to the test copy of zelbrim.exe: a Windows tclsh in this prefix's Wine session,
        running tests/gui/tk_send_relay.tcl, which reaches the program through dde. Started at the
        first request, it stays up until the prefix's ports change."""
        if self._relay is None:
            self._relay = TkSendRelay(self.env, self.folder.parent / (self.folder.name + "-relay.log"),
                                      ["wine", str(TCLSH), windows_path(RELAY_SCRIPT)], over_tcp=True)
        return self._relay

    def require_no_remote_program(self, timeout=TIMEOUT):
        """Waits until no program answers dde as the test copy does: one left over from an earlier
        test would answer in place of the next (which would then register under another name)."""
        if not TCLSH.exists():
            return
        _wait(lambda: not self.relay().request("local", f"dde services TclEval {APP_NAME}", as_list=True), timeout,
              f"the program of an earlier test to end (it still answers dde as {APP_NAME!r})")

    def close_relay(self):
        if self._relay is not None:
            self._relay.close()
            self._relay = None

    def stop(self):
        self.close_relay()
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)


def _copy_to_file(stream, out):
    """Everything from a pipe into a file, as it comes, until the pipe's end."""
    with out:
        while chunk := stream.read1(65536):
            out.write(chunk)
            out.flush()
    stream.close()


class WineApp:
    """zelbrim.exe started under Wine on a test desktop, from its own folder or (start_in) another:
    from a shell, with its standard output and error read from pipes into files, or with
    as_from_explorer as Explorer starts it (`start /wait`, which gives it no standard handles at all;
    the exit status is still its own). Pipes, not the files themselves: a Windows python.exe that
    inherits a Linux regular file as its stdout or stderr (mpremote.exe, the helper interpreter) dies
    at start under Wine 8. What it shows is read through dde when it is the test copy (send, eval,
    status, fields)."""

    def __init__(self, desktop, prefix, folder, log_dir, env=None, as_from_explorer=False, start_in=None):
        self.desktop = desktop
        self.prefix = prefix
        self.folder = Path(folder)
        self.stdout_path = log_dir / "stdout.txt"
        self.stderr_path = log_dir / "stderr.txt"
        # From its folder by its name, as a double-click does; from elsewhere by its full path.
        exe = "zelbrim.exe" if start_in is None else windows_path(self.folder / "zelbrim.exe")
        command = ["wine", "start", "/wait", exe] if as_from_explorer else ["wine", exe]
        self.process = subprocess.Popen(command, cwd=start_in or self.folder, env=dict(prefix.env, **(env or {})),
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

    def window_ids(self, title):
        """The X windows with this title (xdotool compares without regard to case)."""
        found = subprocess.run(["xdotool", "search", "--name", f"^{re.escape(title)}$"], env=self.desktop.env,
                               capture_output=True, text=True)
        return found.stdout.split()

    def window_id(self, title):
        """The X window with exactly this title, or None. Wine may leave an earlier X window of a
        top-level behind (one mapped while a start-up box was open, say): a viewable one wins."""
        ids = self.window_ids(title)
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
        return self._box_text(title)

    def run_end_box(self, title, timeout=TIMEOUT):
        """(text, has an icon) of the box that ends an upload run, for the test copy. On a busy
        machine each of a run's many tool starts under Wine can take seconds, so the wait follows
        the run: every change of the status line (the next file, the reset) gives it timeout anew.
        A run that stops making progress still fails after timeout."""
        state = {"status": None, "deadline": time.monotonic() + timeout}

        def shown():
            window = self.window_id(title)
            if window and self._viewable(window):
                return window
            if self.process.poll() is not None:
                raise AssertionError(f"zelbrim.exe exited ({self.process.returncode}) before showing {title!r}; "
                                     f"stderr: {self.stderr_text()!r}")
            try:
                status = self.send(".status", "cget", "-text", timeout=10)
            except (TclError, RelayError):
                status = state["status"]  # no answer just now (a box is opening): no news
            if status != state["status"]:
                state["status"], state["deadline"] = status, time.monotonic() + timeout
            if time.monotonic() >= state["deadline"]:
                raise AssertionError(f"no {title!r} box, and the status line stayed {status!r} for {timeout}s")
            return None
        while not shown():
            time.sleep(0.1)
        return self._box_text(title)

    def _box_text(self, title):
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

    def send(self, *words, timeout=TIMEOUT):
        """Runs one command, given as its words, in the test copy of the program; returns the result."""
        return self.prefix.relay().request("send", APP_NAME, *words, timeout=timeout)

    def send_list(self, *words, timeout=TIMEOUT):
        return self.prefix.relay().request("send", APP_NAME, *words, as_list=True, timeout=timeout)

    def wait_for(self, predicate, timeout=TIMEOUT, what="condition"):
        """Polls predicate until it is truthy and returns its value; a Tcl error or no answer counts
        as "not yet". Fails at once when the program exits first."""
        last = [None]

        def holds():
            if self.process.poll() is not None:
                raise AssertionError(f"waiting for {what}: zelbrim.exe exited ({self.process.returncode}); "
                                     f"stderr: {self.stderr_text()!r}")
            try:
                return predicate()
            except (TclError, RelayError) as error:
                last[0] = error
                return None
        try:
            return _wait(holds, timeout, what)
        except AssertionError as error:
            if last[0] is None or "exited" in str(error):
                raise
            raise AssertionError(f"{error} (last error: {last[0]})") from None

    def wait_until_built(self, timeout=TIMEOUT):
        """Waits until start-up is over: the footer is built and the main window is on screen."""
        self.wait_for(lambda: self.send("apply", "{} {list [winfo exists .footer.credit] [winfo viewable .]}")
                      == "1 1", timeout, "the main window built and shown")

    def status(self):
        return self.send(".status", "cget", "-text")

    def wait_for_status(self, text, timeout=TIMEOUT):
        seen = []

        def shown():
            seen[:] = [self.status()]
            return seen[0] == text
        try:
            self.wait_for(shown, timeout, f"the status line {text!r}")
        except AssertionError as error:
            raise AssertionError(f"{error}; the status line says {seen[0] if seen else None!r}") from None

    def fields(self):
        """{name: text} of the three settings fields."""
        return {name: self.send(entry, "get") for name, entry in ENTRIES.items()}

    def focus(self):
        """The widget with the keyboard focus, "" when the program has none."""
        return self.send("focus")

    def press_tab(self, window):
        """Presses Tab and returns the widget the focus moved to. A key sent just as the window takes
        the focus can be lost: it is pressed again when the focus has not moved."""
        for _ in range(3):
            before = self.focus()
            self.press(window, "Tab")
            moved = []

            def focus_moved():
                moved[:] = [self.focus()]
                return moved[0] != before
            try:
                self.wait_for(focus_moved, 5, "the focus to move")
                return moved[0]
            except AssertionError:
                if self.process.poll() is not None:
                    raise
        raise AssertionError("pressed Tab three times and the focus never moved: the test's input went wrong")

    def tab_to(self, window, widget, limit=8):
        """Moves the focus with Tab until it is on widget."""
        order = []
        while self.focus() != widget:
            if len(order) == limit:
                raise AssertionError(f"Tab never reached {widget}; the focus went {order}")
            order.append(self.press_tab(window))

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

    def wait_until_drawn(self, title, line, work_dir, timeout=TIMEOUT):
        """For the release program, which answers no dde: waits until OCR of a screenshot finds this
        line drawn in the window with this title. OCR misreads punctuation and look-alike letters, so
        lines are compared by their letters and digits, with look-alikes taken as one (drawn_as)."""
        seen = []

        def shown():
            window = self.window_id(title)
            seen[:] = self.visible_lines(window, work_dir) if window else []
            return drawn_as(line) in map(drawn_as, seen)
        try:
            _wait(shown, timeout, f"{line!r} drawn in the window")
        except AssertionError:
            raise AssertionError(f"{line!r} not drawn in the window; OCR read {seen}") from None

    def visible_lines(self, window, work_dir, scale=400):
        """The window's text as OCR reads it from a screenshot enlarged to this scale (per cent)."""
        shot = Path(work_dir) / "ocr-source.png"
        enlarged = Path(work_dir) / "ocr-enlarged.png"
        self.screenshot(window, shot)
        # Light text on the dark theme: enlarged, grey and inverted, it reads best.
        subprocess.run(["convert", str(shot), "-resize", f"{scale}%", "-colorspace", "Gray", "-negate", str(enlarged)],
                       check=True)
        text = subprocess.run(["tesseract", str(enlarged), "-"], capture_output=True, text=True, check=True).stdout
        return [line.strip() for line in text.splitlines() if line.strip()]


_LOOK_ALIKES = str.maketrans("soil", "5011")


def drawn_as(text):
    """A line as OCR can be trusted to read it: letters and digits only, in one case, look-alikes
    merged (S and 5, O and 0, I, l and 1)."""
    return "".join(character for character in text.casefold() if character.isalnum()).translate(_LOOK_ALIKES)


def unpack(zip_path, into):
    """The package's zelbrim/ folder, unpacked with the usual unzip."""
    subprocess.run(["unzip", "-q", str(zip_path), "-d", str(into)], check=True)
    return Path(into) / "zelbrim"
