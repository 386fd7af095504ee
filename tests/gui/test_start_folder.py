"""Started in a folder without Resources: the program falls back to its own folder, or (still in
its build tree) to the sources it was built from, and last to the user's own copy, made at the
first start from the Resources installed with it (../share/zelbrim/Resources from the program);
with Resources nowhere it says where it looked and how to start it, before any window, and exits 1."""

import json
import shutil

from app_driver import MESSAGE_BOX
from desktop import REPO, RESOURCES, zelbrim_binary
from zelbrim_ui import (NO_BOARD_STATUS, OWN_COPY_TEXT, OWN_COPY_TITLE, config_path, field_texts,
                        sample_settings)

OWN_SETTINGS = {"ip": "10.20.30.40", "subnet": "255.255.0.0", "gateway": "10.20.0.1"}


def program_copy(folder, with_resources):
    """A copy of the program in folder, out of its build tree; with a Resources folder beside it
    whose settings are OWN_SETTINGS, or with none."""
    folder.mkdir()
    binary = folder / "zelbrim"
    shutil.copy2(zelbrim_binary(), binary)
    if with_resources:
        shutil.copytree(RESOURCES, folder / "Resources")
        config_path(folder).write_text(json.dumps(OWN_SETTINGS), encoding="utf-8")
    return binary


def empty_folder(tmp_path):
    folder = tmp_path / "elsewhere"
    folder.mkdir()
    return folder


def assert_runs_in(app, folder, settings):
    app.wait_for_window()
    assert app.send("pwd") == str(folder)
    assert app.send(".status", "cget", "-text") == NO_BOARD_STATUS
    assert field_texts(app) == settings


def test_a_copy_started_elsewhere_uses_the_resources_beside_it(start_app, tmp_path):
    binary = program_copy(tmp_path / "installed", with_resources=True)
    elsewhere = empty_folder(tmp_path)
    app = start_app(elsewhere, binary=binary)
    assert_runs_in(app, binary.parent, OWN_SETTINGS)
    app.close()
    assert app.wait_exit() == 0
    assert list(elsewhere.iterdir()) == []


def test_the_working_folder_comes_before_the_programs_own(start_app, workdir, tmp_path):
    binary = program_copy(tmp_path / "installed", with_resources=True)
    app = start_app(workdir, binary=binary)
    assert_runs_in(app, workdir, sample_settings())


def test_the_program_in_its_build_tree_started_elsewhere_uses_the_repositorys_resources(start_app, tmp_path):
    # Only reads the repository's Resources: the window is closed without an upload.
    app = start_app(empty_folder(tmp_path))
    assert_runs_in(app, REPO, sample_settings())
    app.close()
    assert app.wait_exit() == 0


def test_with_resources_nowhere_it_says_where_it_looked_before_any_window(start_app, tmp_path):
    binary = program_copy(tmp_path / "installed", with_resources=False)
    elsewhere = empty_folder(tmp_path)
    data_home = tmp_path / "data"
    app = start_app(elsewhere, binary=binary, env={"XDG_DATA_HOME": str(data_home)})

    assert app.wait_exit() == 1
    assert app.stderr_text() == (
        "zelbrim: cannot start: no Resources folder found. Looked for it in:\n"
        f"  {elsewhere}/Resources  (the working folder)\n"
        f"  {binary.parent}/Resources  (the program's folder)\n"
        f"  {data_home}/zelbrim/Resources  (your own copy, made at the first start from "
        f"{tmp_path}/share/zelbrim/Resources)\n"
        f"Your own copy could not be made: there is no Resources folder to copy at {tmp_path}/share/zelbrim/Resources\n"
        "Start zelbrim in the folder that holds Resources (the repository's root, where scripts/run.sh starts it), "
        "or keep Resources beside the program.\n")
    assert app.desktop.managed_windows() == []
    assert "zelbrim" not in app.desktop.interps()



def installed_copy(tmp_path):
    """The program as a package installs it: prefix/bin/zelbrim, its template in prefix/share/zelbrim."""
    (tmp_path / "prefix").mkdir()
    binary = program_copy(tmp_path / "prefix" / "bin", with_resources=False)
    shutil.copytree(RESOURCES, tmp_path / "prefix" / "share" / "zelbrim" / "Resources")
    return binary


def test_an_installed_program_started_in_a_home_folder_makes_the_users_own_copy_once(start_app, tmp_path):
    binary = installed_copy(tmp_path)
    home = empty_folder(tmp_path)
    own = tmp_path / "data" / "zelbrim"
    env = {"XDG_DATA_HOME": str(tmp_path / "data")}

    first = start_app(home, binary=binary, env=env)
    first.wait_for_window()
    box = first.dismiss_box()
    assert box == (OWN_COPY_TITLE, OWN_COPY_TEXT.format(folder=own / "Resources" / "RP2040"), "info")
    assert first.send("pwd") == str(own)
    assert field_texts(first) == sample_settings()
    first.close()
    assert first.wait_exit() == 0
    assert sorted(path.name for path in own.iterdir()) == ["Resources"], "a half-made copy was left beside it"

    # The user's edits stay, and the next start says nothing.
    config_path(own).write_text(json.dumps(OWN_SETTINGS), encoding="utf-8")
    (own / "Resources" / "RP2040" / "mine.py").write_text("print('mine')\n")
    second = start_app(home, binary=binary, env=env)
    assert_runs_in(second, own, OWN_SETTINGS)
    assert second.send("winfo", "exists", MESSAGE_BOX) == "0"
    second.close()
    assert second.wait_exit() == 0
    assert (own / "Resources" / "RP2040" / "mine.py").read_text() == "print('mine')\n"
    assert list(home.iterdir()) == []
