"""Uploads that go wrong: each one is reported the way it should be and leaves a usable window."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from rig_session import (DETECTED_STATUS, PROJECT_MPREMOTE_DIR, descendants, set_upload_files, upload_folder,
                         upload_order)
from zelbrim_ui import ENTRIES, config_path, field_texts, mpremote_install_hint

READONLY_FOLDER = Path(__file__).with_name("readonly_folder.py")
SUCCESS = ("Success", "All files uploaded successfully!", "info")
THREE_FILES = {"boot.py": b"import gc\n", "main.py": b"import app\n"}  # with config.json: three


def test_failed_copy_stops_the_run_and_a_second_run_succeeds(start_session, workdir):
    set_upload_files(upload_folder(workdir), THREE_FILES)
    first, second, third = upload_order(upload_folder(workdir))
    session = start_session("--fail-write-once", f"{second}:EIO")
    app = session.app

    session.click_upload()
    box = app.dismiss_box("Return", timeout=60)

    assert box == ("Upload Failed", f"Failed to upload {second} (mpremote exited with code 1).", "error")
    assert session.status() == f"Uploading {second}..."
    assert session.button_state() == "normal"
    assert set(session.board_files()) == {first}
    assert session.board.events("reset") == []
    assert "Resetting board..." not in app.stdout_text()

    session.click_upload()
    assert app.dismiss_box("Return", timeout=60) == SUCCESS
    local = upload_folder(workdir)
    assert session.board_files() == {name: (local / name).read_bytes() for name in (first, second, third)}
    assert len(session.board.wait_for_events("reset", 1)) == 1


CANNOT_RUN_MPREMOTE = "zelbrim: cannot run mpremote: No such file or directory\n"
INSTALL_HINT = mpremote_install_hint()
CANNOT_RUN_BOX = ("Upload Failed", CANNOT_RUN_MPREMOTE.rstrip("\n") + "\n" + INSTALL_HINT, "error")


def upload_ends_because_mpremote_cannot_run(session, workdir, runs_before=0):
    """One press: the run stops at the first file with the line on stderr and the same text, with how
    to install mpremote, in a box; the status no longer says a copy is under way."""
    app = session.app
    session.click_upload()
    assert app.dismiss_box("Return", timeout=60) == CANNOT_RUN_BOX
    assert app.stderr_text() == CANNOT_RUN_MPREMOTE * (runs_before + 1)
    assert session.status() == f"Upload stopped at {upload_order(upload_folder(workdir))[0]}."


def test_missing_mpremote_is_reported_on_stderr_and_the_window_stays_usable(start_session, workdir, tmp_path):
    path_without_mpremote = "/usr/bin:/bin"
    assert shutil.which("mpremote", path=path_without_mpremote) is None
    # A home without ~/.local/bin/mpremote, which the program would try after PATH.
    (tmp_path / "home").mkdir()
    session = start_session(env={"PATH": path_without_mpremote, "HOME": str(tmp_path / "home")})
    app = session.app
    upload_ends_because_mpremote_cannot_run(session, workdir)
    assert session.button_state() == "normal"
    app.type_into(ENTRIES["ip"], "10.9.8.7")
    assert field_texts(app)["ip"] == "10.9.8.7"
    upload_ends_because_mpremote_cannot_run(session, workdir, runs_before=1)
    assert session.board.events("soft_reset") == []
    assert "Resetting board..." not in app.stdout_text()


def test_mpremote_saved_with_windows_line_ends_fails_as_the_command_does(start_session, workdir, tmp_path):
    # Its #! line names "python\r", which the kernel cannot find: typed in a shell, the command fails
    # with status 127. The program must fail the same way, and not run the helper in that Python.
    folder = tmp_path / "crlf-bin"
    folder.mkdir()
    script = folder / "mpremote"
    script.write_bytes((PROJECT_MPREMOTE_DIR / "mpremote").read_bytes().replace(b"\n", b"\r\n"))
    script.chmod(0o755)
    assert shutil.which("mpremote", path="/usr/bin:/bin") is None
    assert subprocess.run(["sh", "-c", '"$0" --version', str(script)], capture_output=True).returncode == 127
    session = start_session(env={"PATH": f"{folder}:/usr/bin:/bin"})
    app = session.app
    upload_ends_because_mpremote_cannot_run(session, workdir)
    assert [argv for _, argv in descendants(app.process.pid) if "-c" in argv] == []
    assert session.board_files() == {}


def test_missing_upload_folder_is_reported_and_nothing_is_saved_or_copied(start_session, workdir):
    session = start_session()
    folder = upload_folder(workdir)
    shutil.rmtree(folder)

    session.click_upload()
    box = session.app.dismiss_box("Return", timeout=30)

    assert box == ("Error", f"Folder '{folder}' not found.", "error")
    assert not folder.exists()
    assert session.status() == DETECTED_STATUS
    assert session.board.events("soft_reset") == []
    assert session.board_files() == {}
    assert session.app.stdout_text() == ""


def settings_path_is_a_folder(workdir):
    config = config_path(workdir)
    config.unlink()
    config.mkdir()
    (config / "inside.txt").write_bytes(b"not for the board\n")
    return (), "Is a directory", {}


def upload_folder_mounted_read_only(workdir):
    inside_rig = [sys.executable, str(READONLY_FOLDER), str(upload_folder(workdir)), "--"]
    return inside_rig, "Read-only file system", {"config.json": config_path(workdir).read_bytes()}


# make the settings unwritable -> (argv prefix inside the rig, error detail, files expected on the board)
UNWRITABLE = {
    "config.json is a folder": settings_path_is_a_folder,
    "upload folder read-only": upload_folder_mounted_read_only,
}


@pytest.mark.parametrize("make_unwritable", UNWRITABLE.values(), ids=UNWRITABLE.keys())
def test_unwritable_settings_are_reported_then_the_run_goes_on(start_session, workdir, make_unwritable):
    set_upload_files(upload_folder(workdir), {})
    inner_wrapper, detail, on_board = make_unwritable(workdir)
    settings_is_folder = config_path(workdir).is_dir()
    session = start_session(inner_wrapper=inner_wrapper, wait_for_window=not settings_is_folder)
    app = session.app
    if settings_is_folder:
        assert app.dismiss_box("Return").title == "Missing File"
        app.wait_for_window()
    session.record_statuses()

    session.click_upload()
    error = app.dismiss_box("Return", timeout=30)
    success = app.dismiss_box("Return", timeout=60)

    assert error == ("Error", f"Failed to save config.json:\n{config_path(workdir)}: {detail}", "error")
    assert success == SUCCESS
    assert session.board_files() == on_board
    assert len(session.board.wait_for_events("reset", 1)) == 1
    copied = list(on_board)
    assert session.statuses() == [f"Uploading {name}..." for name in copied] + ["Resetting board...", "DONE"]
    assert app.stdout_text().splitlines() == session.copy_lines(copied) + ["Resetting board..."]
    assert sorted(path.name for path in upload_folder(workdir).iterdir()) == ["config.json"]
