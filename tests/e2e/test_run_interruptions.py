"""What the user does while a copy is in progress: press Upload Files again, or close the window.

The program handles window events during a copy too: a second press is
ignored, and a close hides the window at once while the copy in progress
finishes; then the program ends.
"""

import os
import signal

import pytest

from rig_session import UPLOAD_BUTTON, set_upload_files, upload_folder, upload_order

SLOW_COPY_MS = 1500
# Long enough for every way of asking the program to end to arrive during the copy, on any machine.
ENDING_COPY_MS = 6000
FILES = {"app.py": b"import lib\n" * 50, "lib.py": b"def run():\n    pass\n"}


def start_with_slow_first_copy(start_session, workdir, slow_ms=SLOW_COPY_MS):
    set_upload_files(upload_folder(workdir), FILES)
    order = upload_order(upload_folder(workdir))
    return start_session("--slow-write", f"{order[0]}:{slow_ms}"), order


def wait_until_first_copy_is_stuck(session):
    assert session.board.wait_for_events("slow", 1, timeout=30), "the first copy never reached the board"
    assert session.board.events("write") == []


def test_second_press_during_a_run_is_ignored(start_session, workdir):
    session, order = start_with_slow_first_copy(start_session, workdir)
    app = session.app
    button_x, button_y = app.widget_rect(UPLOAD_BUTTON).center
    session.record_statuses()

    session.click_upload()
    wait_until_first_copy_is_stuck(session)
    app.desktop.xdotool("mousemove", button_x, button_y, "click", 1)
    # The press has been handled (events are, during a copy) and the first copy is still under way.
    assert app.send("update", "idletasks") == ""
    assert session.board.events("write") == []
    box = app.dismiss_box("Return", timeout=60)

    assert box == ("Success", "All files uploaded successfully!", "info")
    assert [event["path"] for event in session.board.events("write")] == ["/" + name for name in order]
    assert len(session.board.events("soft_reset")) == len(order) + 1  # one connect per mpremote run
    assert len(session.board.wait_for_events("reset", 1)) == 1
    assert session.statuses() == [f"Uploading {name}..." for name in order] + ["Resetting board...", "DONE"]
    assert app.stdout_text().splitlines() == session.copy_lines(order) + ["Resetting board..."]


def close_by_window_manager(app):
    app.desktop.run(["wmctrl", "-i", "-c", app.client_window_id()])


def signal_sender(signal_number):
    def send(app):
        os.kill(int(app.send("pid")), signal_number)
    return send


def tcl_exit(app):
    # From the event loop, so the request itself does not wait for the program's end.
    app.send("after", "0", "exit")


# A logout, systemd or Ctrl+C are polite requests to end, as a close of the window is.
ENDINGS = {
    "window manager's close": close_by_window_manager,
    "SIGTERM": signal_sender(signal.SIGTERM),
    "SIGHUP": signal_sender(signal.SIGHUP),
    "SIGINT": signal_sender(signal.SIGINT),
    "Tcl exit": tcl_exit,
}


@pytest.mark.parametrize("end", ENDINGS.values(), ids=ENDINGS.keys())
def test_closing_during_a_copy_finishes_that_copy_then_exits(start_session, workdir, end):
    session, order = start_with_slow_first_copy(start_session, workdir, ENDING_COPY_MS)
    app = session.app

    session.click_upload()
    wait_until_first_copy_is_stuck(session)
    end(app)

    assert app.wait_exit(timeout=30) == 0
    assert app.stderr_text() == ""
    first = order[0]
    assert session.board_files() == {first: (upload_folder(workdir) / first).read_bytes()}
    assert len(session.board.events("soft_reset")) == 1
    assert session.board.events("reset") == []
    assert app.stdout_text().splitlines() == session.copy_lines([first])


def test_a_second_signal_ends_the_program_at_once(start_session, workdir):
    session, order = start_with_slow_first_copy(start_session, workdir, ENDING_COPY_MS)
    app = session.app

    session.click_upload()
    wait_until_first_copy_is_stuck(session)
    pid = int(app.send("pid"))
    os.kill(pid, signal.SIGTERM)
    # The first has been taken: the window is hidden, the copy still under way.
    app.wait_for(lambda: app.send("wm", "state", ".") == "withdrawn", what="the window hidden")
    os.kill(pid, signal.SIGTERM)

    # The program ran inside the rig, which reports a death by signal as the shell does.
    assert app.wait_exit(timeout=30) == 128 + signal.SIGTERM
    assert session.board.events("reset") == []


# How each press's command ended, appended to a file: the program cannot be
# asked once its window is gone.
PRESS_RECORDER = """
proc ::e2e_press_ended {command code result op} {
    set log [open {%s} a]
    puts $log [list $code $result]
    close $log
}
trace add execution ::zelbrim::upload_files leave ::e2e_press_ended
"""


def test_press_after_a_close_request_leaves_closing_to_the_run(start_session, workdir, tmp_path):
    session, order = start_with_slow_first_copy(start_session, workdir)
    app = session.app
    window = app.client_window_id()
    presses = tmp_path / "presses.txt"
    app.eval(PRESS_RECORDER % presses)

    session.click_upload()
    wait_until_first_copy_is_stuck(session)
    app.desktop.run(["wmctrl", "-i", "-c", window])
    app.wait_for(lambda: app.send("winfo", "ismapped", ".") == "0", what="the window to be hidden")
    # The hidden button cannot be clicked any more; its command can still arrive.
    app.send(UPLOAD_BUTTON, "invoke")

    assert (app.wait_exit(timeout=30), app.stderr_text()) == (0, "")
    # The press that started the run (its command returns once the worker has the run), then the
    # ignored one: neither failed, and the window closed when the run had ended.
    assert presses.read_text().splitlines() == ["0 {}", "0 {}"]
    first = order[0]
    assert session.board_files() == {first: (upload_folder(workdir) / first).read_bytes()}
    assert session.board.events("reset") == []
    assert app.stdout_text().splitlines() == session.copy_lines([first])
