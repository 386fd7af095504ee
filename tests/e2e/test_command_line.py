"""The command line for scripted provisioning, end to end with no display: zelbrim list and zelbrim
upload against simulated boards and the real mpremote, in the tool mode of the run
(ZELBRIM_E2E_TOOL_MODE)."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

from command_line import RP2040_IDS, RP2350_IDS, RUN_LIMIT, CommandRun, command_env, run_command, usb_ports
from desktop import RESOURCES, zelbrim_binary
from rig_session import set_upload_files, upload_folder, upload_order
from simboard_harness import SimBoard
from zelbrim_ui import mpremote_install_hint

INSTALL_HINT = mpremote_install_hint()
FILES = {"boot.py": b"import gc\n", "main.py": b"import app\n", "blob.bin": bytes(range(256)) * 40}


@pytest.fixture
def workdir(rig_available, tmp_path):
    """A working folder with a private copy of Resources/, with FILES beside config.json."""
    folder = (tmp_path / "run").resolve()
    shutil.copytree(RESOURCES, folder / "Resources")
    set_upload_files(upload_folder(folder), FILES)
    return folder


@pytest.fixture
def start_board(tmp_path):
    boards = []

    def start(*options):
        board = SimBoard(tmp_path / f"board{len(boards)}", ["--reset-mode", "stay", *options])
        boards.append(board)
        return board

    yield start
    for board in boards:
        board.stop()


def written_form(ip, subnet, gateway):
    return json.dumps({"ip": ip, "subnet": subnet, "gateway": gateway}, indent=4).encode("ascii")


def board_files(board):
    return {entry.name: entry.read_bytes() for entry in board.fs.iterdir()}


def local_files(workdir):
    folder = upload_folder(workdir)
    return {entry.name: entry.read_bytes() for entry in folder.iterdir()}


def progress_lines(workdir, names):
    """Standard output of copying names: our line, then mpremote's own, for each."""
    folder = upload_folder(workdir)
    return [line for name in names for line in (f"Uploading {name}...", f"cp {folder / name} :{name}")]


def test_help_version_and_unknown_option_need_no_display(tmp_path):
    def run(*args):
        return subprocess.run([str(zelbrim_binary()), *args], cwd=tmp_path, env=command_env(), capture_output=True,
                              text=True, timeout=60, stdin=subprocess.DEVNULL)

    for option in ("--help", "-h"):
        helped = run(option)
        assert (helped.returncode, helped.stderr) == (0, "")
        assert helped.stdout.startswith("Usage:\n")
        for word in ("list", "upload", "--json", "--port", "--ip", "--subnet", "--gateway", "--folder", "--wait"):
            assert word in helped.stdout
    version = run("--version")
    assert (version.returncode, version.stdout, version.stderr) == (0, "zelbrim 1.2.0\n", "")
    for args, line in ((["--frob"], "zelbrim: unknown option '--frob'"),
                       (["flash"], "zelbrim: unknown command 'flash'"),
                       (["upload", "--colour", "red"], "zelbrim: upload: unknown option '--colour'")):
        wrong = run(*args)
        assert (wrong.returncode, wrong.stdout) == (2, "")
        assert wrong.stderr == line + "\n" + helped.stdout


@pytest.mark.parametrize("ports, lines", [
    pytest.param(["ttyS0:none", f"ttyACM0:{RP2040_IDS}"], ["/dev/ttyACM0\tRP2040\t239A:80F2"], id="one"),
    pytest.param([f"ttyACM3:{RP2350_IDS}", "ttyACM1:239a:80f4", f"ttyACM0:{RP2040_IDS}"],
                 ["/dev/ttyACM3\tRP2350\t2E8A:0005", "/dev/ttyACM0\tRP2040\t239A:80F2"], id="two-in-order"),
    pytest.param(["ttyS0:none", "ttyUSB0:0403:6001"], [], id="none"),
])
def test_list_as_text_and_json(workdir, ports, lines):
    text = run_command(workdir, ["list"], ports)
    as_json = run_command(workdir, ["list", "--json"], ports)
    assert text.stdout.splitlines() == lines
    expected = [dict(zip(("port", "board", "vid", "pid"), line.replace(":", "\t").split("\t"))) for line in lines]
    assert json.loads(as_json.stdout) == expected
    if lines:
        assert (text.returncode, text.stderr, as_json.returncode, as_json.stderr) == (0, "", 0, "")
    else:
        assert as_json.stdout == "[]\n"
        for result in (text, as_json):
            assert (result.returncode, result.stderr) == (3, "No supported board found.\n")


def test_upload_copies_every_file_saves_the_settings_and_resets_once(workdir, start_board):
    board = start_board()
    folder = upload_folder(workdir)
    (folder / "config.json").write_text('{"gateway": "10.0.0.1", "subnet": "255.255.0.0", "dns": "9.9.9.9"}')
    order = upload_order(folder)

    # The subnet is not given: it comes from config.json as the window reads it.
    result = run_command(workdir, ["upload", "--ip", "10.0.0.7", "--gateway=10.0.0.254"], usb_ports([board]))

    assert (result.returncode, result.stderr) == (0, "RP2040 detected on /dev/ttyACM0\n")
    assert result.stdout.splitlines() == progress_lines(workdir, order) + ["Resetting board...", "DONE"]
    assert (folder / "config.json").read_bytes() == written_form("10.0.0.7", "255.255.0.0", "10.0.0.254")
    assert board_files(board) == local_files(workdir)
    assert [event["path"] for event in board.events("write")] == ["/" + name for name in order]
    assert len(board.wait_for_events("reset", 1)) == 1


def test_failed_copy_ends_with_status_1_and_no_reset(workdir, start_board):
    order = upload_order(upload_folder(workdir))
    board = start_board("--fail-write", f"{order[1]}:EIO")

    result = run_command(workdir, ["upload", "--ip", "10.0.0.8", "--subnet", "255.255.255.0", "--gateway",
                                   "10.0.0.1"], usb_ports([board]))

    assert result.returncode == 1
    assert result.stderr.endswith(f"Failed to upload {order[1]} (mpremote exited with code 1).\n")
    assert result.stdout.splitlines()[:3] == progress_lines(workdir, order[:1]) + [f"Uploading {order[1]}..."]
    assert "Resetting board..." not in result.stdout and "DONE" not in result.stdout
    assert set(board_files(board)) == {order[0]}
    assert board.events("reset") == []
    # Saved before the first copy, as the window saves it.
    assert (upload_folder(workdir) / "config.json").read_bytes() == written_form("10.0.0.8", "255.255.255.0",
                                                                                 "10.0.0.1")


@pytest.mark.parametrize("args, line", [
    (["--ip", "10.1.2.300"], "zelbrim: --ip: '10.1.2.300' is not an IPv4 address"),
    (["--ip", "10.1.2.3", "--subnet", "255.0.255.0"], "zelbrim: --subnet: '255.0.255.0' is not a contiguous subnet mask"),
    (["--gateway", "10.1.2"], "zelbrim: --gateway: '10.1.2' is not an IPv4 address"),
])
def test_bad_setting_writes_nothing_and_touches_no_board(workdir, start_board, args, line):
    board = start_board()
    before = local_files(workdir)
    result = run_command(workdir, ["upload", *args], usb_ports([board]))
    assert (result.returncode, result.stdout, result.stderr) == (2, "", line + "\n")
    assert local_files(workdir) == before
    assert board.events("soft_reset") == [] and board_files(board) == {}


def test_port_names_the_second_of_two_boards(workdir, start_board):
    first, second = start_board(), start_board()
    result = run_command(workdir, ["upload", "--port", "/dev/ttyACM1", "--ip", "10.0.0.9"], usb_ports([first, second]))
    assert (result.returncode, result.stderr) == (0, "")
    assert board_files(second) == local_files(workdir)
    assert len(second.wait_for_events("reset", 1)) == 1
    assert first.events("soft_reset") == [] and board_files(first) == {}


def test_no_board_writes_nothing(workdir, start_board):
    before = local_files(workdir)
    result = run_command(workdir, ["upload", "--ip", "10.0.0.10"], ["ttyS0:none", "ttyACM0:239a:80f4"])
    assert (result.returncode, result.stdout, result.stderr) == (3, "", "No supported board found.\n")
    assert local_files(workdir) == before


def test_wait_finds_a_board_plugged_in_later(workdir, start_board):
    board = start_board()
    result = run_command(workdir, ["upload", "--ip", "10.0.0.11", "--wait", "60"], usb_ports([board]),
                         plug_after=[("ttyACM0", 3)])
    assert result.returncode == 0, result.stderr
    assert result.stderr == ("zelbrim: waiting up to 60 s for a supported board...\n"
                             "RP2040 detected on /dev/ttyACM0\n")
    assert board_files(board) == local_files(workdir)
    assert len(board.wait_for_events("reset", 1)) == 1


def test_missing_mpremote_ends_with_status_4_and_the_install_hint(workdir, start_board, tmp_path):
    board = start_board()
    path_without_mpremote = "/usr/bin:/bin"
    assert shutil.which("mpremote", path=path_without_mpremote) is None
    # A home without ~/.local/bin/mpremote, which is looked in after PATH.
    result = run_command(workdir, ["upload"], usb_ports([board]),
                         env={"PATH": path_without_mpremote, "HOME": str(tmp_path / "home")})
    assert result.returncode == 4
    assert result.stderr == ("RP2040 detected on /dev/ttyACM0\n"
                             "zelbrim: cannot run mpremote: No such file or directory\n" + INSTALL_HINT + "\n")
    assert result.stdout == f"Uploading {upload_order(upload_folder(workdir))[0]}...\n"
    assert board.events("soft_reset") == []


STOPPING = "zelbrim: stopping after the copy under way; ask again to stop at once."


# Ctrl+C reaches the terminal's whole group; systemd's SIGTERM and a closed terminal's SIGHUP the program.
@pytest.mark.parametrize("request_end, status", [
    (lambda run: run.interrupt(), 130),
    (lambda run: run.signal_program(signal.SIGTERM), 143),
    (lambda run: run.signal_program(signal.SIGHUP), 129),
], ids=["Ctrl+C", "SIGTERM", "SIGHUP"])
def test_a_polite_request_finishes_the_copy_under_way_then_stops(request_end, status, workdir, start_board):
    order = upload_order(upload_folder(workdir))
    slow = order[1]
    board = start_board("--slow-write", f"{slow}:3000")
    run = CommandRun(workdir, ["upload", "--ip", "10.0.0.12"], usb_ports([board]))
    try:
        assert board.wait_for_events("slow", 1, timeout=120), run.stderr()
        request_end(run)
        result = run.wait()
    finally:
        if run.process.poll() is None:
            run.process.kill()
    assert result.returncode == status, result.stderr
    assert STOPPING + "\n" in result.stderr
    assert result.stderr.endswith("zelbrim: interrupted: nothing more is copied, and the board is not reset.\n")
    assert result.stdout.splitlines() == progress_lines(workdir, order[:2])
    # The copy under way is whole on the board; nothing after it, and no reset.
    assert board_files(board) == {name: (upload_folder(workdir) / name).read_bytes() for name in order[:2]}
    assert board.events("reset") == []
    assert run.left_behind() == []


def test_a_second_request_ends_the_command_at_once(workdir, start_board):
    order = upload_order(upload_folder(workdir))
    # A copy far longer than the test: only the second request can end the command during it.
    board = start_board("--slow-write", f"{order[0]}:600000")
    run = CommandRun(workdir, ["upload", "--ip", "10.0.0.12"], usb_ports([board]))
    try:
        assert board.wait_for_events("slow", 1, timeout=120), run.stderr()
        run.signal_program(signal.SIGTERM)
        # Two signals sent before the first is taken would arrive as one.
        deadline = time.monotonic() + 60
        while STOPPING not in run.stderr() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert STOPPING in run.stderr()
        run.signal_program(signal.SIGTERM)
        result = run.wait()
    finally:
        if run.process.poll() is None:
            run.process.kill()
    # Ended by the signal itself: no word of a finished copy, and nothing of the run left behind.
    assert result.returncode == 128 + signal.SIGTERM, result.stderr
    assert "interrupted" not in result.stderr
    assert board.events("reset") == []
    # mpremote ends by the parent-death signal, a moment after the program.
    deadline = time.monotonic() + 30
    while run.left_behind() and time.monotonic() < deadline:
        time.sleep(0.1)
    assert run.left_behind() == []


# nohup: SIGHUP ignored from the start, as the command was asked to.
NOHUP = [sys.executable, "-c",
         "import os, signal, sys; signal.signal(signal.SIGHUP, signal.SIG_IGN); os.execv(sys.argv[1], sys.argv[1:])"]


def test_sighup_ignored_at_start_stays_ignored(workdir, start_board):
    order = upload_order(upload_folder(workdir))
    board = start_board("--slow-write", f"{order[0]}:3000")
    run = CommandRun(workdir, ["upload", "--ip", "10.0.0.12"], usb_ports([board]),
                     program=[*NOHUP, str(zelbrim_binary())])
    try:
        assert board.wait_for_events("slow", 1, timeout=120), run.stderr()
        run.signal_program(signal.SIGHUP)
        result = run.wait()
    finally:
        if run.process.poll() is None:
            run.process.kill()
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-1] == "DONE"
    assert board_files(board) == {name: (upload_folder(workdir) / name).read_bytes() for name in order}


# The provisioning example of the README, as a user runs it: one board after another.
PROVISIONING_LOOP = """
for ip in 192.168.1.51 192.168.1.52; do
    echo "Plug in the board for $ip."
    zelbrim upload --ip "$ip" --wait 600 || exit
    echo "$ip is done: unplug the board."
    while zelbrim list >/dev/null 2>&1; do sleep 1; done
done
"""


def test_provisioning_loop_gives_each_board_its_own_address(workdir, start_board, tmp_path):
    first, second = start_board(), start_board()
    act = {name: tmp_path / name for name in ("unplug-first", "plug-second", "unplug-second")}
    # The user's hands: each step when the loop asks for it.
    steps = [("192.168.1.51 is done: unplug the board.", "unplug-first"),
             ("Plug in the board for 192.168.1.52.", "plug-second"),
             ("192.168.1.52 is done: unplug the board.", "unplug-second")]
    run = CommandRun(workdir, [], usb_ports([first, second]), program=["sh", "-c", PROVISIONING_LOOP],
                     env={"PATH": f"{zelbrim_binary().parent}{os.pathsep}{command_env()['PATH']}"},
                     unplug_when=[("ttyACM0", act["unplug-first"]), ("ttyACM1", act["unplug-second"])],
                     plug_when=[("ttyACM1", act["plug-second"])])
    try:
        for line, step in steps:
            deadline = time.monotonic() + RUN_LIMIT
            while line not in run.stdout().splitlines():
                assert run.process.poll() is None and time.monotonic() < deadline, run.stdout() + run.stderr()
                time.sleep(0.05)
            act[step].touch()
        result = run.wait()
    finally:
        if run.process.poll() is None:
            run.process.kill()
    assert result.returncode == 0, result.stdout + result.stderr
    assert run.left_behind() == []
    for board, ip in ((first, "192.168.1.51"), (second, "192.168.1.52")):
        assert board_files(board)["config.json"] == written_form(ip, "255.255.255.0", "192.168.1.1")
        assert set(board_files(board)) == set(local_files(workdir))
        assert len(board.wait_for_events("reset", 1)) == 1
    # Whether the second board came before the program's first look is the user's timing.
    waiting = "zelbrim: waiting up to 600 s for a supported board..."
    assert [line for line in result.stderr.splitlines() if line != waiting] == [
        "RP2040 detected on /dev/ttyACM0", "RP2040 detected on /dev/ttyACM1"]


def test_folder_option_names_the_upload_folder(workdir, start_board, tmp_path):
    """--folder relative to the working folder, which holds no Resources: with all three settings given,
    a missing config.json is simply written; with one missing, the window's message and nothing written."""
    board = start_board()
    elsewhere = tmp_path / "elsewhere"
    (elsewhere / "board files").mkdir(parents=True)
    (elsewhere / "board files" / "main.py").write_bytes(b"print('hi')\n")
    folder = elsewhere / "board files"

    refused = run_command(elsewhere, ["upload", "--folder", "board files", "--ip", "10.0.0.13"], usb_ports([board]))
    assert (refused.returncode, refused.stdout, refused.stderr) == (2, "", f"No config.json found in {folder}\n")
    missing = run_command(elsewhere, ["upload", "--folder", "nowhere", "--ip", "10.0.0.13"], usb_ports([board]))
    assert (missing.returncode, missing.stderr) == (2, f"Folder '{elsewhere / 'nowhere'}' not found.\n")
    assert sorted(path.name for path in folder.iterdir()) == ["main.py"] and board.events("soft_reset") == []

    done = run_command(elsewhere, ["upload", "--folder", "board files", "--ip", "10.0.0.13", "--subnet",
                                   "255.255.255.128", "--gateway", "10.0.0.1"], usb_ports([board]))
    assert done.returncode == 0, done.stderr
    written = written_form("10.0.0.13", "255.255.255.128", "10.0.0.1")
    assert (folder / "config.json").read_bytes() == written
    assert board_files(board) == {"main.py": b"print('hi')\n", "config.json": written}
