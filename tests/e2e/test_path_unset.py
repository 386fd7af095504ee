"""The program started with PATH unset: the helper's look-up and the command's start search the same
folders, the system's default path (/bin:/usr/bin), as posix_spawnp does. An mpremote only in
/usr/local/bin is found by neither, so both tool modes fail alike; one in /usr/bin serves both."""

import sys
from pathlib import Path

from rig_session import PROJECT_MPREMOTE_DIR, TOOL_MODE, set_upload_files, upload_folder, upload_order
from zelbrim_ui import mpremote_install_hint

PATH_UNSET = Path(__file__).with_name("path_unset.py")
SUCCESS = ("Success", "All files uploaded successfully!", "info")
CANNOT_RUN_MPREMOTE = "zelbrim: cannot run mpremote: No such file or directory\n"
INSTALL_HINT = mpremote_install_hint()
CANNOT_RUN_BOX = ("Upload Failed", CANNOT_RUN_MPREMOTE.rstrip("\n") + "\n" + INSTALL_HINT, "error")


def offered_mpremote(tmp_path):
    """The mpremote to put on the default path: the project's, or in command mode a shell script in
    front of it, whose #! line names no Python, so the program can only run it as a command."""
    script = tmp_path / "mpremote"
    if TOOL_MODE == "command":
        script.write_text(f'#!/bin/sh\nexec "{PROJECT_MPREMOTE_DIR / "mpremote"}" "$@"\n')
    else:
        script.write_bytes((PROJECT_MPREMOTE_DIR / "mpremote").read_bytes())
    return script


def start_without_path(start_session, tmp_path, where):
    layers = tmp_path / "layers"
    layers.mkdir()
    wrapper = (sys.executable, str(PATH_UNSET), where, str(offered_mpremote(tmp_path)), str(layers), "--")
    # A home without ~/.local/bin/mpremote, which the program tries after the path.
    (tmp_path / "home").mkdir()
    return start_session(inner_wrapper=wrapper, env={"HOME": str(tmp_path / "home")})


def test_mpremote_only_in_usr_local_bin_is_found_by_neither(start_session, workdir, tmp_path):
    set_upload_files(upload_folder(workdir), {"main.py": b"import app\n"})
    session = start_without_path(start_session, tmp_path, "local")
    app = session.app
    session.click_upload()
    assert app.dismiss_box("Return", timeout=60) == CANNOT_RUN_BOX
    assert app.stderr_text() == CANNOT_RUN_MPREMOTE
    assert session.board_files() == {}


def test_mpremote_in_usr_bin_serves_the_upload(start_session, workdir, tmp_path):
    folder = upload_folder(workdir)
    set_upload_files(folder, {"main.py": b"import app\n"})
    session = start_without_path(start_session, tmp_path, "usr")
    session.click_upload()
    assert session.app.dismiss_box("Return", timeout=60) == SUCCESS
    assert session.board_files() == {name: (folder / name).read_bytes() for name in upload_order(folder)}
