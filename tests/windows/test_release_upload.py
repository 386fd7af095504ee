"""zelbrim.exe from the zip with a board: found through SetupAPI as Windows lists a USB serial port
(registry entries of the prefix), and uploading through a stand-in mpremote.exe
(mpremote_stand_in.cpp) that records each argument vector, stores the copied bytes and ends as the
test says. Started as from Explorer, the program has no standard error: failures meant for it come
in a message box instead. The window's state is read from the test copy through dde; start-up
failures are those of the release program itself.

The tests share one prefix, and changing its ports restarts it: the tests with the usual board come
first, those with other ports last."""

import json

import pytest

import wine
from test_release_window import assert_ends_cleanly, settings_folder
from zelbrim_ui import ENTRIES, TITLE

RP2040 = (0x239A, 0x80F2)
RP2350 = (0x2E8A, 0x0005)
ERROR_BOX = "Zelbrim"
UPLOAD_FAILED = "Upload Failed"
INSTALL_HINT = "mpremote 1.26.1 must be installed and on PATH: pip install mpremote==1.26.1"
BOARD_ON_COM5 = (wine.usb_board_port("COM5", *RP2040),)
# Names that a shell or a badly quoted command line would take apart (a double quote cannot be part
# of a Windows file name).
AWKWARD_NAMES = ("two words.py", "it's.py", "a&b.py", "100% sure.txt", "x^y.py", "grüße €.txt", "日本.py")


class StandIn:
    """The folder the stand-in mpremote.exe works in."""

    def __init__(self, folder):
        self.folder = folder
        (folder / "board").mkdir(parents=True)

    def script(self, *lines):
        (self.folder / "script.txt").write_text("".join(line + "\n" for line in lines))

    def calls(self):
        log = self.folder / "calls.jsonl"
        return [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines()] if log.exists() else []

    def consoles(self):
        """Per run: ("none" | "window" | "hidden", the ids of the processes attached to its console)."""
        log = self.folder / "consoles.txt"
        lines = log.read_text().splitlines() if log.exists() else []
        return [(kind, set(ids.split(",")) - {"-"}) for kind, ids in (line.split() for line in lines)]

    def board_file(self, name):
        return (self.folder / "board" / name).read_bytes()

    def env(self, on_path=True):
        env = {"ZELBRIM_STAND_IN_FOLDER": wine.windows_path(self.folder)}
        if on_path:
            env["WINEPATH"] = wine.windows_path(wine.MPREMOTE_STAND_IN.parent)
        return env


@pytest.fixture
def stand_in(tmp_path):
    wine.require(wine.MPREMOTE_STAND_IN)
    return StandIn(tmp_path / "stand-in")


def copy_vector(folder, name, port="COM5"):
    return ["mpremote", "connect", port, "fs", "cp", settings_folder(folder) + "\\" + name, ":" + name]


def press_upload(app, window):
    """Tab to the Upload Files button (it takes the focus only when enabled) and press it with the
    space bar."""
    app.tab_to(window, ".upload")
    app.press(window, "space")


def wait_until_the_window_takes_input(app, window):
    """Keys reach the window again: Tab moves the focus (after a box the first key can be lost)."""
    app.tab_to(window, ENTRIES["ip"])


def start_with_board(start_app, folder, env, **options):
    app = start_app(folder, BOARD_ON_COM5, env, **options)
    window = app.wait_for_window(TITLE)
    app.wait_until_built()
    assert app.status() == "RP2040 detected on COM5"
    return app, window


def test_board_is_found_and_every_file_uploads_then_the_board_resets(start_app, app_folder, stand_in):
    upload = app_folder / "Resources" / "RP2040"
    for index, name in enumerate(AWKWARD_NAMES):
        # Bytes a text-mode copy would change: line endings, NUL, Ctrl+Z.
        (upload / name).write_bytes(f"# {name}\r\n".encode() + bytes(range(256)) * (index + 1) + b"\x1a\n")
    (upload / "lib").mkdir()
    (upload / "lib" / "helper.py").write_text("print('not copied')\n")
    app, window = start_with_board(start_app, app_folder, stand_in.env())

    press_upload(app, window)
    text, _ = app.run_end_box("Success")
    assert text == "All files uploaded successfully!"
    calls = stand_in.calls()
    files = sorted(path.name for path in upload.iterdir() if path.is_file())
    assert sorted(calls[:-1]) == sorted(copy_vector(app_folder, name) for name in files)
    assert calls[-1] == ["mpremote", "connect", "COM5", "reset"]
    # Started without a console, the program still gives every run one, and one nobody sees: a
    # console program without one would make its own, with a window. It is one console, which the
    # program itself is attached to, not a console host started for every run.
    consoles = stand_in.consoles()
    assert [kind for kind, _ in consoles] == ["hidden"] * len(calls)
    assert set.intersection(*(attached for _, attached in consoles)), consoles
    for name in files:
        assert stand_in.board_file(name) == (upload / name).read_bytes(), name
    assert stand_in.board_file("config.json").startswith(b"{\r\n")  # as saved by this run
    # Its output comes through a pipe: it may still be on its way.
    wine._wait(lambda: app.stdout_text(), wine.TIMEOUT, "the program's output")
    assert app.stdout_text().replace("\r\n", "\n") == "Resetting board...\n"

    assert app.status() == "DONE"
    app.press(app.window_id("Success"), "Return")
    assert_ends_cleanly(app)


def test_a_copy_that_fails_stops_the_run_without_a_reset(start_app, app_folder, stand_in):
    stand_in.script("exit 0", "exit 3")
    app, window = start_with_board(start_app, app_folder, stand_in.env())

    press_upload(app, window)
    text, has_icon = app.run_end_box("Upload Failed")
    calls = stand_in.calls()
    failed = calls[1][-1][1:]
    assert text == f"Failed to upload {failed} (mpremote exited with code 3)."
    assert has_icon
    assert calls == [copy_vector(app_folder, calls[0][-1][1:]), copy_vector(app_folder, failed)]

    assert app.status() == f"Uploading {failed}..."
    app.press(app.window_id("Upload Failed"), "Return")
    wait_until_the_window_takes_input(app, window)
    assert app.status() == f"Uploading {failed}..."
    assert stand_in.calls() == calls
    assert app.stdout_text() == ""
    assert_ends_cleanly(app)


def stand_in_missing(stand_in):
    return False


def stand_in_crashes(stand_in):
    stand_in.script("crash")
    return True


def stand_in_hangs(stand_in):
    stand_in.script("hang")
    return True


# (how the tool is set up, how the failure's text goes on after "zelbrim: ", how long it may take)
TOOL_FAILURES = {
    "mpremote not on PATH": (stand_in_missing, "cannot run mpremote: ", wine.TIMEOUT),
    "mpremote crashes": (stand_in_crashes, "mpremote ended with access violation (0xC0000005)", wine.TIMEOUT),
    # The copy's time limit: 30 s for a small file.
    "mpremote hangs": (stand_in_hangs, "mpremote connect COM5 fs cp ", wine.TIMEOUT + 30),
}


@pytest.mark.parametrize("set_up, text, timeout", TOOL_FAILURES.values(), ids=TOOL_FAILURES.keys())
def test_a_tool_failure_without_standard_error_is_shown_in_a_box(start_app, app_folder, stand_in,
                                                                 set_up, text, timeout):
    on_path = set_up(stand_in)
    app, window = start_with_board(start_app, app_folder, stand_in.env(on_path), as_from_explorer=True)

    press_upload(app, window)
    # The window's own box, and only that one: no second "Zelbrim" box for the same failure.
    box_text, has_icon = app.message_box(UPLOAD_FAILED, timeout)
    assert box_text.startswith("zelbrim: " + text), box_text
    if not on_path:
        assert box_text.endswith("\n" + INSTALL_HINT), box_text
    assert has_icon
    assert app.window_id(ERROR_BOX) is None
    calls = stand_in.calls()
    assert len(calls) == (1 if on_path else 0)
    app.press(app.window_id(UPLOAD_FAILED), "Return")

    # The run ended at that file: no more copies, no reset, no "DONE"; the window still takes input,
    # and no longer says a copy is under way.
    wait_until_the_window_takes_input(app, window)
    if calls:
        assert app.status() == f"Upload stopped at {calls[0][-1][1:]}."
    else:  # the first file in the folder's order, which the test does not know
        files = [path.name for path in (app_folder / "Resources" / "RP2040").iterdir()]
        assert app.status() in [f"Upload stopped at {name}." for name in files]
    assert stand_in.calls() == calls
    assert_ends_cleanly(app)


def test_a_tool_failure_goes_to_standard_error_where_there_is_one(start_app, app_folder, stand_in):
    app, window = start_with_board(start_app, app_folder, stand_in.env(on_path=False))

    press_upload(app, window)
    wine._wait(lambda: "zelbrim: cannot run mpremote: " in app.stderr_text(), wine.TIMEOUT, "the failure on stderr")
    # The window shows it too, in its own box only.
    box_text, _ = app.message_box(UPLOAD_FAILED, wine.TIMEOUT)
    assert box_text.startswith("zelbrim: cannot run mpremote: "), box_text
    assert app.window_id(ERROR_BOX) is None
    app.press(app.window_id(UPLOAD_FAILED), "Return")
    wait_until_the_window_takes_input(app, window)
    assert app.stderr_text().count("zelbrim: ") == 1
    assert_ends_cleanly(app)


def test_a_close_during_a_hung_copy_shows_nothing_more_and_ends_the_program(start_app, app_folder, stand_in):
    stand_in.script("hang")
    app, window = start_with_board(start_app, app_folder, stand_in.env(), as_from_explorer=True)
    press_upload(app, window)
    wine._wait(lambda: len(stand_in.calls()) == 1, wine.TIMEOUT, "the first copy to start")

    app.close(TITLE)
    # The hung copy ends at its 30 s limit, and then the program: any box (the failure's own, or a
    # "Zelbrim" box with no standard error to write to) would hold it open until answered.
    assert app.wait_exit(wine.TIMEOUT + 30) == 0
    assert len(stand_in.calls()) == 1


def remove_icon(folder):
    (folder / "Resources" / "icon1.ico").unlink()


def theme_without_set_theme(folder):
    (folder / "Resources" / "azure.tcl").write_text("# no set_theme here\n")


START_FAILURES = {"icon missing": (remove_icon, "icon1.ico"),
                  "theme without set_theme": (theme_without_set_theme, "set_theme")}


@pytest.mark.parametrize("change, mentioned", START_FAILURES.values(), ids=START_FAILURES.keys())
def test_a_start_up_failure_is_written_to_standard_error_or_shown_in_a_box(start_app, release_folder, change,
                                                                         mentioned):
    change(release_folder)
    from_console = start_app(release_folder, BOARD_ON_COM5)
    assert from_console.wait_exit() == 1  # without waiting for a box
    written = from_console.stderr_text().strip()
    assert mentioned in written, written

    from_explorer = start_app(release_folder, BOARD_ON_COM5, as_from_explorer=True)
    box_text, has_icon = from_explorer.message_box(ERROR_BOX)
    assert box_text.replace("\r\n", "\n") == written.replace("\r\n", "\n")
    assert has_icon
    from_explorer.press(from_explorer.window_id(ERROR_BOX), "Return")
    assert from_explorer.wait_exit() == 1


# (ports in the order SetupAPI lists them, what the status line says)
DETECTION = {
    "rp2350": ((wine.usb_board_port("COM5", *RP2350),), "RP2350 detected on COM5"),
    # Listed first wins, whatever its COM number: an FTDI adapter, then two boards.
    "first of two boards": ((wine.SerialPort("COM3", r"FTDIBUS\VID_0403+PID_6001+A1B2C3D4A\0000",
                                             (r"FTDIBUS\COMPORT&VID_0403&PID_6001",)),
                             wine.usb_board_port("COM9", *RP2040),
                             wine.usb_board_port("COM4", *RP2350)), "RP2040 detected on COM9"),
    # A driver that enumerates the port itself: only its hardware ids carry the USB ids.
    "ids in the hardware id only": ((wine.SerialPort("COM6", r"ROOT\PORTS\0000", (r"USB\VID_2E8A&PID_0005&MI_00",)),),
                                    "RP2350 detected on COM6"),
}


@pytest.mark.parametrize("ports, status", DETECTION.values(), ids=DETECTION.keys())
def test_the_first_supported_port_is_named(start_app, app_folder, ports, status):
    app = start_app(app_folder, ports)
    app.wait_for_window(TITLE)
    app.wait_until_built()
    assert app.status() == status
    assert app.send(".upload", "instate", "disabled") == "0"
    assert_ends_cleanly(app)


def board_with_stored_name(type_number, text):
    plain = wine.usb_board_port("COM5", *RP2040)
    return wine.SerialPort(plain.com, plain.instance, plain.hardware_ids, stored_name=(type_number, text))


# What a driver stored as PortName: (registry type, the exact text, NULs included).
STORED_NAMES = {
    # The whole buffer: a NUL that reached a command line would cut it there, and every copy would
    # become a bare `mpremote connect COM5` that succeeds.
    "whole buffer after the name": (1, "COM5\0JUNK\0"),
    "REG_EXPAND_SZ": (2, "COM5\0"),
}


@pytest.mark.parametrize("type_number, text", STORED_NAMES.values(), ids=STORED_NAMES.keys())
def test_a_port_name_is_read_as_pyserial_reads_it(start_app, app_folder, stand_in, type_number, text):
    app = start_app(app_folder, (board_with_stored_name(type_number, text),), stand_in.env())
    window = app.wait_for_window(TITLE)
    app.wait_until_built()
    assert app.status() == "RP2040 detected on COM5"

    press_upload(app, window)
    box_text, _ = app.run_end_box("Success")
    assert box_text == "All files uploaded successfully!"
    calls = stand_in.calls()
    files = sorted(path.name for path in (app_folder / "Resources" / "RP2040").iterdir() if path.is_file())
    assert sorted(calls[:-1]) == sorted(copy_vector(app_folder, name) for name in files)
    assert calls[-1] == ["mpremote", "connect", "COM5", "reset"]
    app.press(app.window_id("Success"), "Return")
    assert_ends_cleanly(app)
