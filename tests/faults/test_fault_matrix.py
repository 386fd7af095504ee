"""Faults around an upload, one row each: the production binary on a test
desktop, a simulated board and the real mpremote.

For every row that starts the program the test checks
- what the user is shown: the exact boxes, in order, or the exact line on
  stderr when the tool itself failed; the status line after every change;
- that the window stays usable: the button is enabled again and, once the
  fault is gone, a second run copies everything and ends in success;
- that nothing is lost: the upload folder's files are unchanged, config.json is
  its old bytes or exactly the written form (which one the row says), never a
  part of either, and no temporary settings file is left behind.
Rows whose program must not start check the exit status, the message on stderr,
that no window is left, and that nothing on disk changed.

Names in the texts ({first}, {middle}, {last}, {folder}, {config}) are filled in
from the folder's copy order when the row runs.
"""

import json
import os
import random
import shutil
import signal
import sys
from contextlib import ExitStack
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

import pytest

from folder_state import CONFIG, TEMPORARY_PREFIX, assert_nothing_lost, folder_files, tree_files, written_form
from rig_session import (COMMAND_ONLY_DIR, DETECTED_STATUS, PORT, PROJECT_MPREMOTE_DIR, set_upload_files,
                         upload_folder, upload_order)
from session_faults import (copy_command_pids, helper_pids, kill_one, port_held_by_another_program, program_view,
                            replug_board)
from tk_send import RelayError, TclError
from zelbrim_ui import ENTRIES, field_texts, mpremote_install_hint

HERE = Path(__file__).resolve().parent
READONLY_FOLDER = HERE.parent / "e2e" / "readonly_folder.py"
FULL_FOLDER = HERE / "full_folder.py"
RESOURCES_THEME_LINES = (HERE.parents[1] / "Resources" / "azure.tcl").read_text(encoding="utf-8").splitlines()

RUN_TIMEOUT = 120  # the longest time a run may go without visible progress (see run_progress)
SLOW_COPY_MS = 1500
TYPED_IP = "10.0.0.7"
SMALL_FILES = {  # with config.json four files, so first, middle and last differ
    "boot.py": b"import gc\ngc.collect()\n" * 10,
    "lib.bin": bytes(range(256)) * 4,
    "main.py": b"import network\nprint('up')\n" * 10,
}
SUCCESS = ("Success", "All files uploaded successfully!", "info")
FOLDER_NOT_FOUND = ("Error", "Folder '{folder}' not found.", "error")
PORT_TAKEN = f"mpremote: failed to access {PORT} (it may be in use by another program)\n"
NO_MPREMOTE = "zelbrim: cannot run mpremote: No such file or directory\n"
INSTALL_HINT = mpremote_install_hint()
GARBAGE_READ_ERROR = ("Error", "Failed to read config.json:\n[json.exception.parse_error.101] parse error at line 1, "
                      "column 1: syntax error while parsing value - invalid literal; last read: 'G'", "error")
# Quotes, backslashes and characters beyond ASCII, so the written form needs every kind of escape.
LONG_FIELD = ('ab"c\\d/e\u00e9f\u20ac' * 10_000)[:100_000]
LONG_SETTINGS = {"ip": LONG_FIELD, "subnet": "255.255.0.0", "gateway": "10.0.0.1"}
# Compact and in UTF-8: not the written form, which escapes every quote and non-ASCII character.
LONG_CONFIG = json.dumps(LONG_SETTINGS, ensure_ascii=False, separators=(",", ":")).encode()
SPACE_LEFT = 64 * 1024  # far less than the written form of LONG_SETTINGS


def copy_failed(at):
    return ("Upload Failed", f"Failed to upload {{{at}}} (mpremote exited with code 1).", "error")


def listing_failed(detail):
    return ("Error", f"Failed to list the upload folder:\n{{folder}}: {detail}", "error")


def overran(at, seconds):
    """Our line for a command-mode run stopped at its time limit."""
    return (f"zelbrim: mpremote connect {PORT} fs cp {{folder}}/{{{at}}} :{{{at}}} did not end within its time limit "
            f"of {seconds} s and was stopped\n")


def reset_overran(seconds):
    """Our line for a command-mode reset stopped at its time limit."""
    return f"zelbrim: mpremote connect {PORT} reset did not end within its time limit of {seconds} s and was stopped\n"


def tool_failure_shown(stderr_line, ends, names):
    """The box and the last status of a run that ends because mpremote itself failed:
    the box holds our line from stderr, with the install hint when mpremote is missing."""
    text = stderr_line.rstrip("\n")
    if text == NO_MPREMOTE.rstrip("\n"):
        text += "\n" + INSTALL_HINT
    if ends == "reset":
        return ("Reset Failed", text, "error"), "Files uploaded; the reset failed."
    return ("Upload Failed", text, "error"), f"Upload stopped at {names[ends]}."


def save_failed(detail):
    return ("Error", f"Failed to save config.json:\n{{config}}: {detail}", "error")


def garbage_config():
    # A short ASCII head, so the reader's message is known, then random bytes.
    return b"GARBAGE\n" + random.Random(10).randbytes(10 * 1024 * 1024)


# -- one run of a row -----------------------------------------------------------

class Run:
    """What a row's hooks work with."""

    def __init__(self, workdir, tmp_path, stack):
        self.workdir = workdir
        self.tmp_path = tmp_path
        self.stack = stack  # closed when the test ends, whatever happened
        self.folder = upload_folder(workdir)
        self.session = None
        self.names = {}
        self.moved_folder = None
        self.killed_helper = None

    def fill_in(self, texts):
        return tuple(text.format(**self.names) for text in texts)


# -- hooks: bring a fault, make it go away ----------------------------------------

def helper_mode(run):
    return {"PATH": os.pathsep.join([str(PROJECT_MPREMOTE_DIR), os.environ["PATH"]])}


def command_mode(run):
    # A wrapper first on PATH whose #! line names no Python: one mpremote process per copy.
    return {"PATH": os.pathsep.join([str(COMMAND_ONLY_DIR), str(PROJECT_MPREMOTE_DIR), os.environ["PATH"]])}


def path_without_mpremote(run):
    bin_dir = run.tmp_path / "bin"
    bin_dir.mkdir()
    path = os.pathsep.join([str(bin_dir), "/usr/bin", "/bin"])
    assert shutil.which("mpremote", path=path) is None
    # Nor in ~/.local/bin, which the program tries after PATH.
    (run.tmp_path / "home").mkdir()
    return {"PATH": path, "HOME": str(run.tmp_path / "home")}


def install_mpremote(run):
    (run.tmp_path / "bin" / "mpremote").symlink_to(PROJECT_MPREMOTE_DIR / "mpremote")


def folder_read_only(run):
    return [sys.executable, str(READONLY_FOLDER), str(run.folder), "--"]


def folder_on_full_file_system(run):
    scratch = run.tmp_path / "scratch"
    scratch.mkdir()
    return [sys.executable, str(FULL_FOLDER), str(run.folder), str(scratch), "--"]


def folder_with_little_space_left(run):
    scratch = run.tmp_path / "scratch"
    scratch.mkdir()
    return [sys.executable, str(FULL_FOLDER), str(run.folder), str(scratch), str(SPACE_LEFT), "--"]


def without_permission_override(run):
    # The tests run as root, which reads any folder; without these two capabilities
    # (for the program and everything it starts) the permission bits count as
    # they do for an ordinary user who owns the files.
    return ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"]


def folder_not_listable(run):
    # Files can still be written and opened by name, as the save does, but not listed.
    os.chmod(run.folder, 0o333)


def folder_listable(run):
    os.chmod(run.folder, 0o755)


def config_read_only(run):
    os.chmod(run.folder / CONFIG, 0o444)


def config_writable(run):
    os.chmod(run.folder / CONFIG, 0o644)


def leave_temporary_settings_file(run):
    """What a save killed between creating and renaming its temporary file leaves behind."""
    (run.folder / f"{TEMPORARY_PREFIX}k1LL3d").write_bytes(b'{\n    "ip": "10.0.')


def hold_port(run):
    run.stack.enter_context(port_held_by_another_program(run.session))


def release_port(run):
    run.stack.close()


def move_folder_aside(run):
    run.moved_folder = run.tmp_path / "moved-aside"
    shutil.move(run.folder, run.moved_folder)


def put_folder_back(run):
    shutil.move(run.moved_folder, run.folder)


def plug_in_new_board(run):
    replug_board(run.session, run.tmp_path / "board-plugged-in-again")


def fault_gone(run):
    """The fault fired once and is over: nothing to undo."""


def wait_until_middle_copy_is_stuck(run):
    assert run.session.board.wait_for_events("slow", 1, timeout=30), "the slow copy never reached the board"


def kill_helper(signal_number):
    def kill(run):
        wait_until_middle_copy_is_stuck(run)
        run.killed_helper = kill_one(helper_pids(run.session), signal_number)
    return kill


def kill_idle_helper(run):
    """Kill the helper the program loaded once its window was up, before any run used it."""
    def loaded():
        pids = helper_pids(run.session)
        return pids if len(pids) == 1 else None
    run.session.app.wait_for(loaded, 30, "the mpremote helper to be started")
    run.killed_helper = kill_one(helper_pids(run.session), signal.SIGKILL)


def kill_copy_command(signal_number):
    def kill(run):
        wait_until_middle_copy_is_stuck(run)
        kill_one(copy_command_pids(run.session), signal_number)
    return kill


def empty_resources(workdir):
    # An empty Resources folder is still the one used; with none at all the program would take the
    # sources' (tests/gui/test_start_folder.py).
    shutil.rmtree(workdir / "Resources")
    (workdir / "Resources").mkdir()


def garbage_icon(workdir):
    (workdir / "Resources" / "icon1.ico").write_bytes(random.Random(1).randbytes(4096))


def theme_with_syntax_error(workdir):
    with open(workdir / "Resources" / "azure.tcl", "a", encoding="utf-8") as theme:
        theme.write("\nproc unfinished {args} {\n    puts $args\n")


# Tcl's own report of where it stopped: the unfinished proc sits after the theme's last line.
THEME_SYNTAX_ERROR = ('missing close-brace\n    while executing\n"proc unfinished {args} {"\n'
                      f'    (file "Resources/azure.tcl" line {len(RESOURCES_THEME_LINES) + 2})\n'
                      '    invoked from within\n"source Resources/azure.tcl"\n')


def theme_without_set_theme(workdir):
    (workdir / "Resources" / "azure.tcl").write_text("# a theme that defines nothing\n", encoding="utf-8")


# -- the table ------------------------------------------------------------------------

@dataclass(frozen=True)
class Upload:
    """A row whose program starts: a fault around one upload run."""
    ends: str  # "done": all copied, board reset, Success; "first"/"middle"/"last": the run
    #            ended with that file's copy; "start": it ended before any copy; "reset": all
    #            copied, then the reset failed outright (no "DONE")
    boxes: tuple = ()  # (title, text, icon) of every box the run shows, in order
    stderr: Optional[str] = ""  # what the run adds to stderr; None: only mpremote's own words, never ours
    saved: bool = True  # config.json holds the written form of the fields afterwards, else its old bytes
    files: dict = None  # the upload folder (besides the sample config.json unless named); None: SMALL_FILES
    board: tuple = ()  # simulated board options
    env: Callable = None  # run -> the program's environment entries
    inside_rig: Callable = None  # run -> argv prefix run in the rig's namespace before the program
    box_at_start: tuple = None
    fields_at_start: dict = None  # what the fields show once the window is up
    type_ip: bool = True  # type TYPED_IP, so the save has something new to write
    before: Callable = None  # run -> the fault, just before the click
    during: Callable = None  # run -> the fault, once the run is under way
    recover: Callable = None  # run -> the fault goes away; then a second run must succeed
    board_resets: bool = True  # with ends="done": the board logged its reset (it did not vanish first)


@dataclass(frozen=True)
class StartUp:
    """A row whose program must not start: exit status 1 and a message on stderr."""
    break_resources: Callable
    stderr: str
    box_first: tuple = None


CASES = {}
for errno_name in ("ENOSPC", "EIO"):
    for at in ("first", "middle", "last"):
        CASES[f"board rejects writing the {at} file ({errno_name})"] = Upload(
            ends=at, boxes=(copy_failed(at),), stderr=None, board=("--fail-write-once", f"{{{at}}}:{errno_name}"),
            recover=fault_gone)
CASES.update({
    "board unplugged during a copy": Upload(
        ends="middle", boxes=(copy_failed("middle"),), stderr=None, board=("--vanish-after-bytes", "{middle}:40"),
        recover=plug_in_new_board),
    "board stops answering during a copy": pytest.param(Upload(
        ends="middle", boxes=(copy_failed("middle"),), stderr=None, board=("--hang-on", "{middle}"),
        recover=plug_in_new_board), marks=pytest.mark.slow),
    "port held by another program": Upload(
        ends="first", boxes=(copy_failed("first"),), stderr=PORT_TAKEN, before=hold_port, recover=release_port),
    "mpremote missing from PATH": Upload(
        ends="first", stderr=NO_MPREMOTE, env=path_without_mpremote, recover=install_mpremote),
    "mpremote helper killed (SIGKILL) during a copy": Upload(
        ends="middle", stderr="zelbrim: the mpremote helper was killed by signal 9 (Killed)\n", env=helper_mode,
        board=("--slow-write", f"{{middle}}:{SLOW_COPY_MS}"), during=kill_helper(signal.SIGKILL), recover=fault_gone),
    "mpremote helper killed (SIGTERM) during a copy": Upload(
        ends="middle", stderr="zelbrim: the mpremote helper was killed by signal 15 (Terminated)\n", env=helper_mode,
        board=("--slow-write", f"{{middle}}:{SLOW_COPY_MS}"), during=kill_helper(signal.SIGTERM),
        recover=fault_gone),
    # A helper lost between runs is replaced quietly: nothing for the user to see.
    "mpremote helper killed (SIGKILL) while idle": Upload(
        ends="done", boxes=(SUCCESS,), env=helper_mode, before=kill_idle_helper),
    "mpremote command killed (SIGKILL) during a copy": Upload(
        ends="middle", stderr="zelbrim: mpremote was killed by signal 9 (Killed)\n", env=command_mode,
        board=("--slow-write", f"{{middle}}:{SLOW_COPY_MS}"), during=kill_copy_command(signal.SIGKILL),
        recover=fault_gone),
    "upload folder read-only": Upload(
        ends="done", boxes=(save_failed("Read-only file system"), SUCCESS), saved=False,
        inside_rig=folder_read_only),
    "upload folder on a full file system": Upload(
        ends="done", boxes=(save_failed("No space left on device"), SUCCESS), saved=False,
        inside_rig=folder_on_full_file_system),
    "config.json runs out of space while being written": Upload(
        ends="done", boxes=(save_failed("No space left on device"), SUCCESS), saved=False, type_ip=False,
        files={**SMALL_FILES, CONFIG: LONG_CONFIG}, fields_at_start=LONG_SETTINGS,
        inside_rig=folder_with_little_space_left),
    "upload folder cannot be listed": Upload(
        ends="start", boxes=(listing_failed("Permission denied"),), inside_rig=without_permission_override,
        before=folder_not_listable, recover=folder_listable),
    # Opening it for writing fails, so the save does not replace it either (the folder would allow that).
    "config.json read-only": Upload(
        ends="done", boxes=(save_failed("Permission denied"), SUCCESS), saved=False,
        inside_rig=without_permission_override, before=config_read_only, recover=config_writable),
    # Removed by the save before the listing: never copied, gone afterwards.
    "temporary settings file left by a killed save": Upload(
        ends="done", boxes=(SUCCESS,), before=leave_temporary_settings_file),
    "upload folder missing": Upload(
        ends="start", boxes=(FOLDER_NOT_FOUND,), before=move_folder_aside, recover=put_folder_back),
    "Resources empty": StartUp(
        empty_resources, 'couldn\'t open "Resources/icon1.ico": No such file or directory\n',
        box_first=("Missing File", "No config.json found in {folder}", "warning")),
    "icon is garbage": StartUp(garbage_icon, 'cannot use "Resources/icon1.ico" as icon: not an icon file\n'),
    "theme has a syntax error": StartUp(theme_with_syntax_error, THEME_SYNTAX_ERROR),
    "theme has no set_theme": StartUp(theme_without_set_theme, 'invalid command name "set_theme"\n'
                                      '    while executing\n"set_theme dark"\n'),
    "500 files": pytest.param(Upload(
        ends="done", boxes=(SUCCESS,), files={f"module_{i:03d}.py": f"VALUE = {i}\n".encode() for i in range(500)}),
        marks=pytest.mark.slow),
    "a file of 1 MB": pytest.param(Upload(
        ends="done", boxes=(SUCCESS,), files={"firmware.bin": random.Random(3).randbytes(1024 * 1024)}),
        marks=pytest.mark.slow),
    "config.json is 10 MB of garbage": Upload(
        ends="done", boxes=(SUCCESS,), files={**SMALL_FILES, CONFIG: garbage_config()},
        box_at_start=GARBAGE_READ_ERROR, fields_at_start={"ip": "", "subnet": "", "gateway": ""}),
    "a field of 100,000 characters": Upload(
        ends="done", boxes=(SUCCESS,), type_ip=False, files={**SMALL_FILES, CONFIG: LONG_CONFIG},
        fields_at_start=LONG_SETTINGS),
})

# A board that stops answering (or never answers) ends the run within mpremote's own
# 10 s when mpremote runs in the helper, and at the run's time limit as a command.
# {middle_run} is the board connection (one per tool run) that copies the middle file.
SMALL_FILE_LIMIT_S = 31  # every file of SMALL_FILES is under 2 KiB
RESET_LIMIT_S = 30
for mode_name, mode in (("helper", helper_mode), ("command", command_mode)):
    in_helper = mode is helper_mode
    for where, options in (("at the raw-paste answer", ("--quiet-at", "paste-answer:{middle_run}")),
                           ("at a flow-control grant", ("--window", "16", "--quiet-at", "grant:{middle_run}"))):
        CASES[f"board silent for good {where} ({mode_name})"] = pytest.param(Upload(
            ends="middle", boxes=(copy_failed("middle"),) if in_helper else (),
            stderr=None if in_helper else overran("middle", SMALL_FILE_LIMIT_S), env=mode, board=options,
            recover=plug_in_new_board), marks=pytest.mark.slow)
    CASES[f"board's main.py turned Ctrl-C off and loops ({mode_name})"] = pytest.param(Upload(
        ends="first", boxes=(copy_failed("first"),), stderr=None, env=mode, board=("--busy-main",),
        recover=plug_in_new_board), marks=pytest.mark.slow)
    CASES[f"board vanishes when the reset sends its code ({mode_name})"] = Upload(
        ends="done", boxes=(SUCCESS,), stderr=None, env=mode, board=("--vanish-at-reset",), board_resets=False,
        recover=plug_in_new_board)
    # In the helper mpremote's own error ends the reset with status 1, which a reset may do; as a
    # command the reset is stopped at its limit, a failure of the tool itself: no "DONE".
    CASES[f"board silent for good when the reset sends its code ({mode_name})"] = pytest.param(Upload(
        ends="done" if in_helper else "reset", boxes=(SUCCESS,) if in_helper else (),
        stderr=None if in_helper else reset_overran(RESET_LIMIT_S), env=mode,
        board=("--quiet-at", "paste-answer:{reset_run}"), board_resets=False, recover=plug_in_new_board),
        marks=pytest.mark.slow)
    CASES[f"slow living board: 6-8 s pauses before answers ({mode_name})"] = pytest.param(Upload(
        ends="done", boxes=(SUCCESS,), env=mode,
        board=("--window", "16", "--quiet-at", "paste-answer:{middle_run}:7000", "--quiet-at", "grant:{middle_run}:6000",
               "--quiet-at", "paste-answer:{reset_run}:8000"), recover=fault_gone), marks=pytest.mark.slow)
CASES["board silent for good at the raw REPL's OK (helper)"] = pytest.param(Upload(
    ends="middle", boxes=(copy_failed("middle"),), stderr=None, env=helper_mode,
    board=("--no-raw-paste", "--quiet-at", "ok:{middle_run}"), recover=plug_in_new_board), marks=pytest.mark.slow)


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_fault(case, start_session, workdir, tmp_path):
    with ExitStack() as stack:
        run = Run(workdir, tmp_path, stack)
        if isinstance(case, StartUp):
            check_start_up_fails(case, run, start_session)
        else:
            check_upload(case, run, start_session)


# -- checks -----------------------------------------------------------------------------

def check_start_up_fails(case, run, start_session):
    run.names = {"folder": str(run.folder)}
    case.break_resources(run.workdir)
    before = tree_files(run.workdir)
    session = start_session(wait_for_window=False)
    app = session.app
    if case.box_first:
        assert app.wait_for_message_box() == run.fill_in(case.box_first)
        try:
            app.dismiss_box("Return")
        except AssertionError:
            # The program may end while the driver still looks for the closed box.
            if app.returncode is None:
                raise

    assert app.wait_exit() == 1
    assert app.stderr_text() == case.stderr
    assert app.desktop.managed_windows() == []
    assert tree_files(run.workdir) == before
    assert session.board.events("soft_reset") == []


def check_upload(case, run, start_session):
    set_upload_files(run.folder, SMALL_FILES if case.files is None else case.files)
    order = upload_order(run.folder)
    run.names = {"first": order[0], "middle": order[len(order) // 2], "last": order[-1],
                 "folder": str(run.folder), "config": str(run.folder / CONFIG),
                 "middle_run": len(order) // 2 + 1, "reset_run": len(order) + 1}
    host_before = folder_files(run.folder)
    run.session = session = start_session(
        *(option.format(**run.names) for option in case.board), env=case.env and case.env(run),
        inner_wrapper=case.inside_rig(run) if case.inside_rig else (), wait_for_window=not case.box_at_start)
    app = session.app
    if case.box_at_start:
        assert app.dismiss_box("Return") == run.fill_in(case.box_at_start)
        app.wait_for_window()
    if case.fields_at_start:
        assert field_texts(app) == case.fields_at_start
    if case.type_ip:
        app.type_into(ENTRIES["ip"], TYPED_IP)
    session.record_statuses()
    view = program_view(session, run.folder)  # the folder as the program sees it
    sees_host_folder = os.stat(view).st_dev == os.stat(run.folder).st_dev
    if not sees_host_folder:
        # Its own copy may list the files in another order.
        order = upload_order(view)
        run.names.update(first=order[0], middle=order[len(order) // 2], last=order[-1])

    check_one_run(run, order, view, case.ends, [run.fill_in(box) for box in case.boxes],
                  case.stderr and run.fill_in((case.stderr,))[0], case.saved, before=case.before, during=case.during,
                  board_resets=case.board_resets)
    if not sees_host_folder:
        assert folder_files(run.folder) == host_before, "the host's folder changed under the program's own"
    if case.recover:
        case.recover(run)
        check_one_run(run, order, view, "done", [SUCCESS], "", saved=True)
        if run.killed_helper:
            helpers = helper_pids(session)
            assert len(helpers) == 1 and helpers[0] != run.killed_helper, "no new helper served the second run"


def run_progress(session):
    """What moves while a run works: the bytes on the board (a long copy) and the recorded
    statuses (many files). Waits measured from the last change scale with the work; under
    sanitizers on a busy machine, 500 files or 1 MB take minutes."""
    last = {"board": 0, "statuses": 0}

    def progress():
        try:
            last["board"] = sum(entry.stat().st_size for entry in session.board.fs.iterdir() if entry.is_file())
        except OSError:  # a file replaced while it was looked at: no news
            pass
        try:
            last["statuses"] = len(session.app.eval_list("set ::e2e_statuses"))
        except (TclError, RelayError):  # busy or gone: no news; the wait itself notices an exit
            pass
        return last["board"], last["statuses"]
    return progress


def check_one_run(run, order, view, ends, boxes, stderr, saved, before=None, during=None, board_resets=True):
    session, app = run.session, run.session.app
    files_before = folder_files(view)
    new_form = written_form(field_texts(app))
    stderr_before = app.stderr_text()
    resets_before = len(session.board.events("reset"))
    app.eval("set ::e2e_statuses {}")
    if before:
        before(run)

    # mpremote failing outright ends the run with its line on stderr and the same text in a box.
    stopped_status = None
    if stderr and stderr.startswith("zelbrim:"):
        box, stopped_status = tool_failure_shown(stderr, ends, run.names)
        boxes = [*boxes, box]

    session.click_upload()
    if during:
        during(run)
    progress = run_progress(session)
    shown = [app.dismiss_box("Return", timeout=RUN_TIMEOUT, progress=progress) for _ in boxes]

    assert shown == boxes
    added = app.stderr_text()[len(stderr_before):]
    if stderr is None:
        assert "zelbrim:" not in added, added
    else:
        assert added == stderr
    if ends == "done":
        statuses = [f"Uploading {name}..." for name in order] + ["Resetting board...", "DONE"]
    elif ends == "reset":
        statuses = [f"Uploading {name}..." for name in order] + ["Resetting board..."]
    elif ends == "start":
        statuses = []
    else:
        statuses = [f"Uploading {name}..." for name in order[:order.index(run.names[ends]) + 1]]
    if stopped_status:
        statuses.append(stopped_status)
    assert session.statuses() == statuses
    assert session.status() == (statuses[-1] if statuses else DETECTED_STATUS)
    assert session.button_state() == "normal"

    on_board = session.board_files()
    if run.moved_folder and not run.folder.exists():
        # The run ended before saving: nothing was created where the folder was, nothing copied.
        assert not view.exists()
        assert folder_files(run.moved_folder) == files_before
        assert on_board == {}
        return
    files_after = folder_files(view)
    assert_nothing_lost(files_before, files_after, new_form, saved)
    if ends == "done":
        assert on_board == {name: files_after[name] for name in order}
        if board_resets:
            assert len(session.board.wait_for_events("reset", resets_before + 1)) == resets_before + 1
    elif ends == "start":
        assert on_board == {}
        assert len(session.board.events("reset")) == resets_before
    elif ends == "reset":
        # Every file is on the board; the reset never reached it.
        assert on_board == {name: files_after[name] for name in order}
        assert len(session.board.events("reset")) == resets_before
    else:
        # What was copied before the failed file arrived intact; nothing after it was tried.
        failed = order.index(run.names[ends])
        assert {name: on_board.get(name) for name in order[:failed]} == {
            name: files_after[name] for name in order[:failed]}
        assert set(on_board) <= set(order[:failed + 1])
        assert len(session.board.events("reset")) == resets_before
