"""The window and the program's children while a copy hangs on a silent board,
in both ways of running mpremote (one helper interpreter, or one command per file):

- the window keeps handling its events: it answers a query, ignores a second
  press, and a close hides it at once; the program then ends (status 0) when
  the hung copy's own bound ends it, showing no box and not resetting;
- the program killed outright leaves no process of its own behind, so the
  board's port is free for the next start.
"""

import os
import signal
import time
from pathlib import Path

import pytest

from rig_session import UPLOAD_BUTTON, descendants, set_upload_files, start_program, upload_folder, upload_order
from session_faults import program_pid
from test_fault_matrix import RUN_TIMEOUT, SMALL_FILES, SUCCESS, Run, command_mode, helper_mode, overran

PORT = "/dev/ttyACM0"
# The window answers within this while a copy hangs (it handles its events every few
# hundredths of a second); a frozen window answers only when the copy has ended.
ANSWER_WITHIN_S = 1.0
GONE_WITHIN_S = 5.0
MODES = pytest.mark.parametrize("mode", [helper_mode, command_mode], ids=["helper", "command"])

# Every message box the program opens, appended to a file: the program cannot be
# asked once its window has gone.
BOX_RECORDER = """
proc ::e2e_box_opened {command op} {
    set log [open {%s} a]
    puts $log [lrange $command 1 end]
    close $log
}
trace add execution tk_messageBox enter ::e2e_box_opened
"""


@pytest.mark.slow
@MODES
def test_window_stays_alive_during_a_hung_copy_and_a_close_ends_the_program(mode, start_session, workdir, tmp_path):
    set_upload_files(upload_folder(workdir), SMALL_FILES)
    first = upload_order(upload_folder(workdir))[0]
    session = start_session("--quiet-at", "paste-answer:1", env=mode(Run(workdir, tmp_path, None)))
    app = session.app
    boxes = tmp_path / "boxes.txt"
    app.eval(BOX_RECORDER % boxes)
    window = app.client_window_id()
    button_x, button_y = app.widget_rect(UPLOAD_BUTTON).center
    session.click_upload()
    assert session.board.wait_for_events("hang", 1, timeout=30), "the board never went silent"

    assert app.send(".status", "cget", "-text", timeout=ANSWER_WITHIN_S) == f"Uploading {first}..."
    # A second press is ignored: still one copy under way, and the window still answers.
    app.desktop.xdotool("mousemove", button_x, button_y, "click", 1)
    assert app.send("winfo", "viewable", ".", timeout=ANSWER_WITHIN_S) == "1"
    app.desktop.run(["wmctrl", "-i", "-c", window])
    app.wait_for(lambda: app.send("winfo", "ismapped", ".", timeout=ANSWER_WITHIN_S) == "0",
                 ANSWER_WITHIN_S, "the window to be hidden")
    assert app.returncode is None, "the program ended before the hung copy did"

    # The copy ends at its own bound: mpremote's 10 s in the helper, the run's time limit as a command.
    assert app.wait_exit(timeout=RUN_TIMEOUT) == 0
    assert not boxes.exists(), boxes.read_text()
    if mode is helper_mode:
        assert "zelbrim:" not in app.stderr_text(), app.stderr_text()
    else:
        assert app.stderr_text() == overran("first", 31).format(folder=upload_folder(workdir), first=first)
    assert "Resetting board..." not in app.stdout_text()
    assert session.board_files() == {}
    assert len(session.board.events("soft_reset")) == 1
    assert session.board.events("reset") == []


def process_identity(pid):
    """(pid, start time) while pid is a living process, else None: a pid may be reused."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = stat[stat.rindex(")") + 2:].split()
    if fields[0] in ("Z", "X"):
        return None
    return pid, fields[19]


@pytest.mark.slow
@MODES
def test_program_killed_during_a_hung_copy_leaves_no_process_behind(mode, start_session, workdir, tmp_path):
    set_upload_files(upload_folder(workdir), SMALL_FILES)
    order = upload_order(upload_folder(workdir))
    env = mode(Run(workdir, tmp_path, None))
    # The board pauses long enough for a left-over mpremote to be seen, then lives on.
    session = start_session("--quiet-at", "paste-answer:1:20000", env=env)
    session.click_upload()
    assert session.board.wait_for_events("pause", 1, timeout=30), "the board never went silent"
    program = program_pid(session)
    ours = [identity for identity in (process_identity(pid) for pid, _ in descendants(program)) if identity]
    assert ours, "no mpremote process under the program"

    os.kill(program, signal.SIGKILL)
    def left():
        return [identity[0] for identity in ours if process_identity(identity[0]) == identity]
    deadline = time.monotonic() + GONE_WITHIN_S
    while left() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert left() == [], f"still running {GONE_WITHIN_S} s after the program was killed: {left()}"
    assert session.app.wait_exit(timeout=30) == 128 + signal.SIGKILL

    # The same board, at the same port, for a new start.
    assert session.board.wait_for_events("resume", 1, timeout=60), "the board's pause never ended"
    again = start_program(session.app.desktop, workdir, session.board, env=env)
    again.click_upload()
    assert again.app.dismiss_box("Return", timeout=RUN_TIMEOUT) == SUCCESS
    assert again.board_files() == {name: (upload_folder(workdir) / name).read_bytes() for name in order}
