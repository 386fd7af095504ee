"""The helper interpreter changes when mpremote looks at the board's answer, nothing else.

The same upload, once with mpremote in the program's helper interpreter (whose waits for
the board wake on the board's answer) and once as one command per file (mpremote as it
ships), each onto a fresh simulated board: every byte the host sends the board in the
whole run, the board's files and what it did, the box, and the program's output must be
the same. Each case runs both modes itself, so this suite runs once, not once per mode."""

import os
import time

import pytest

from equivalence_cases import CASES, FILES, assert_the_same, what_the_board_saw
from helper_channel import PYTHON, greeting
from rig_session import descendants, set_upload_files, upload_folder

# Past mpremote's own 10 s of silence, with room for a busy machine.
RUN_TIMEOUT = 90


@pytest.fixture(scope="module")
def fast_helper():
    """The helper the program starts in helper mode replaces mpremote's waits."""
    assert greeting(dict(os.environ)) == "ready 1.26.1 fast"


def upload(start_session, mode, sim_options):
    """One upload in that mode onto a fresh board, the board stopped afterwards: what it left."""
    session = start_session(*sim_options, tool_mode=mode)
    session.click_upload()
    box = session.app.dismiss_box("Return", timeout=RUN_TIMEOUT)
    box_seen = time.time()
    helpers = [argv[0] for _, argv in descendants(session.app.process.pid) if "-c" in argv and argv[0] != "zelbrim"]
    assert helpers == ([PYTHON] if mode == "helper" else []), helpers
    if box[0] == "Success":
        # The board has rebooted after the reset: the host has sent all it will.
        session.board.wait_for_events("boot", 1, timeout=RUN_TIMEOUT)
    session.stop()
    return {"box": box, "stdout": session.app.stdout_text(), "stderr": session.app.stderr_text(),
            **what_the_board_saw(session.board, box_seen)}


@pytest.mark.parametrize("sim_options, box_title", CASES.values(), ids=CASES.keys())
def test_helper_mode_sends_the_same_bytes_and_leaves_the_same_board_as_the_command(
        fast_helper, start_session, workdir, sim_options, box_title):
    set_upload_files(upload_folder(workdir), FILES)
    helper, command = (upload(start_session, mode, sim_options) for mode in ("helper", "command"))
    assert helper["box"][0] == box_title
    assert_the_same(helper, command, box_title)
