"""The network settings fields: filled from config.json at start-up, edited by typing."""

import json
import os
import re

import pytest

from zelbrim_ui import ENTRIES, NO_BOARD_STATUS, config_path, field_texts, sample_settings

EMPTY = {"ip": "", "subnet": "", "gateway": ""}
UNICODE = {"ip": "Grüße ñ 😀", "subnet": "日本語 ✓", "gateway": "🚀 Ωmega"}


def write_config(folder, content):
    data = content if isinstance(content, bytes) else json.dumps(content, ensure_ascii=False).encode("utf-8")
    config_path(folder).write_bytes(data)


FILLED_CASES = {
    "sample file": (None, sample_settings()),
    "only an address": ({"ip": "10.1.2.3"}, dict(EMPTY, ip="10.1.2.3")),
    "non-ASCII and emoji": (UNICODE, UNICODE),
}


@pytest.mark.parametrize("content, shown", FILLED_CASES.values(), ids=FILLED_CASES.keys())
def test_fields_show_the_settings_file(start_app, workdir, content, shown):
    if content is not None:
        write_config(workdir, content)
    app = start_app(workdir)
    app.wait_for_window()
    assert app.message_box() is None
    assert field_texts(app) == shown


UNREADABLE_CASES = {
    "invalid JSON": b'{"ip": "10.0.0.2",',
    "not an object": b'["10.0.0.2"]',
    "not UTF-8": b'{"ip": "\xff\xfe"}',
}


@pytest.mark.parametrize("content", UNREADABLE_CASES.values(), ids=UNREADABLE_CASES.keys())
def test_unreadable_settings_file_is_reported_then_fields_stay_empty(start_app, workdir, content):
    write_config(workdir, content)
    app = start_app(workdir)
    box = app.dismiss_box("Return")
    assert (box.title, box.icon) == ("Error", "error")
    heading, _, detail = box.text.partition("\n")
    assert heading == "Failed to read config.json:"
    assert detail.strip(), "the error box does not say what is wrong"

    app.wait_for_window()
    assert field_texts(app) == EMPTY
    assert app.send(".status", "cget", "-text") == NO_BOARD_STATUS
    assert config_path(workdir).read_bytes() == content


MISSING_CASES = {
    "no file": lambda path: path.unlink(),
    # A FIFO without a writer would hold a plain read for ever: the window must still come.
    "a FIFO": lambda path: (path.unlink(), os.mkfifo(path)),
}


@pytest.mark.parametrize("make", MISSING_CASES.values(), ids=MISSING_CASES.keys())
def test_missing_settings_file_is_reported_with_its_folder(start_app, workdir, make):
    make(config_path(workdir))
    app = start_app(workdir)
    box = app.dismiss_box("Escape")
    assert box == ("Missing File", f"No config.json found in {config_path(workdir).parent}", "warning")

    app.wait_for_window()
    assert field_texts(app) == EMPTY
    assert app.send(".status", "cget", "-text") == NO_BOARD_STATUS
    app.close()
    assert app.wait_exit() == 0
    assert not config_path(workdir).is_file(), "closing the window wrote a settings file"


def test_typed_text_reads_back_exactly_and_is_not_saved_on_close(window, workdir):
    before = config_path(workdir).read_bytes()
    for name, entry in ENTRIES.items():
        window.type_into(entry, UNICODE[name])
    assert field_texts(window) == UNICODE

    window.close()
    assert window.wait_exit() == 0
    assert config_path(workdir).read_bytes() == before


SHORTENED_CASES = {"typed": ("10.20", "10."), "pasted": ("Grüße", "")}


@pytest.mark.parametrize("text, held", SHORTENED_CASES.values(), ids=SHORTENED_CASES.keys())
def test_text_that_does_not_arrive_fails_naming_the_input(window, text, held):
    # The entry refuses a fourth character here, as lost or wrong keys would leave it short.
    entry = ENTRIES["ip"]
    window.send(entry, "configure", "-validate", "key", "-validatecommand", "expr {[string length %P] <= 3}")
    with pytest.raises(AssertionError, match="^" + re.escape(f"typed {text!r}, field holds {held!r}")):
        window.type_into(entry, text, timeout=2)


def no_settings_file(folder):
    config_path(folder).unlink()


def unreadable_settings_file(folder):
    write_config(folder, b'{"ip": ')


START_BOX_CASES = {"Missing File": no_settings_file, "Error": unreadable_settings_file}


@pytest.mark.parametrize("title, prepare", START_BOX_CASES.items(), ids=START_BOX_CASES.keys())
def test_closing_the_window_while_a_start_up_box_is_open_ends_cleanly(start_app, workdir, title, prepare):
    prepare(workdir)
    before = config_path(workdir).read_bytes() if config_path(workdir).exists() else None
    app = start_app(workdir)
    assert app.wait_for_message_box().title == title

    app.close()

    assert (app.wait_exit(), app.stderr_text()) == (0, "")
    assert app.desktop.managed_windows() == []
    after = config_path(workdir).read_bytes() if config_path(workdir).exists() else None
    assert after == before
