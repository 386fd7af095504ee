"""The helper interpreter changes when mpremote looks at the board's answer, nothing else.

The same upload, once with mpremote in the program's helper interpreter (whose waits for
the board wake on the board's answer) and once as one command per file (mpremote as it
ships), each onto a fresh simulated board: every byte the host sends the board in the
whole run, the board's files and what it did, the box, and the program's output must be
the same. Each case runs both modes itself, so this suite runs once, not once per mode."""

import os
import time

import pytest

from helper_channel import PYTHON, greeting
from rig_session import descendants, set_upload_files, upload_folder

FILES = {
    "big.py": b"".join(b"line_%04d = %r\n" % (i, bytes(range(i % 7, 40 + i % 7))) for i in range(80))[:5120],
    "small.py": b"# four hundred bytes\n" + b"x = 1\n" * 62 + b"y = 22\n",
}
assert (len(FILES["big.py"]), len(FILES["small.py"])) == (5120, 400)
# Past mpremote's own 10 s of silence, with room for a busy machine.
RUN_TIMEOUT = 90
# mpremote gives up on a silent board 10 s after it began to wait for the answer, which it
# did a moment before the board logged that it went silent.
SILENCE_LIMIT_S = 10
MOMENT_S = 0.5

CASES = {
    "every file copied, then the reset": ((), "Success"),
    "a copy that fails on the board": (("--fail-write", "small.py:ENOSPC"), "Upload Failed"),
    "a board that goes silent: 10 s without an answer end the copy": (("--hang-on", "big.py"), "Upload Failed"),
}


@pytest.fixture(scope="module")
def fast_helper():
    """The helper the program starts in helper mode replaces mpremote's waits."""
    assert greeting(dict(os.environ)) == "ready 1.26.1 fast"


def without_times(events):
    return [{key: value for key, value in event.items() if key != "t"} for event in events]


def upload(start_session, workdir, mode, sim_options):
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
    hangs = session.board.events("hang")
    return {
        # From the board going silent to the box: at least mpremote's limit, whoever waits.
        "silent_for": box_seen - hangs[0]["t"] if hangs else None,
        "box": box,
        "wire": session.board.wire_log.read_bytes(),
        "files": session.board_files(),
        "events": without_times(session.board.events()),
        "stdout": session.app.stdout_text(),
        "stderr": session.app.stderr_text(),
    }


@pytest.mark.parametrize("sim_options, box_title", CASES.values(), ids=CASES.keys())
def test_helper_mode_sends_the_same_bytes_and_leaves_the_same_board_as_the_command(
        fast_helper, start_session, workdir, sim_options, box_title):
    set_upload_files(upload_folder(workdir), FILES)
    runs = {mode: upload(start_session, workdir, mode, sim_options) for mode in ("helper", "command")}
    helper, command = runs["helper"], runs["command"]

    assert helper["box"][0] == box_title
    for what in ("box", "files", "events", "stdout", "stderr"):
        assert helper[what] == command[what], what
    # Compared whole; a difference is shown where it starts.
    if helper["wire"] != command["wire"]:
        start = next((i for i, (a, b) in enumerate(zip(helper["wire"], command["wire"])) if a != b),
                     min(len(helper["wire"]), len(command["wire"])))
        pytest.fail(f"the host's bytes differ from byte {start} of {len(helper['wire'])} (helper) and "
                    f"{len(command['wire'])} (command): helper {helper['wire'][max(0, start - 40):start + 40]!r}, "
                    f"command {command['wire'][max(0, start - 40):start + 40]!r}")
    # The log is the whole run: a connect first, and a raw-paste request for every piece of code run.
    assert helper["wire"].startswith(b"\r\x03\r\x01\x04")
    assert helper["wire"].count(b"\x05A\x01") == len([e for e in helper["events"] if e["event"] == "exec"]) > 3
    if "--hang-on" in sim_options:
        assert min(helper["silent_for"], command["silent_for"]) >= SILENCE_LIMIT_S - MOMENT_S
    if box_title == "Success":
        assert {name: helper["files"][name] for name in FILES} == FILES
