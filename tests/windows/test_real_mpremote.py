"""The release zelbrim.exe with the real mpremote 1.26.1 under Wine: a real Windows CPython
(windows_python.py) whose Scripts folder comes first on PATH, and a simulated board (tests/simboard)
behind COM5, a USB board in the prefix's registry whose Wine port opens the board's pty.

Every test runs in both of the program's ways of running mpremote (the last ones run both and compare):
- helper: Scripts\\mpremote.exe is pip's launcher, whose #! line names python.exe, so the program
  loads mpremote once in a helper interpreter;
- command: mpremote.exe first on PATH is the same launcher with a #! line that names the same Python
  under a name no Python carries (interpreter.exe, a copy of python.exe beside it), so the program
  finds no interpreter and runs the command once per file, as it does for any launcher it cannot read.
"""

import ast
import json
import re
import shutil
import sys
import time
from pathlib import Path

import pytest

import wine
import windows_python
from test_release_upload import RP2040
from test_release_window import assert_ends_cleanly, settings_folder
from zelbrim_ui import ENTRIES, TITLE

sys.path.insert(0, str(wine.REPO / "tests" / "simboard"))
sys.path.insert(0, str(wine.REPO / "tests" / "equivalence"))
from board_fixture import start_board  # noqa: E402,F401  (a fixture)
from equivalence_cases import CASES, FILES, assert_the_same, what_the_board_saw  # noqa: E402

BOARD_ON_COM5 = (wine.usb_board_port("COM5", *RP2040),)
MODES = ("helper", "command")
FIELDS = ("ip", "subnet", "gateway")
TYPED = {"ip": "10.20.30.40", "subnet": "255.255.0.0", "gateway": "10.20.0.1"}
# Past mpremote's own 10 s limits and a small copy's 30 s time limit, with room for a slow machine.
HANG_TIMEOUT = 120


def zip_start(data):
    """Where the zip appended to a launcher begins, from its end-of-central-directory record."""
    end = data.rindex(b"PK\x05\x06")
    size = int.from_bytes(data[end + 12:end + 16], "little")
    offset = int.from_bytes(data[end + 16:end + 20], "little")
    return end - size - offset


def launcher_with_interpreter(launcher, interpreter):
    """pip's launcher with another #! line before its zip (the zip's offsets are relative to it)."""
    data = launcher.read_bytes()
    start = zip_start(data)
    line_start = data.rindex(b"#!", 0, start)
    return data[:line_start] + b"#!" + interpreter.encode() + b"\r\n" + data[start:]


@pytest.fixture(scope="session")
def real_mpremote(tmp_path_factory):
    """{mode: the Windows folder to put first on PATH}."""
    if not windows_python.is_ready():
        pytest.skip("no Windows CPython with mpremote: run python3 tests/windows/windows_python.py")
    python = windows_python.folder()
    scripts = python / "Scripts"
    # A copy of python.exe beside it runs the same Python (it finds its library from its own folder).
    renamed = python / "interpreter.exe"
    if not renamed.exists():
        shutil.copyfile(python / "python.exe", renamed)
    command_only = tmp_path_factory.mktemp("command-only")
    (command_only / "mpremote.exe").write_bytes(
        launcher_with_interpreter(scripts / "mpremote.exe", wine.windows_path(renamed)))
    return {"helper": wine.windows_path(scripts), "command": wine.windows_path(command_only)}


@pytest.fixture
def python_starts(tmp_path):
    return tmp_path / "python-starts.txt"


def interpreter_starts(path):
    """The command lines of the Windows Python's starts so far."""
    return [ast.literal_eval(line) for line in path.read_text(encoding="utf-8").splitlines()] if path.exists() else []


def assert_the_mode_ran(mode, python_starts, runs):
    """helper: one interpreter, started with the bootstrap, served every run; command: one
    interpreter per run, each the launcher's."""
    starts = interpreter_starts(python_starts)
    helpers = [argv for argv in starts if "-c" in argv]
    if mode == "helper":
        assert len(starts) == 1 and len(helpers) == 1, starts
    else:
        assert helpers == [] and len(starts) == runs, starts


@pytest.fixture
def upload_with(start_app, wine_prefix, app_folder, real_mpremote, start_board, python_starts):
    """upload_with(mode, *board options, as_from_explorer=False) -> (app, window, board): the program
    started (from a shell, or as Explorer starts it: with no standard handles) with a new
    board on COM5 and that mode's mpremote first on PATH, the board detected. Every start of the
    Windows Python is recorded in python_starts (see sitecustomize.py)."""

    def start(mode, *board_options, as_from_explorer=False):
        board = start_board(*board_options)
        env = {"WINEPATH": real_mpremote[mode], "ZELBRIM_TEST_PYTHON_STARTS": wine.windows_path(python_starts)}
        app = start_app(app_folder, BOARD_ON_COM5, env, as_from_explorer=as_from_explorer, links=("COM5",))
        wine_prefix.link_port("COM5", board.link)
        window = app.wait_for_window(TITLE)
        app.wait_until_built()
        assert app.status() == "RP2040 detected on COM5"
        return app, window, board
    return start


def upload_folder(app_folder):
    return Path(app_folder) / "Resources" / "RP2040"


def type_settings(app, window, values):
    """Types the settings into the three fields, each reached by Tab (which selects its text) as a
    person would, and reads them back."""
    for name in FIELDS:
        app.tab_to(window, ENTRIES[name])
        app.desktop.xdotool("type", "--delay", "30", values[name])
    assert app.fields() == values


def press_upload(app, window):
    app.tab_to(window, ".upload")
    app.press(window, "space")


def board_events(board, name):
    return [event for event in board.events() if event["event"] == name]


def wait_for_stdout_line(app, line):
    wine._wait(lambda: line in app.stdout_text().replace("\r\n", "\n").splitlines(), wine.TIMEOUT,
               f"{line!r} on the program's standard output")


def mpremote_runs(board):
    """How many mpremote runs the board saw: one soft reset per connect."""
    return len(board_events(board, "soft_reset"))


@pytest.mark.parametrize("mode", MODES)
def test_typed_settings_and_every_file_reach_the_board_then_one_reset(upload_with, app_folder, python_starts, mode):
    folder = upload_folder(app_folder)
    # Bytes a text-mode copy or a careless quoting would change, and a name with a space.
    (folder / "blob.bin").write_bytes(bytes(range(256)) * 3 + b"\r\n\x1a\n")
    (folder / "net setup.py").write_bytes(b"print('configured')\r\n")
    (folder / "lib").mkdir()
    (folder / "lib" / "helper.py").write_text("print('not copied')\n")
    app, window, board = upload_with(mode)

    type_settings(app, window, TYPED)
    press_upload(app, window)
    text, _ = app.run_end_box("Success", HANG_TIMEOUT)
    assert text == "All files uploaded successfully!"

    files = sorted(path.name for path in folder.iterdir() if path.is_file())
    assert sorted(path.name for path in board.fs.iterdir()) == files
    for name in files:
        assert (board.fs / name).read_bytes() == (folder / name).read_bytes(), name
    config = (board.fs / "config.json").read_bytes()
    assert json.loads(config) == TYPED
    assert b"\r\n" in config and b"\n" not in config.replace(b"\r\n", b"")
    # One write per file, then one reset, after the last copy.
    events = [event["event"] for event in board.events() if event["event"] in ("write", "reset")]
    assert events == ["write"] * len(files) + ["reset"]
    order = [event["path"][1:] for event in board_events(board, "write")]
    # Every file one run of mpremote (one connection each), and the reset one more.
    assert mpremote_runs(board) == len(files) + 1
    assert_the_mode_ran(mode, python_starts, len(files) + 1)

    assert app.status() == "DONE"
    app.press(app.window_id("Success"), "Return")
    wait_for_stdout_line(app, "Resetting board...")
    lines = app.stdout_text().replace("\r\n", "\n").splitlines()
    assert lines == [f"cp {settings_folder(app_folder)}\\{name} :{name}" for name in order] + ["Resetting board..."]
    assert app.stderr_text() == ""
    assert_ends_cleanly(app)


@pytest.mark.parametrize("mode", MODES)
def test_a_failing_write_stops_the_run_with_mpremotes_exit_code_and_no_reset(upload_with, mode):
    app, window, board = upload_with(mode, "--fail-write", "main.py:ENOSPC")
    press_upload(app, window)

    text, has_icon = app.run_end_box("Upload Failed", HANG_TIMEOUT)
    assert text == "Failed to upload main.py (mpremote exited with code 1)."
    assert has_icon
    assert [event["path"] for event in board_events(board, "fault")] == ["/main.py"]
    assert board_events(board, "reset") == []
    wine._wait(lambda: "mpremote: cp: main.py: No space left on device." in app.stderr_text(), wine.TIMEOUT,
               "mpremote's own message")

    assert app.status() == "Uploading main.py..."
    app.press(app.window_id("Upload Failed"), "Return")
    runs = mpremote_runs(board)
    assert board_events(board, "reset") == []
    assert mpremote_runs(board) == runs  # nothing ran after the failed copy
    assert_ends_cleanly(app)


@pytest.mark.parametrize("mode", MODES)
def test_a_board_that_stops_answering_ends_the_run_and_the_window_stays_usable(upload_with, mode):
    app, window, board = upload_with(mode, "--hang-on", "main.py")
    press_upload(app, window)

    # mpremote gives up after its 10 s without an answer, as a command and in the helper alike.
    text, _ = app.run_end_box("Upload Failed", HANG_TIMEOUT)
    assert text == "Failed to upload main.py (mpremote exited with code 1)."
    assert len(board_events(board, "hang")) == 1
    assert board_events(board, "reset") == []
    app.press(app.window_id("Upload Failed"), "Return")

    # The window answers keys again and can be changed and uploaded from anew.
    type_settings(app, window, TYPED)
    assert app.send(".upload", "instate", "disabled") == "0"
    assert_ends_cleanly(app)


@pytest.mark.parametrize("mode", MODES)
def test_a_board_silent_where_mpremote_itself_would_wait_for_ever(upload_with, mode):
    """mpremote reads the answer to its raw-paste request without a timeout. As a command it waits
    until the copy's time limit stops it; in the helper that read gives up after the same 10 s of
    silence as mpremote's other reads (on Windows through the port's own timeout), and the copy
    fails as mpremote fails there."""
    app, window, board = upload_with(mode, "--quiet-at", "paste-answer:1")
    press_upload(app, window)

    text, _ = app.run_end_box("Upload Failed", HANG_TIMEOUT)
    if mode == "helper":
        assert re.fullmatch(r"Failed to upload \S+ \(mpremote exited with code 1\)\.", text), text
    else:
        assert re.match(r"zelbrim: mpremote connect COM5 fs cp \S+ :\S+ did not end within its time limit of "
                        r"\d+ s and was stopped", text), text
    assert [event.get("at") for event in board_events(board, "hang")] == ["paste-answer"]
    assert board_events(board, "reset") == []
    assert board_events(board, "write") == []
    app.press(app.window_id("Upload Failed"), "Return")

    type_settings(app, window, TYPED)
    assert_ends_cleanly(app)


@pytest.mark.parametrize("mode", MODES)
def test_a_file_swapped_while_mpremote_reads_it_and_back_before_the_check(upload_with, app_folder, mode):
    """Someone who may write the folder swaps main.py for the user's key right after the check
    before its copy, and swaps it back before the check after it: the board, which mpremote asks
    whether main.py exists before it reads the file, makes the two swaps at those points. The
    helper reads the file that was checked, which the program put into it as an open handle, so
    the board gets main.py; the `mpremote` command opens the name, and that window stays open."""
    folder = upload_folder(app_folder)
    for entry in folder.iterdir():
        if entry.name != "config.json":
            entry.unlink()
    (folder / "main.py").write_bytes(b"import app\r\n")
    key = folder.parent / "id_ed25519"
    key.write_bytes(b"-----BEGIN OPENSSH PRIVATE KEY-----\n")
    app, window, board = upload_with(mode, "--swap-host-files", "main.py", str(folder / "main.py"), str(key))
    press_upload(app, window)

    text, _ = app.run_end_box("Success", HANG_TIMEOUT)
    assert text == "All files uploaded successfully!"
    assert [event["at"] for event in board_events(board, "swap")] == ["stat", "write"]
    assert (folder / "main.py").read_bytes() == b"import app\r\n"
    copied = (board.fs / "main.py").read_bytes()
    if mode == "helper":
        assert copied == b"import app\r\n"
    else:
        # docs/reliability.md: a swap and a swap back within one copy of the command.
        assert copied == key.read_bytes()
    app.press(app.window_id("Success"), "Return")
    assert_ends_cleanly(app)


def test_the_helper_works_for_a_program_started_as_explorer_starts_it(upload_with, app_folder, python_starts):
    """Double-clicked, the program has no standard handles to hand on: the helper gets the NUL device
    for them and serves every run, as from a shell."""
    app, window, board = upload_with("helper", as_from_explorer=True)
    press_upload(app, window)
    text, _ = app.run_end_box("Success", HANG_TIMEOUT)
    assert text == "All files uploaded successfully!"
    files = sorted(path.name for path in upload_folder(app_folder).iterdir() if path.is_file())
    assert sorted(path.name for path in board.fs.iterdir()) == files
    assert_the_mode_ran("helper", python_starts, len(files) + 1)
    app.press(app.window_id("Success"), "Return")
    assert_ends_cleanly(app)


HELPER = wine.REPO / "board" / "mpremote" / "mpremote_helper.py"
# The helper's own test of whether it may replace mpremote's waits, in this Python with its mpremote.
HOW_THE_HELPER_RUNS_IT = ("import runpy, sys, serial; from importlib.metadata import version; "
                          "print(runpy.run_path(sys.argv[1])['make_waits_fast'](version('mpremote'), serial.Serial))")


def test_the_helper_makes_the_waits_of_this_mpremote_fast(wine_prefix, real_mpremote):
    python = windows_python.folder() / "python.exe"
    said = windows_python.run_python(wine_prefix.env, python, "-c", HOW_THE_HELPER_RUNS_IT, wine.windows_path(HELPER),
                                     timeout=HANG_TIMEOUT)
    assert said.strip() == "fast"


# The helper's reading of the handle a request names, in this Python: a handle of ours to a file
# (a duplicate, as the program puts one into the helper), none, one that is no handle, one not a number.
HANDED_HANDLES = """
import _winapi, msvcrt, os, runpy, sys
handed_handle = runpy.run_path(sys.argv[1])["handed_handle"]
with open(sys.argv[1], "rb") as source:
    mine = _winapi.DuplicateHandle(_winapi.GetCurrentProcess(), msvcrt.get_osfhandle(source.fileno()),
                                   _winapi.GetCurrentProcess(), 0, False, _winapi.DUPLICATE_SAME_ACCESS)
(descriptor,), lost = handed_handle({"file": "", "handle": mine})
print(os.read(descriptor, 3), lost)
os.close(descriptor)
for handed in ({"file": ""}, {"file": "", "handle": 0x7ff0}, {"file": "", "handle": "12"}):
    print(*handed_handle(handed))
"""


def test_the_helper_takes_only_a_usable_handle_as_the_handed_file(wine_prefix, real_mpremote):
    """A request announcing a file whose handle cannot be used is refused by the helper (nothing
    runs): it must not take the path instead."""
    python = windows_python.folder() / "python.exe"
    said = windows_python.run_python(wine_prefix.env, python, "-c", HANDED_HANDLES, wine.windows_path(HELPER),
                                     timeout=HANG_TIMEOUT)
    assert said.replace("\r\n", "\n").splitlines() == [
        "b'\"\"\"' False", "[] False", "[] True", "[] True"]


def upload_and_stop(upload_with, python_starts, mode, board_options, title):
    """One upload in that mode onto a fresh board, the program closed and the board stopped: what
    the board got and did, and what the program showed and wrote."""
    python_starts.unlink(missing_ok=True)
    app, window, board = upload_with(mode, *board_options)
    press_upload(app, window)
    text, _ = app.run_end_box(title, HANG_TIMEOUT)
    box_seen = time.time()
    if title == "Success":
        # The board has rebooted after the reset: the host has sent all it will.
        wine._wait(lambda: board_events(board, "boot"), HANG_TIMEOUT, "the board's reboot")
    app.press(app.window_id(title), "Return")
    assert_ends_cleanly(app)
    board.stop()
    assert_the_mode_ran(mode, python_starts, mpremote_runs(board))
    return {"box": text, "stdout": app.stdout_text(), "stderr": app.stderr_text(),
            **what_the_board_saw(board, box_seen)}


@pytest.mark.parametrize("board_options, title", CASES.values(), ids=CASES.keys())
def test_the_helper_sends_the_same_bytes_and_leaves_the_same_board_as_the_command(
        upload_with, app_folder, python_starts, board_options, title):
    """The helper's waits wake on the board's answer; nothing else may differ from mpremote.exe run
    per file: every byte sent to the board in the whole run, its files, what it did, the box and the
    program's output."""
    folder = upload_folder(app_folder)
    for entry in folder.iterdir():
        if entry.name != "config.json":
            entry.unlink()
    for name, content in FILES.items():
        (folder / name).write_bytes(content)
    helper, command = (upload_and_stop(upload_with, python_starts, mode, board_options, title)
                       for mode in ("helper", "command"))
    assert_the_same(helper, command, title)
