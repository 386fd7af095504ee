"""An upload folder shared with others: a link someone else planted is not followed.

The program runs as root here, so a link owned by another user (uid 4323) that
points at root's file is one the program may not trust: neither it nor the
owner of what the link points at owns the link. Both tool modes: the file left
out never reaches mpremote."""

import os

from rig_session import TOOL_MODE, set_upload_files, upload_folder, upload_order
from zelbrim_ui import ENTRIES, field_texts

COLLEAGUE = 4323
SUCCESS = ("Success", "All files uploaded successfully!", "info")
LEFT_OUT = "These files are not copied to the board:"


def plant(link, target):
    link.symlink_to(target)
    os.lchown(link, COLLEAGUE, COLLEAGUE)


def not_followed(link):
    return f"{link}: not followed: a symbolic link of uid 4323, who is neither you nor the owner of what it points at"


def private_file(path, content):
    path.write_bytes(content)
    path.chmod(0o600)
    return path


def test_planted_link_to_a_private_file_is_left_out_and_named_before_the_copies(start_session, workdir, tmp_path):
    key = private_file(tmp_path / "id_ed25519", b"-----BEGIN OPENSSH PRIVATE KEY-----\n")
    folder = upload_folder(workdir)
    set_upload_files(folder, {"boot.py": b"import gc\n", "main.py": b"import app\n"})
    plant(folder / "notes.txt", key)
    session = start_session()
    session.record_statuses()

    session.click_upload()
    box = session.app.dismiss_box("Return", timeout=60)

    assert box == ("Files Left Out", f"{LEFT_OUT}\nnotes.txt: {not_followed(folder / 'notes.txt')}", "warning")
    assert session.app.dismiss_box("Return", timeout=60) == SUCCESS
    copied = [name for name in upload_order(folder) if name != "notes.txt"]
    assert session.statuses()[:len(copied)] == [f"Uploading {name}..." for name in copied]
    assert session.board_files() == {name: (folder / name).read_bytes() for name in copied}
    assert (folder / "notes.txt").is_symlink()


def test_planted_settings_link_is_neither_read_nor_written_nor_copied(start_session, workdir, tmp_path):
    private = b'{"ip": "10.0.0.1", "subnet": "255.0.0.0", "gateway": "my own"}'
    target = private_file(tmp_path / "private.json", private)
    folder = upload_folder(workdir)
    set_upload_files(folder, {"main.py": b"import app\n"})
    config = folder / "config.json"
    config.unlink()
    plant(config, target)
    why = not_followed(config)

    session = start_session(wait_for_window=False)
    app = session.app
    assert app.dismiss_box("Return") == ("Error", f"Failed to read config.json:\n{why}", "error")
    app.wait_for_window()
    assert field_texts(app) == {"ip": "", "subnet": "", "gateway": ""}

    app.type_into(ENTRIES["ip"], "10.9.8.7")
    session.click_upload()
    assert app.dismiss_box("Return", timeout=60) == ("Error", f"Failed to save config.json:\n{why}", "error")
    assert app.dismiss_box("Return", timeout=60) == ("Files Left Out", f"{LEFT_OUT}\nconfig.json: {why}", "warning")
    assert app.dismiss_box("Return", timeout=60) == SUCCESS
    assert target.read_bytes() == private
    assert config.is_symlink() and os.readlink(config) == str(target)
    assert session.board_files() == {"main.py": b"import app\n"}


def swapped_text(name):
    return (f"{name} is no longer the file that was checked before the upload (it was replaced, or a link put in "
            "its place), so it was not copied. Nothing more was copied, and the board was not reset.")


def test_a_file_swapped_for_a_link_while_the_warning_is_open_is_not_copied(start_session, workdir, tmp_path):
    key = private_file(tmp_path / "id_ed25519", b"-----BEGIN OPENSSH PRIVATE KEY-----\n")
    folder = upload_folder(workdir)
    set_upload_files(folder, {"boot.py": b"import gc\n", "main.py": b"import app\n", "app.py": b"run()\n"})
    plant(folder / "notes.txt", key)
    order = [name for name in upload_order(folder) if name != "notes.txt"]
    session = start_session()
    app = session.app

    session.click_upload()
    assert app.wait_for_message_box(timeout=60).title == "Files Left Out"
    # The colleague, while the user reads the warning.
    (folder / "main.py").unlink()
    plant(folder / "main.py", key)
    app.dismiss_box("Return")

    assert app.dismiss_box("Return", timeout=60) == ("Upload Failed", swapped_text("main.py"), "error")
    before = order[:order.index("main.py")]
    assert session.board_files() == {name: (folder / name).read_bytes() for name in before}
    assert session.board.events("reset") == []
    assert app.send(".status", "cget", "-text") == "Upload stopped at main.py."


def test_a_file_swapped_during_an_earlier_copy_is_not_copied(start_session, workdir, tmp_path):
    key = private_file(tmp_path / "id_ed25519", b"-----BEGIN OPENSSH PRIVATE KEY-----\n")
    folder = upload_folder(workdir)
    set_upload_files(folder, {"boot.py": b"import gc\n", "main.py": b"import app\n", "app.py": b"run()\n"})
    order = upload_order(folder)
    first, last = order[0], order[-1]
    session = start_session("--slow-write", f"{first}:3000")
    app = session.app

    session.click_upload()
    assert session.board.wait_for_events("slow", 1, timeout=30), "the first copy never reached the board"
    (folder / last).unlink()
    plant(folder / last, key)

    assert app.dismiss_box("Return", timeout=60) == ("Upload Failed", swapped_text(last), "error")
    assert key.read_bytes() not in session.board_files().values()
    assert last not in session.board_files()
    assert session.board.events("reset") == []


def test_a_file_swapped_for_a_link_while_mpremote_reads_it_and_back_before_the_check(start_session, workdir, tmp_path):
    """The colleague swaps main.py for a link to the user's key right after the check before
    its copy, and swaps it back before the check after it: the board, which mpremote asks
    whether main.py exists before it reads the file, makes the two swaps at those points.
    The helper reads the file that was checked, which the program handed it, so the board
    gets main.py; the `mpremote` command opens the name, and that window stays open."""
    key = private_file(tmp_path / "id_ed25519", b"-----BEGIN OPENSSH PRIVATE KEY-----\n")
    folder = upload_folder(workdir)
    set_upload_files(folder, {"main.py": b"import app\n"})
    decoy = folder.parent / "decoy"
    plant(decoy, key)
    session = start_session("--swap-host-files", "main.py", str(folder / "main.py"), str(decoy))

    session.click_upload()

    assert session.app.dismiss_box("Return", timeout=60) == SUCCESS
    assert [event["at"] for event in session.board.events("swap")] == ["stat", "write"]
    assert (folder / "main.py").read_bytes() == b"import app\n" and decoy.is_symlink()
    copied = session.board_files()["main.py"]
    if TOOL_MODE == "helper":
        assert copied == b"import app\n"
    else:
        # docs/reliability.md: a swap and a swap back within one copy of the command.
        assert copied == key.read_bytes()
