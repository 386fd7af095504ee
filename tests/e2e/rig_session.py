"""zelbrim against a simulated board, as a user meets it.

A session is one simulated board (tests/simboard) and one zelbrim started in a
working directory under the namespace rig (tests/rig/fakeboards.py), which
shows the board's pty to the program's libserialport as a USB RP2040 at
/dev/ttyACM0. The real mpremote does the copies. The program runs on a test
desktop (tests/gui/desktop.py) and is driven by real X input.

Usable outside pytest, e.g. by benchmarks:

    with Desktop() as desktop:
        session = start_rig_session(desktop, workdir, board_dir)
        try:
            session.click_upload()
            box = session.app.dismiss_box()
        finally:
            session.stop()

The rig needs root; ZELBRIM_BINARY picks the program (default build/app/zelbrim).
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
for _helpers in ("gui", "simboard"):
    if str(REPO / "tests" / _helpers) not in sys.path:
        sys.path.insert(0, str(REPO / "tests" / _helpers))

from simboard_harness import SimBoard  # noqa: E402

RIG = REPO / "tests" / "rig" / "fakeboards.py"
RIG_SKIPPED = 77
PROJECT_MPREMOTE_DIR = REPO / ".venv" / "bin"

BOARD_NAME, BOARD_USB_IDS = "RP2040", "239a:80f2"
PORT_NAME = "ttyACM0"
PORT = f"/dev/{PORT_NAME}"
DETECTED_STATUS = f"{BOARD_NAME} detected on {PORT}"

STATUS = ".status"
UPLOAD_BUTTON = ".upload"
UPLOAD_FOLDER = Path("Resources") / "RP2040"

# Records what the status line shows after each change, as the program makes it;
# queries through send are only answered while the program refreshes, which
# would miss a status now and then.
_STATUS_RECORDER = """
set ::e2e_statuses {}
proc ::e2e_status_changed {command code result op} {
    if {[lindex $command 1] eq "configure"} { lappend ::e2e_statuses [.status cget -text] }
}
trace add execution .status leave ::e2e_status_changed
"""


def rig_wrapper(pty, inner=()):
    """argv prefix that runs the program with the pty as a USB board at /dev/ttyACM0."""
    return [sys.executable, str(RIG), "--port", f"{PORT_NAME}:{BOARD_USB_IDS}:{pty}", "--", *inner]


# How the program may run mpremote: "helper" (one long-lived interpreter, the
# program's normal choice) or "command" (one process per run, its fallback).
# ZELBRIM_E2E_TOOL_MODE picks one for the whole suite; CI runs the suite in both.
TOOL_MODE = os.environ.get("ZELBRIM_E2E_TOOL_MODE", "helper")
COMMAND_ONLY_DIR = HERE / "mpremote_command_only"


def program_env(extra=None, tool_mode=None):
    """The project's mpremote 1.26.1 first on PATH, unless extra sets PATH itself.

    In "command" mode (tool_mode, by default TOOL_MODE) a shell wrapper named
    mpremote comes first: its #! line names no Python, so the program cannot load
    mpremote itself and runs the command once per file."""
    tool_mode = tool_mode or TOOL_MODE
    dirs = [str(PROJECT_MPREMOTE_DIR), os.environ.get("PATH", "")]
    if tool_mode == "command":
        dirs.insert(0, str(COMMAND_ONLY_DIR))
    elif tool_mode != "helper":
        raise ValueError(f"ZELBRIM_E2E_TOOL_MODE must be helper or command, not {tool_mode!r}")
    env = {"PATH": os.pathsep.join(dirs)}
    env.update(extra or {})
    return env


def mpremote_version(env):
    found = shutil.which("mpremote", path=env["PATH"])
    if not found:
        return None
    return subprocess.run([found, "--version"], capture_output=True, text=True, timeout=30).stdout.strip()


def upload_folder(workdir):
    return Path(workdir) / UPLOAD_FOLDER


def set_upload_files(folder, files):
    """Make folder hold exactly files: {relative name: bytes}; names with "/" go into subfolders.

    An existing config.json stays unless files names it."""
    folder = Path(folder)
    for entry in folder.iterdir():
        if entry.name == "config.json" and "config.json" not in files:
            continue
        if entry.is_dir() and not entry.is_symlink():
            shutil.rmtree(entry)
        else:
            entry.unlink()
    for name, content in files.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)


def upload_order(folder):
    """The regular files of folder in the order the file system lists them: the order of the copies."""
    with os.scandir(folder) as entries:
        return [entry.name for entry in entries if entry.is_file(follow_symlinks=True)]


def processes():
    """(pid, the fields of /proc/PID/stat after the name, argv) of every process."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            argv = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        yield int(entry.name), stat[stat.rindex(")") + 2:].split(), [a.decode(errors="replace") for a in argv if a]


def process_table():
    """{parent pid: [(pid, argv)]} from /proc."""
    children = {}
    for pid, fields, argv in processes():
        children.setdefault(int(fields[1]), []).append((pid, argv))
    return children


def descendants(pid):
    """(pid, argv) of every process below pid."""
    table, found, queue = process_table(), [], [pid]
    while queue:
        for child in table.get(queue.pop(), []):
            found.append(child)
            queue.append(child[0])
    return found


class RigSession:
    def __init__(self, board, app, workdir):
        self.board = board
        self.app = app
        self.workdir = Path(workdir)
        self.upload_folder = upload_folder(workdir)

    def status(self):
        return self.app.send(STATUS, "cget", "-text")

    def button_state(self):
        return self.app.send(UPLOAD_BUTTON, "cget", "-state")

    def record_statuses(self):
        """Start recording status-line changes; read them with statuses()."""
        self.app.eval(_STATUS_RECORDER)

    def statuses(self):
        return self.app.eval_list("set ::e2e_statuses")

    def click_upload(self):
        assert self.app.click_button(UPLOAD_BUTTON) == "invoked", "Upload Files was disabled"

    def upload_order(self):
        return upload_order(self.upload_folder)

    def board_files(self):
        """{name: bytes} of everything in the board's root folder (folders map to None)."""
        return {entry.name: None if entry.is_dir() else entry.read_bytes() for entry in self.board.fs.iterdir()}

    def copy_lines(self, names):
        """The lines mpremote prints on stdout for copying names, in that order."""
        return [f"cp {self.upload_folder / name} :{name}" for name in names]

    def stop(self):
        self.app.kill()
        self.board.stop()


def start_rig_session(desktop, workdir, board_dir, sim_options=(), env=None, inner_wrapper=(),
                      wait_for_window=True, tool_mode=None):
    """Start a simulated board in board_dir (must not exist) and zelbrim in workdir against it.

    sim_options go to simboard.py; env is added to the program's environment
    (see program_env); inner_wrapper is an argv prefix run inside the rig's
    namespace before the program. With wait_for_window the call returns once
    the window is up; set it to False when a message box comes first. tool_mode
    picks how the program may run mpremote for this session (default: TOOL_MODE)."""
    board = SimBoard(Path(board_dir), ["--reset-mode", "stay", *sim_options])
    try:
        return start_program(desktop, workdir, board, env, inner_wrapper, wait_for_window, tool_mode)
    except BaseException:
        board.stop()
        raise


def start_program(desktop, workdir, board, env=None, inner_wrapper=(), wait_for_window=True, tool_mode=None):
    """Start zelbrim in workdir against a simulated board that is already running,
    e.g. a session's board again once its program has gone. Stopping the session
    stops the board too."""
    pty = os.path.realpath(board.link)
    app = desktop.start_app(workdir, env=program_env(env, tool_mode), wrapper=rig_wrapper(pty, inner_wrapper))
    if wait_for_window:
        app.wait_for_window()
    return RigSession(board, app, workdir)
