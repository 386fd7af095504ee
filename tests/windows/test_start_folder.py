"""zelbrim.exe started in another folder than its own, as a shortcut whose "Start in" is another
folder starts it: from a console, and as Explorer starts it (no standard error)."""

import json
import shutil

import pytest

import wine
from test_release_window import assert_ends_cleanly
from zelbrim_ui import NO_BOARD_STATUS, TITLE, config_path

OWN_SETTINGS = {"ip": "10.20.30.40", "subnet": "255.255.0.0", "gateway": "10.20.0.1"}
STARTS = {"from a console": False, "as from Explorer": True}


@pytest.fixture
def elsewhere(tmp_path):
    folder = tmp_path / "elsewhere"
    folder.mkdir()
    return folder


@pytest.mark.parametrize("as_from_explorer", STARTS.values(), ids=STARTS.keys())
def test_started_elsewhere_it_uses_the_resources_beside_it(start_app, app_folder, elsewhere, as_from_explorer):
    config_path(app_folder).write_text(json.dumps(OWN_SETTINGS))
    app = start_app(app_folder, as_from_explorer=as_from_explorer, start_in=elsewhere)
    app.wait_for_window(TITLE)
    app.wait_until_built()

    assert app.send("pwd") == wine.windows_path(app_folder).replace("\\", "/")
    assert app.status() == NO_BOARD_STATUS
    assert app.fields() == OWN_SETTINGS
    assert_ends_cleanly(app)
    assert list(elsewhere.iterdir()) == []


def no_resources_message(working_folder, program_folder):
    return ("zelbrim: cannot start: no Resources folder found. Looked for it in:\n"
            f"  {wine.windows_path(working_folder)}\\Resources  (the working folder)\n"
            f"  {wine.windows_path(program_folder)}\\Resources  (the program's folder)\n"
            "Keep the Resources folder from the zip beside zelbrim.exe (unpack the whole zip, then start zelbrim.exe "
            "in the folder it made), or start zelbrim.exe in a folder that holds one.")


def test_with_resources_nowhere_the_reason_goes_to_standard_error(start_app, release_folder, elsewhere):
    shutil.rmtree(release_folder / "Resources")
    app = start_app(release_folder, start_in=elsewhere)
    assert app.wait_exit() == 1
    assert app.stderr_text().replace("\r\n", "\n") == no_resources_message(elsewhere, release_folder) + "\n"
    assert app.window_ids(TITLE) == [] and app.window_ids("zelbrim") == []


def test_with_resources_nowhere_and_no_standard_error_the_reason_comes_in_a_box(start_app, release_folder, elsewhere):
    shutil.rmtree(release_folder / "Resources")
    app = start_app(release_folder, as_from_explorer=True, start_in=elsewhere)
    text, has_icon = app.message_box("Zelbrim")
    assert text.replace("\r\n", "\n") == no_resources_message(elsewhere, release_folder)
    assert has_icon
    # The box is the only window: none of Tk's was made (Tk names its window "zelbrim" until the title is set).
    assert app.window_id(TITLE) is None and len(app.window_ids("zelbrim")) == 1
    app.press(app.window_id("Zelbrim"), "Return")
    assert app.wait_exit() == 1
