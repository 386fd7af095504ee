"""The window answers while the disk takes its time over the press's save.

Upload Files saves the settings (two fsyncs), lists the folder and judges each
file before any copy. On a slow disk (a USB stick, a network home) each fsync
can take seconds; all of that runs on the upload worker. Here every fsync of
the program waits at a gate (fsync_gate.c, preloaded) until the test opens
it: while the save is held there, the window answers a query and shows no box;
once the gate opens, the upload ends as usual, with the typed address saved
and on the board.
"""

import os
import subprocess
from pathlib import Path

import pytest

from rig_session import DETECTED_STATUS, STATUS, set_upload_files, upload_folder
from zelbrim_ui import ENTRIES

HERE = Path(__file__).resolve().parent


@pytest.fixture(scope="module")
def fsync_gate(tmp_path_factory):
    library = tmp_path_factory.mktemp("fsync_gate") / "fsync_gate.so"
    subprocess.run(["gcc", "-Wall", "-Werror", "-shared", "-fPIC", "-o", str(library), str(HERE / "fsync_gate.c"),
                    "-ldl"], check=True)
    return library


def test_window_answers_while_the_save_waits_on_fsync(fsync_gate, start_session, workdir, tmp_path):
    set_upload_files(upload_folder(workdir), {"a.py": b"a = 1\n"})
    gate = tmp_path / "gate"
    gate.mkdir()
    session = start_session(env={
        "LD_PRELOAD": str(fsync_gate),
        # The sanitizers' runtime wants to be first among preloaded libraries; it need not be.
        "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0",
        "ZELBRIM_FSYNC_GATE": str(gate),
        "ZELBRIM_FSYNC_GATE_PROGRAM": "zelbrim",
    })
    app = session.app
    app.type_into(ENTRIES["ip"], "10.20.30.40")

    session.click_upload()
    app.wait_for(lambda: (gate / "held").exists(), 60, "the save's fsync to be held")
    # The save is still held: the window answers, and shows nothing of the run yet.
    assert app.send(STATUS, "cget", "-text") == DETECTED_STATUS
    assert app.message_box() is None
    assert not (gate / "release").exists()

    (gate / "release").touch()
    assert app.dismiss_box("Return", timeout=90) == ("Success", "All files uploaded successfully!", "info")
    assert b'"10.20.30.40"' in (upload_folder(workdir) / "config.json").read_bytes()
    assert session.board_files()["config.json"] == (upload_folder(workdir) / "config.json").read_bytes()
