"""A whole upload through the window: settings typed in, every file copied intact, board reset."""

import json

from rig_session import DETECTED_STATUS, PORT, set_upload_files, upload_folder, upload_order
from zelbrim_ui import ENTRIES, config_path, field_texts, sample_settings

TYPED = {"ip": "10.20.30.40", "subnet": "255.255.0.0", "gateway": 'gw "edge" \\ Straße'}


def written_form(settings):
    """config.json as the program writes it: four-space indent, JSON escapes, ASCII only."""
    return json.dumps({key: settings[key] for key in ("ip", "subnet", "gateway")}, indent=4,
                      ensure_ascii=True).encode("ascii")


def test_upload_copies_every_file_and_saves_typed_settings(start_session, workdir):
    files = {
        "blob.bin": bytes(range(256)) * 3,
        "net setup.py": b"print('configured')\n",
        "lib/helper.py": b"def helper():\n    pass\n",
    }
    set_upload_files(upload_folder(workdir), files)
    session = start_session()
    app = session.app
    assert session.status() == DETECTED_STATUS
    assert field_texts(app) == sample_settings()

    for name, entry in ENTRIES.items():
        app.type_into(entry, TYPED[name])
    assert field_texts(app) == TYPED
    session.record_statuses()
    order = session.upload_order()
    assert sorted(order) == ["blob.bin", "config.json", "net setup.py"]

    session.click_upload()
    box = app.wait_for_message_box(timeout=60)
    assert box == ("Success", "All files uploaded successfully!", "info")
    assert session.status() == "DONE"
    app.dismiss_box("Return")

    expected_config = written_form(TYPED)
    assert config_path(workdir).read_bytes() == expected_config
    assert session.board_files() == {"blob.bin": files["blob.bin"], "net setup.py": files["net setup.py"],
                                     "config.json": expected_config}
    assert session.board.events("mkdir") == []
    assert [event["path"] for event in session.board.events("write")] == ["/" + name for name in order]
    assert len(session.board.wait_for_events("reset", 1)) == 1
    assert session.statuses() == [f"Uploading {name}..." for name in order] + ["Resetting board...", "DONE"]
    assert app.stdout_text().splitlines() == session.copy_lines(order) + ["Resetting board..."]
    assert app.stderr_text() == ""


def test_failed_reset_still_ends_in_success(start_session, workdir):
    set_upload_files(upload_folder(workdir), {"main.py": b"import app\n"})
    order = upload_order(upload_folder(workdir))
    # The port is taken by another program once the last file is on the board,
    # so the reset's connect fails at once with exit status 1.
    session = start_session("--port-taken-after", order[-1])
    session.record_statuses()

    session.click_upload()
    box = session.app.dismiss_box("Return", timeout=60)

    assert box == ("Success", "All files uploaded successfully!", "info")
    assert session.statuses() == [f"Uploading {name}..." for name in order] + ["Resetting board...", "DONE"]
    assert [event["path"] for event in session.board.events("write")] == ["/" + name for name in order]
    assert len(session.board.events("taken")) == 1
    assert session.board.events("reset") == []
    assert session.app.stderr_text() == f"mpremote: failed to access {PORT} (it may be in use by another program)\n"
    assert session.app.stdout_text().splitlines() == session.copy_lines(order) + ["Resetting board..."]


def test_typed_emoji_is_written_as_escapes_and_read_back_at_next_start(start_session, workdir):
    set_upload_files(upload_folder(workdir), {})
    typed = {"ip": "10.0.0.\U0001F600", "subnet": "Gr\u00fc\u00dfe", "gateway": "\u65e5\u672c"}
    session = start_session()
    for name, entry in ENTRIES.items():
        session.app.type_into(entry, typed[name])
    session.click_upload()
    assert session.app.dismiss_box("Return", timeout=60)[0] == "Success"

    written = config_path(workdir).read_bytes()
    assert b'"ip": "10.0.0.\\ud83d\\ude00"' in written
    assert written == written_form(typed)
    session.stop()

    again = start_session()
    assert field_texts(again.app) == typed
