"""A launcher that ignores SIGCHLD (and SIGPIPE) changes nothing: the program
puts SIGCHLD back to its default at start, so it still sees how each mpremote
run ended. Runs in the suite's tool mode."""
import sys
from pathlib import Path

from rig_session import set_upload_files, upload_folder, upload_order

LAUNCHER = Path(__file__).resolve().with_name("with_child_signals_ignored.py")


def test_upload_works_when_started_with_child_signals_ignored(start_session, workdir):
    files = {"a.py": b"a = 1\n", "b.py": b"b = 2\n"}
    set_upload_files(upload_folder(workdir), files)
    order = upload_order(upload_folder(workdir))
    session = start_session(inner_wrapper=[sys.executable, str(LAUNCHER)])
    session.click_upload()
    assert session.app.dismiss_box("Return", timeout=120) == ("Success", "All files uploaded successfully!", "info")
    assert session.app.stderr_text() == ""
    assert session.board_files() == {name: (upload_folder(workdir) / name).read_bytes() for name in order}
    assert len(session.board.wait_for_events("reset", 1)) == 1
