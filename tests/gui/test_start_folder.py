"""Started in a folder without Resources: the program falls back to its own folder, or (still in
its build tree) to the sources it was built from; with Resources nowhere it says where it looked
and how to start it, before any window, and exits 1."""

import json
import shutil

from desktop import REPO, RESOURCES, zelbrim_binary
from zelbrim_ui import NO_BOARD_STATUS, config_path, field_texts, sample_settings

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
    app = start_app(elsewhere, binary=binary)

    assert app.wait_exit() == 1
    assert app.stderr_text() == (
        "zelbrim: cannot start: no Resources folder found. Looked for it in:\n"
        f"  {elsewhere}/Resources  (the working folder)\n"
        f"  {binary.parent}/Resources  (the program's folder)\n"
        "Start zelbrim in the folder that holds Resources (the repository's root, where scripts/run.sh starts it), "
        "or keep Resources beside the program.\n")
    assert app.desktop.managed_windows() == []
    assert "zelbrim" not in app.desktop.interps()

