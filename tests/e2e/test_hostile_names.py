"""File names that mean something to Tcl, a shell or a command line are copied and shown as they are."""

from rig_session import set_upload_files, upload_folder, upload_order

HOSTILE_NAMES = ["[exec touch pwned]", "$HOME", "{a b}", "semi;colon", "-leading-dash", "é", "日本語の設定.txt"]


def test_hostile_names_are_copied_intact_and_shown_literally(start_session, workdir):
    files = {name: f"content of {name}\n".encode() for name in HOSTILE_NAMES}
    set_upload_files(upload_folder(workdir), files)
    order = upload_order(upload_folder(workdir))
    session = start_session()
    session.record_statuses()

    session.click_upload()
    box = session.app.dismiss_box("Return", timeout=90)

    assert box == ("Success", "All files uploaded successfully!", "info")
    assert session.statuses() == [f"Uploading {name}..." for name in order] + ["Resetting board...", "DONE"]
    on_board = session.board_files()
    assert on_board == {name: (upload_folder(workdir) / name).read_bytes() for name in order}
    assert session.app.stdout_text().splitlines() == session.copy_lines(order) + ["Resetting board..."]
    assert list(workdir.rglob("pwned")) == []
    assert list(session.board.workdir.rglob("pwned")) == []


def test_quote_in_a_name_fails_like_any_copy(start_session, workdir):
    # mpremote pastes the name into Python code between single quotes, so the board refuses it.
    set_upload_files(upload_folder(workdir), {"it's.py": b"x = 1\n"})
    order = upload_order(upload_folder(workdir))
    before = order[:order.index("it's.py")]
    session = start_session()

    session.click_upload()
    box = session.app.dismiss_box("Return", timeout=60)

    assert box == ("Upload Failed", "Failed to upload it's.py (mpremote exited with code 1).", "error")
    assert session.status() == "Uploading it's.py..."
    assert set(session.board_files()) == set(before)
    assert session.board.events("reset") == []
