"""Start-up with a broken Resources folder: an error on stderr, exit status 1, no window left.
(No Resources folder at all: test_start_folder.py.)"""

import re
import shutil

import pytest

from zelbrim_ui import config_path


def empty_resources(folder):
    shutil.rmtree(folder / "Resources")
    (folder / "Resources").mkdir()


def garbage_icon(folder):
    (folder / "Resources" / "icon1.ico").write_bytes(bytes(range(256)) * 8)


def icon_cut_in_its_header(folder):
    icon = folder / "Resources" / "icon1.ico"
    icon.write_bytes(icon.read_bytes()[:10])


def icon_cut_in_its_images(folder):
    icon = folder / "Resources" / "icon1.ico"
    data = icon.read_bytes()
    icon.write_bytes(data[: len(data) // 2])


def icon_with_damaged_png(folder):
    icon = folder / "Resources" / "icon1.ico"
    data = bytearray(icon.read_bytes())
    png = data.index(b"\x89PNG")
    data[png + 29:png + 33] = b"\0\0\0\0"  # the IHDR chunk's CRC: only a PNG decoder notices
    icon.write_bytes(bytes(data))


def remove_icon(folder):
    (folder / "Resources" / "icon1.ico").unlink()


def theme_with_syntax_error(folder):
    with open(folder / "Resources" / "azure.tcl", "a", encoding="utf-8") as theme:
        theme.write("\nproc unfinished {args} {\n    puts $args\n")


def theme_without_set_theme(folder):
    (folder / "Resources" / "azure.tcl").write_text("# a theme that defines nothing\n", encoding="utf-8")


BAD_ICON = r'^cannot use "Resources/icon1\.ico" as icon: \S'

# (break the folder, what stderr must say, whether the missing settings box comes first)
CASES = {
    # A Resources folder, however empty, is the one used: nothing else is looked for.
    "empty Resources folder": (empty_resources, r'couldn.t open "Resources/icon1\.ico"', True),
    "icon is garbage": (garbage_icon, BAD_ICON, False),
    "icon cut in its header": (icon_cut_in_its_header, BAD_ICON, False),
    "icon cut in its images": (icon_cut_in_its_images, BAD_ICON, False),
    "icon's PNG image damaged": (icon_with_damaged_png, BAD_ICON + r'.*image data', False),
    "icon missing": (remove_icon, r'couldn.t open "Resources/icon1\.ico"', False),
    "theme has a syntax error": (theme_with_syntax_error, r'missing close-brace', False),
    "theme has no set_theme": (theme_without_set_theme, r'invalid command name "set_theme"', False),
}


@pytest.mark.parametrize("break_folder, stderr_pattern, settings_box_first", CASES.values(), ids=CASES.keys())
def test_broken_resources_end_the_program(start_app, workdir, break_folder, stderr_pattern, settings_box_first):
    break_folder(workdir)
    app = start_app(workdir)
    if settings_box_first:
        box = app.dismiss_box("Return")
        assert (box.title, box.icon) == ("Missing File", "warning")
        assert box.text == f"No config.json found in {config_path(workdir).parent}"

    assert app.wait_exit() == 1
    stderr = app.stderr_text()
    assert stderr.strip(), "no error message on stderr"
    assert re.search(stderr_pattern, stderr), stderr
    assert app.desktop.managed_windows() == []
    assert "zelbrim" not in app.desktop.interps()
