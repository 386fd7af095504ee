"""A private X desktop for driving the real zelbrim window as a person would.

Each Desktop is its own Xvfb server (with an auth cookie: Tk's `send` refuses
to talk over a server without access control) and an openbox window manager,
which gives new windows and dialogs the keyboard focus, keeps a dialog above
its parent and turns a close request into WM_DELETE_WINDOW, as on a real
desktop.

User actions go through real X input (xdotool); text that is not plain ASCII
is pasted from the X clipboard (held by another `wish` client) with Ctrl+V.
Tk's `send`, relayed by a `wish` client, is only used to look at the program
(see app_driver.App).

Other suites reuse the fixtures by importing them into their conftest.py:

    sys.path.insert(0, str(REPO / "tests" / "gui"))
    from desktop import desktop, start_app, workdir  # noqa: F401
"""

import os
import secrets
import select
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from app_driver import App
from clipboard_owner import ClipboardOwner
from tk_send import DEFAULT_TIMEOUT, TclError, TkSendRelay, stop_process

REPO = Path(__file__).resolve().parents[2]
RESOURCES = REPO / "Resources"
DEFAULT_BINARY = REPO / "build" / "app" / "zelbrim"
OPENBOX_CONFIG = Path(__file__).with_name("openbox-rc.xml")

# Command -> Debian package that provides it.
REQUIRED_TOOLS = {
    "Xvfb": "xvfb",
    "xauth": "xauth",
    "wish": "tk8.6",
    "xdotool": "xdotool",
    "openbox": "openbox",
    "wmctrl": "wmctrl",
    "xwininfo": "x11-utils",
    "xprop": "x11-utils",
    "import": "imagemagick",
}


class DesktopError(RuntimeError):
    """The desktop could not be set up."""


def missing_tools(tools=None):
    """The tools (command -> Debian package; the desktop's own by default) not on PATH."""
    return [f"{tool} (Debian package {package})" for tool, package in (tools or REQUIRED_TOOLS).items()
            if not shutil.which(tool)]


def zelbrim_binary():
    return Path(os.environ.get("ZELBRIM_BINARY", DEFAULT_BINARY))


# Bounds for the desktop's own start-up. They only cost time when something is
# wrong; a machine busy with other stages (compiles, fuzzing, Wine) can take many
# seconds to start a server, so they are generous.
XVFB_REPORT_TIMEOUT = 45
XVFB_ATTEMPTS = 2
READY_TIMEOUT = 30


def start_xvfb(geometry, log_path, extra_args=()):
    """Start Xvfb and return (process, ":N") once it accepts connections.

    -displayfd: the server picks a free display number itself, so parallel
    runs never race for one. A server that does not report in time is killed
    and started once more; the error holds every attempt's log."""
    log_path = Path(log_path)
    failures = []
    for attempt in range(1, XVFB_ATTEMPTS + 1):
        attempt_log = log_path if attempt == 1 else log_path.with_name(f"{log_path.stem}-{attempt}{log_path.suffix}")
        started, failure = _start_xvfb_once(geometry, attempt_log, extra_args)
        if started:
            return started
        failures.append(f"attempt {attempt}: {failure}; log {attempt_log}:\n"
                        f"{attempt_log.read_text(errors='replace').strip() or '(empty)'}")
    raise DesktopError("Xvfb did not start.\n" + "\n".join(failures))


def _start_xvfb_once(geometry, log_path, extra_args):
    """((process, ":N"), None) once the server reports its display, or (None, why not)."""
    read_end, write_end = os.pipe()
    with open(log_path, "wb") as log:
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), *extra_args, "-screen", "0", geometry, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + XVFB_REPORT_TIMEOUT
    try:
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                stop_process(server, grace=1.0)
                return None, f"no display number within {XVFB_REPORT_TIMEOUT} s"
            chunk = os.read(read_end, 64)
            if not chunk:
                stop_process(server, grace=1.0)
                return None, f"exited with status {server.returncode} before reporting a display"
            number += chunk
    finally:
        os.close(read_end)
    return (server, ":" + number.decode().strip()), None


def _wait(predicate, timeout):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(0.05)


class Desktop:
    """Xvfb + auth cookie + openbox + a Tk send relay; use as a context manager."""

    def __init__(self, width=1280, height=1024, depth=24):
        self.geometry = f"{width}x{height}x{depth}"
        self.tmp = None
        self.display = None
        self.env = None
        self.relay = None
        self.clipboard = None
        self._xvfb = None
        self._wm = None
        self._apps = []

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        missing = missing_tools()
        if missing:
            raise DesktopError("missing tools for GUI tests: " + ", ".join(missing))
        self.tmp = Path(tempfile.mkdtemp(prefix="zelbrim-desktop-"))
        authority = self.tmp / "Xauthority"
        authority.touch()
        cookie = secrets.token_hex(16)
        # The server takes every cookie in its file whatever display it names;
        # the clients' entry for the real display number follows once it is known.
        self.run(["xauth", "-f", str(authority), "add", ":0", "MIT-MAGIC-COOKIE-1", cookie], env=os.environ)
        self._start_xvfb(authority)
        self.run(["xauth", "-f", str(authority), "add", self.display, "MIT-MAGIC-COOKIE-1", cookie], env=os.environ)
        self.env = dict(os.environ, DISPLAY=self.display, XAUTHORITY=str(authority))
        self._start_window_manager()
        self.relay = TkSendRelay(self.env, self.tmp / "send-relay.log")
        self.clipboard = ClipboardOwner(self.env, self.tmp / "clipboard-owner.log")
        self._check_send_works()

    def _start_xvfb(self, authority):
        self._xvfb, self.display = start_xvfb(self.geometry, self.tmp / "xvfb.log", ["-auth", str(authority)])

    def _start_window_manager(self):
        config_home = self.tmp / "config"
        config_home.mkdir()
        # A private config home keeps the user's own openbox settings out.
        env = dict(self.env, XDG_CONFIG_HOME=str(config_home))
        with open(self.tmp / "openbox.log", "wb") as log:
            self._wm = subprocess.Popen(["openbox", "--sm-disable", "--config-file", str(OPENBOX_CONFIG)],
                                        env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)

        def managing():
            return self._wm.poll() is None and subprocess.run(
                ["wmctrl", "-m"], env=self.env, capture_output=True).returncode == 0
        if not _wait(managing, READY_TIMEOUT):
            raise DesktopError(f"openbox did not come up; see {self.tmp / 'openbox.log'}")

    def _check_send_works(self):
        # Polled with send, never with `winfo interps`: that one drops registry
        # entries it cannot validate yet, which can hide an application that is
        # registering at that moment.
        self.relay.request("local", "tk appname")
        probe_name = "zelbrim-desktop-probe"
        probe_script = self.tmp / "probe.tcl"
        probe_script.write_text(f"wm withdraw .\ntk appname {probe_name}\n")
        probe_log = self.tmp / "probe.log"
        with open(probe_log, "wb") as log:
            probe = subprocess.Popen(["wish", str(probe_script)], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=log)
        errors = []

        def ask_probe():
            try:
                return self.relay.request("script", probe_name, "expr {6 * 7}")
            except TclError as error:
                errors.append(str(error))
                return None
        try:
            if _wait(ask_probe, READY_TIMEOUT) != "42":
                raise DesktopError(f"Tk send does not work on this display: {errors[-1:]} (probe exit status "
                                   f"{probe.poll()}, log {probe_log.read_text(errors='replace')!r})")
        finally:
            stop_process(probe, grace=1.0)

    def stop(self):
        for app in self._apps:
            app.kill()
        if self.relay is not None:
            self.relay.close()
        if self.clipboard is not None:
            self.clipboard.close()
        stop_process(self._wm)
        stop_process(self._xvfb)
        if self.tmp is not None:
            shutil.rmtree(self.tmp, ignore_errors=True)

    # -- desktop-wide ---------------------------------------------------------

    def run(self, argv, env=None, timeout=DEFAULT_TIMEOUT):
        """Run an X client on this display; its stdout. Fails on a non-zero exit."""
        result = subprocess.run(argv, env=self.env if env is None else env, capture_output=True, timeout=timeout)
        if result.returncode != 0:
            raise AssertionError(f"{argv[0]} failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    def xdotool(self, *args):
        return self.run(["xdotool", *map(str, args)])

    def interps(self):
        """Names of the Tk applications registered on the display.

        Not to be polled while an application starts: Tk drops entries it
        cannot validate yet, which can make a registering application unreachable.
        """
        return self.relay.request("local", "winfo interps", as_list=True)

    def managed_windows(self):
        """Titles of the windows the window manager manages."""
        rows = [line.split(None, 3) for line in self.run(["wmctrl", "-l"]).splitlines()]
        return [row[3] if len(row) > 3 else "" for row in rows]

    def screenshot(self, path, window="root"):
        """Grab a window (X id, or "root" for the whole screen) into an image file."""
        # Without time stamps the same picture always gives the same PNG bytes.
        self.run(["import", "-window", str(window), "-depth", "8", "-define", "png:exclude-chunks=date,time",
                  str(path)])

    def start_app(self, workdir, env=None, wrapper=(), app_name="zelbrim", binary=None, command=None):
        """Start zelbrim (or another copy of the program) in workdir, optionally under a wrapper
        command (an argv prefix); command (an argv) runs instead of the binary, as a desktop
        entry's Exec line does.

        env entries are added to the desktop's environment (DISPLAY, XAUTHORITY)."""
        if command is None:
            binary = binary or zelbrim_binary()
            if not os.access(binary, os.X_OK):
                raise DesktopError(f"no zelbrim binary at {binary}: build it or set ZELBRIM_BINARY")
            command = [str(binary)]
        log_dir = self.tmp / f"app{len(self._apps) + 1}"
        log_dir.mkdir()
        app = App(self, Path(workdir), [*wrapper, *command], dict(self.env, **(env or {})), app_name, log_dir)
        self._apps.append(app)
        return app


# -- pytest fixtures -----------------------------------------------------------

@pytest.fixture
def desktop():
    """A fresh desktop for each test; missing tools fail the test, never skip it."""
    missing = missing_tools()
    if missing:
        pytest.fail("GUI tests need: " + ", ".join(missing), pytrace=False)
    with Desktop() as running:
        yield running


@pytest.fixture
def workdir(tmp_path):
    """A working directory holding a private copy of Resources/."""
    folder = (tmp_path / "run").resolve()
    shutil.copytree(RESOURCES, folder / "Resources")
    return folder


@pytest.fixture
def start_app(desktop):
    """start_app(workdir, env=None, wrapper=()) -> App; every app is killed at teardown."""
    binary = zelbrim_binary()
    if not os.access(binary, os.X_OK):
        pytest.fail(f"no zelbrim binary at {binary}: build it or set ZELBRIM_BINARY", pytrace=False)
    return desktop.start_app
