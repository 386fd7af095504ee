"""The Debian package as a Debian user meets it: clean for lintian, desktop-file-validate and
appstreamcli; the same bytes from another clone; installed with apt-get; started from the menu as
an ordinary user in the home folder against the simulated board; purged without a trace.

The tests run in this order and share one installation (package_fixtures.installed), purged at the
end whatever happened. The installed program is the release build: its window is read through Tk's
`send`, which every Tk program on X answers, as the window tests read theirs.
ZELBRIM_DEB_SCREENSHOT names a file for a screenshot of the installed program with a board found.
"""

import hashlib
import json
import os
import shlex
import shutil
import subprocess
from pathlib import Path

from package_fixtures import REPO, build_package, file_tree, installed_packages, is_installed, run
from rig_session import DETECTED_STATUS, rig_wrapper
from simboard_harness import SimBoard
from app_driver import MESSAGE_BOX
from zelbrim_ui import ENTRIES, OWN_COPY_TEXT, OWN_COPY_TITLE, config_path, field_texts, sample_settings

PACKAGING = REPO / "packaging" / "debian"
DESKTOP_ENTRY = Path("usr/share/applications/org.zelbrim.Zelbrim.desktop")
METAINFO = Path("usr/share/metainfo/org.zelbrim.Zelbrim.metainfo.xml")
# A desktop session's PATH, as a display manager sets it: without ~/.local/bin.
MENU_PATH = "/usr/local/bin:/usr/bin:/bin"
SUCCESS = ("Success", "All files uploaded successfully!", "info")
PIPX_HINT = "mpremote 1.26.1 must be installed and on PATH: pipx install mpremote==1.26.1"
UPLOAD_TIMEOUT = 120


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


# -- the package file -------------------------------------------------------------------------

def test_lintian_reports_no_error_and_no_warning(package):
    result = subprocess.run(["lintian", "--fail-on", "error,warning", str(package)], capture_output=True,
                            text=True, timeout=900)
    print(result.stdout)
    reported = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
    assert (result.returncode, reported) == (0, []), result.stdout + result.stderr


def test_each_lintian_override_says_why_directly_above_it():
    lines = (PACKAGING / "lintian-overrides").read_text().splitlines()
    for number, line in enumerate(lines):
        if line.strip() and not line.startswith("#"):
            above = lines[number - 1] if number else ""
            assert above.startswith("# ") and len(above) > 2, f"override without a reason above it: {line!r}"


def test_desktop_entry_and_appstream_metadata_validate(package, tmp_path):
    run(["dpkg-deb", "-x", str(package), str(tmp_path)])
    result = subprocess.run(["desktop-file-validate", str(tmp_path / DESKTOP_ENTRY)], capture_output=True, text=True)
    assert (result.returncode, result.stdout + result.stderr) == (0, "")
    result = subprocess.run(["appstreamcli", "validate", "--no-net", str(tmp_path / METAINFO)], capture_output=True,
                            text=True)
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_same_bytes_from_a_second_clone_at_another_path(package, tmp_path):
    clone = tmp_path / "another" / "place" / "zelbrim"
    run(["git", "clone", "-q", "--no-hardlinks", str(REPO), str(clone)])
    run(["git", "-C", str(clone), "checkout", "-q", run(["git", "-C", str(REPO), "rev-parse", "HEAD"]).strip()])
    # Edits not yet committed are built in both.
    changes = subprocess.run(["git", "-C", str(REPO), "diff", "HEAD", "--binary"], capture_output=True, check=True).stdout
    if changes:
        subprocess.run(["git", "-C", str(clone), "apply", "--whitespace=nowarn"], input=changes, check=True)
    second = build_package(clone)
    if sha256(second) != sha256(package):
        listing = [run(["dpkg-deb", "-c", str(deb)]).splitlines() for deb in (package, second)]
        differing = [line for line in listing[0] + listing[1] if (line in listing[0]) != (line in listing[1])]
        raise AssertionError(f"{second} differs from {package}; entries that differ: {differing}")


# -- installed, and started from the menu --------------------------------------------------------

def desktop_entry_key(key):
    """A key of the installed desktop entry."""
    for line in (Path("/") / DESKTOP_ENTRY).read_text().splitlines():
        if line.startswith(key + "="):
            return line[len(key) + 1:]
    raise AssertionError(f"the desktop entry has no {key} key")


def desktop_exec():
    """The argv of the installed desktop entry's Exec line, field codes dropped."""
    return [word for word in shlex.split(desktop_entry_key("Exec")) if not word.startswith("%")]


def start_from_menu(desktop, user, home, board):
    """The program as the menu starts it: the Exec line, as the user, in the home folder, with a
    session's PATH and nothing else of ours in its environment. The board's port is the dialout
    group's, as Debian's udev makes /dev/ttyACM*."""
    xauthority = home / ".Xauthority"
    shutil.copy(desktop.env["XAUTHORITY"], xauthority)
    user.give(xauthority)
    pty = os.path.realpath(board.link)
    os.chown(pty, 0, user.dialout)
    os.chmod(pty, 0o660)
    env = {"PATH": MENU_PATH, "DISPLAY": desktop.display, "XAUTHORITY": str(xauthority)}
    return desktop.start_app(home, wrapper=rig_wrapper(pty, user.as_user(home, env)), command=desktop_exec())


def own_folder(home):
    return home / ".local" / "share" / "zelbrim"


def board_in(tmp_path, name):
    return SimBoard(tmp_path / name, ["--reset-mode", "stay"])


def test_started_from_the_menu_the_first_start_makes_the_users_copy_and_uploads(installed, user, desktop,
                                                                                 tmp_path):
    home = user.new_home()
    # mpremote as Debian's users get it, for themselves: pipx, which the package recommends.
    assert shutil.which("pipx"), "apt-get install did not bring the recommended pipx"
    user.run(home, ["pipx", "install", "mpremote==1.26.1"], {"PATH": "/usr/bin:/bin"})
    assert (home / ".local" / "bin" / "mpremote").exists()
    own = own_folder(home)
    board = board_in(tmp_path, "board")
    try:
        app = start_from_menu(desktop, user, home, board)
        app.wait_for_window()
        assert app.dismiss_box() == (OWN_COPY_TITLE, OWN_COPY_TEXT.format(folder=own / "Resources" / "RP2040"), "info")
        assert app.send("pwd") == str(own)
        assert app.send(".status", "cget", "-text") == DETECTED_STATUS
        assert field_texts(app) == sample_settings()
        app.type_into(ENTRIES["ip"], "10.1.2.3")
        assert app.click_button(".upload") == "invoked"
        assert app.dismiss_box(timeout=UPLOAD_TIMEOUT, progress=lambda: len(board.events("soft_reset"))) == SUCCESS
        settings = dict(sample_settings(), ip="10.1.2.3")
        assert json.loads(config_path(own).read_text()) == settings
        upload = own / "Resources" / "RP2040"
        assert {entry.name: entry.read_bytes() for entry in board.fs.iterdir()} == {
            entry.name: entry.read_bytes() for entry in upload.iterdir()}
        assert {entry.stat().st_uid for entry in own.rglob("*")} == {user.uid}, "the copy is not the user's own"
        app.close()
        assert app.wait_exit() == 0

        # The user's own edits: a file added, a setting changed by hand.
        (upload / "mine.py").write_text("print('mine')\n")
        user.give(upload / "mine.py")
        config_path(own).write_text(json.dumps(dict(settings, gateway="10.1.2.254")))
        edited = {path: path.read_bytes() for path in own.rglob("*") if path.is_file()}

        again = start_from_menu(desktop, user, home, board)
        again.wait_for_window()
        assert again.send("winfo", "exists", MESSAGE_BOX) == "0", "a second start showed a box"
        assert again.send(".status", "cget", "-text") == DETECTED_STATUS
        assert field_texts(again) == dict(settings, gateway="10.1.2.254")
        # The window is the entry's, for a dock that groups windows by their class.
        window_class = desktop.run(["xprop", "-id", again.client_window_id(), "WM_CLASS"])
        assert window_class.split("=", 1)[1].split(", ")[-1].strip().strip('"') == desktop_entry_key("StartupWMClass")
        if os.environ.get("ZELBRIM_DEB_SCREENSHOT"):
            again.screenshot(os.environ["ZELBRIM_DEB_SCREENSHOT"])
        again.close()
        assert again.wait_exit() == 0
        assert {path: path.read_bytes() for path in own.rglob("*") if path.is_file()} == edited
    finally:
        board.stop()


def test_without_mpremote_the_box_names_pipx(installed, user, desktop, tmp_path):
    assert list(Path("/usr/lib").glob("python3.*/EXTERNALLY-MANAGED")), "Debian's Python is marked externally managed"
    home = user.new_home()
    board = board_in(tmp_path, "board")
    try:
        app = start_from_menu(desktop, user, home, board)
        app.wait_for_window()
        assert app.dismiss_box()[0] == OWN_COPY_TITLE
        assert app.click_button(".upload") == "invoked"
        assert app.dismiss_box(timeout=UPLOAD_TIMEOUT) == (
            "Upload Failed", "zelbrim: cannot run mpremote: No such file or directory\n" + PIPX_HINT, "error")
        assert list(board.fs.iterdir()) == []
    finally:
        board.stop()


# -- purged ---------------------------------------------------------------------------------------

def owned_files(packages):
    paths = set()
    for name in packages:
        listing = subprocess.run(["dpkg", "-L", name], capture_output=True, text=True).stdout
        paths.update(line for line in listing.splitlines() if line.startswith("/"))
    return paths


def explained_by(path, owned, before):
    """Whether a path that came with the install belongs to a package the install pulled in: one of
    its files, anything in a folder of its that was not there before (byte-compiled Python), the
    byte-compiled form of one of its modules, or a link to one of its files (alternatives)."""
    if path in owned or (os.path.islink(path) and os.path.realpath(path) in owned):
        return True
    folder = os.path.dirname(path)
    while folder not in ("/", ""):
        if folder in owned and folder not in before:
            return True
        folder = os.path.dirname(folder)
    parent = Path(path).parent
    if parent.name == "__pycache__":
        return str(parent.parent / (Path(path).name.split(".")[0] + ".py")) in owned
    return False


def test_purge_leaves_usr_and_etc_as_they_were_and_the_users_files_alone(installed, user):
    users_files = {path: path.read_bytes() for home in user.homes for path in own_folder(home).rglob("*")
                   if path.is_file()}
    assert users_files, "no user's own folder to check: the tests that start the program did not run"

    installed.purge()
    assert not is_installed()
    packages_after = installed_packages()
    pulled_in = [name for name, version in packages_after.items() if installed.packages_before.get(name) != version]
    owned = owned_files(pulled_in)
    after = file_tree("/usr", "/etc")
    assert sorted(installed.tree_before - after) == [], "gone from /usr or /etc"
    assert sorted(path for path in after - installed.tree_before
                  if not explained_by(path, owned, installed.tree_before)) == [], \
        f"left in /usr or /etc (packages pulled in: {pulled_in})"
    assert {path: path.read_bytes() for home in user.homes for path in own_folder(home).rglob("*")
            if path.is_file()} == users_files
