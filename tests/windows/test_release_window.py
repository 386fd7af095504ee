"""zelbrim.exe from the zip, started from its own folder under Wine, with no board: the release
program as it is, and the test copy that answers dde wherever the window's state is read."""

import os
import shutil
from pathlib import Path

import pytest

import wine
from zelbrim_ui import ENTRIES, NO_BOARD_STATUS, TITLE, sample_settings

SCREENSHOT = wine.BUILD / "screenshots" / "windows-no-board.png"


def settings_folder(folder):
    """The upload folder as the program names it: the working directory as Windows gives it,
    joined with the relative name, so the separators are mixed."""
    return wine.windows_path(folder) + "\\Resources/RP2040"


def assert_ends_cleanly(app):
    app.close(TITLE)
    assert app.wait_exit() == 0, app.stderr_text()


def test_the_release_program_draws_its_window_and_answers_no_remote_control(start_app, release_folder, tmp_path):
    app = start_app(release_folder)
    window = app.wait_for_window(TITLE)

    # What the program draws is the point here: its own status line, read from the screen.
    app.wait_until_drawn(TITLE, NO_BOARD_STATUS, tmp_path)
    SCREENSHOT.parent.mkdir(exist_ok=True)
    app.screenshot(app.frame_of(window), SCREENSHOT)
    if os.environ.get("ZELBRIM_UPDATE_DOCS"):
        shutil.copyfile(SCREENSHOT, wine.REPO / "docs" / SCREENSHOT.name)

    # Only the test copy lets another program run Tcl in it: no Tcl interpreter answers dde here.
    assert app.prefix.relay().request("local", "dde services TclEval {}", as_list=True) == []
    assert_ends_cleanly(app)


def test_window_shows_the_settings_and_no_board(start_app, app_folder):
    app = start_app(app_folder)
    window = app.wait_for_window(TITLE)
    app.wait_until_built()

    assert app.status() == NO_BOARD_STATUS
    assert app.fields() == sample_settings()
    # Focus goes round the three fields only: the Upload Files button is disabled without a board.
    assert [app.press_tab(window) for _ in range(4)] == [ENTRIES["ip"], ENTRIES["subnet"], ENTRIES["gateway"],
                                                         ENTRIES["ip"]]
    assert_ends_cleanly(app)


def remove_settings(folder):
    (folder / "Resources" / "RP2040" / "config.json").unlink()


def settings_as_folder(folder):
    remove_settings(folder)
    (folder / "Resources" / "RP2040" / "config.json").mkdir()


def broken_settings(folder):
    (folder / "Resources" / "RP2040" / "config.json").write_bytes(b'{"ip": "10.0.0.1", ')


def array_settings(folder):
    (folder / "Resources" / "RP2040" / "config.json").write_bytes(b'["10.0.0.1"]')


# (how the folder is changed, the box's title, how its text must begin, whether the text goes on)
BOXES = {
    "settings file missing": (remove_settings, "Missing File", "No config.json found in {folder}", False),
    "settings path is a folder": (settings_as_folder, "Missing File", "No config.json found in {folder}", False),
    "settings file cut short": (broken_settings, "Error", "Failed to read config.json:\n", True),
    "settings file holds an array": (array_settings, "Error", "Failed to read config.json:\n", True),
}


@pytest.mark.parametrize("change, title, text, has_more", BOXES.values(), ids=BOXES.keys())
def test_settings_problems_are_reported_then_the_window_opens(start_app, app_folder, change, title, text, has_more):
    change(app_folder)
    app = start_app(app_folder)

    box_text, has_icon = app.message_box(title)
    expected = text.format(folder=settings_folder(app_folder))
    if has_more:
        assert box_text.startswith(expected) and box_text[len(expected):].strip(), box_text
    else:
        assert box_text == expected
    assert has_icon
    app.press(app.window_id(title), "Return")

    app.wait_for_window(TITLE)
    app.wait_until_built()
    assert app.status() == NO_BOARD_STATUS
    if title == "Missing File":
        assert app.fields() == {name: "" for name in ENTRIES}
    assert_ends_cleanly(app)


def test_the_zip_holds_a_folder_that_runs_as_it_is(package):
    names = {path.relative_to(package).as_posix() for path in Path(package).rglob("*")}
    for needed in ("zelbrim.exe", "README.txt", "tcl86.dll", "tk86.dll", "zlib1.dll", "lib/tcl8.6/init.tcl", "lib/tk8.6/tk.tcl",
                   "lib/tcl8/8.5/msgcat-1.6.1.tm", "Resources/azure.tcl", "Resources/icon1.ico",
                   "Resources/RP2040/config.json", "Resources/RP2040/main.py", "Resources/RP2040/boot.py"):
        assert needed in names, needed
    assert not [name for name in names if name.lower().startswith(("libgcc", "libstdc++", "libwinpthread"))]
    # The test copy's remote control and its dde package stay out of the zip.
    assert not [name for name in names if "dde" in name.lower()]
