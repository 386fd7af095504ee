"""mpremote installed by pipx (or pip --user) lives in ~/.local/bin, which a program started from a
desktop menu often lacks on its PATH. The program looks there after PATH, and the helper's look-up
and the command's start find the same program: in helper mode the interpreter that script names
serves every copy, in command mode the script itself runs once per file."""

from rig_session import TOOL_MODE, descendants, set_upload_files, upload_folder, upload_order
from test_path_unset import SUCCESS, offered_mpremote

SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin"


def test_mpremote_only_in_the_users_local_bin_serves_the_upload(start_session, workdir, tmp_path):
    home = tmp_path / "home"
    user_bin = home / ".local" / "bin"
    user_bin.mkdir(parents=True)
    mpremote = offered_mpremote(tmp_path).rename(user_bin / "mpremote")
    mpremote.chmod(0o755)
    folder = upload_folder(workdir)
    set_upload_files(folder, {"main.py": b"import app\n", "lib.py": b"x = 1\n"})

    session = start_session(env={"PATH": SYSTEM_PATH, "HOME": str(home)})
    session.click_upload()
    assert session.app.wait_for_message_box(timeout=60)[:1] == SUCCESS[:1], session.app.stderr_text()
    helpers = [argv for _, argv in descendants(session.app.process.pid) if "-c" in argv[1:2]]
    assert session.app.dismiss_box("Return") == SUCCESS
    assert session.board_files() == {name: (folder / name).read_bytes() for name in upload_order(folder)}
    if TOOL_MODE == "helper":
        named = mpremote.read_text().splitlines()[0].removeprefix("#!").strip()
        assert [argv[0] for argv in helpers] == [named]
    else:
        assert helpers == []
