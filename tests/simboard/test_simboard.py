"""The simulated board against the real mpremote 1.26.1: what our upload runs rely on."""

import errno
import hashlib
import json
import os
import time

import pytest
import serial

TRANSFER_MODES = {"raw-paste": (), "raw": ("--no-raw-paste",)}

CONFIG_TEXT = json.dumps(
    {"networks": [{"ssid": f"net-{i}", "password": "x" * 20, "dhcp": i % 2 == 0}
                  for i in range(25)]},
    indent=2,
).encode()
assert len(CONFIG_TEXT) > 1024

FILES = [
    pytest.param("boot.py", b"print('hello from boot')\n", id="small"),
    pytest.param("config.json", CONFIG_TEXT, id="over-1kb"),
    pytest.param("blob.bin", bytes(range(256)) * 3, id="all-byte-values"),
    pytest.param("mein Skript – größe.py", "x = 'ä'\n".encode(), id="spaces-non-ascii"),
]


def copy(board, name, content):
    local = board.write_local("local-" + hashlib.md5(name.encode()).hexdigest(), content)
    return local, board.mpremote("fs", "cp", local, ":" + name)


@pytest.mark.parametrize("mode", TRANSFER_MODES)
@pytest.mark.parametrize("name, content", FILES)
def test_copied_file_lands_on_board_intact(start_board, mode, name, content):
    board = start_board(*TRANSFER_MODES[mode])

    local, result = copy(board, name, content)

    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == f"cp {local} :{name}\n"
    assert board.board_file(name).read_bytes() == content
    (write,) = board.events("write")
    assert (write["path"], write["size"], write["sha256"]) == (
        "/" + name, len(content), hashlib.sha256(content).hexdigest())
    assert {event["mode"] for event in board.events("exec")} == {mode}


def test_unchanged_file_is_reported_up_to_date_without_writing(start_board):
    board = start_board()
    copy(board, "main.py", b"import app\n")

    _, second = copy(board, "main.py", b"import app\n")

    assert (second.returncode, second.stderr) == (0, "")
    assert second.stdout.endswith("Up to date: main.py\n")
    assert len(board.events("write")) == 1
    assert len(board.events("soft_reset")) == 2  # one per mpremote connect


def test_changed_file_is_rewritten(start_board):
    board = start_board()
    copy(board, "main.py", b"import app\n")

    _, second = copy(board, "main.py", b"import app2\n")

    assert second.returncode == 0
    assert board.board_file("main.py").read_bytes() == b"import app2\n"
    assert [event["size"] for event in board.events("write")] == [11, 12]


def test_quote_in_name_is_a_board_syntax_error(start_board):
    board = start_board()

    _, result = copy(board, "it's.py", b"x = 1\n")

    assert result.returncode == 1
    assert result.stderr.startswith("mpremote: Error with transport:\n")
    assert 'File "<stdin>", line 1\nSyntaxError: invalid syntax' in result.stderr
    assert list(board.fs.iterdir()) == []


@pytest.mark.parametrize("code", ["ENOSPC", "EIO", "EACCES"])
def test_failed_write_reports_host_strerror(start_board, code):
    board = start_board("--fail-write", f"config.json:{code}")

    _, result = copy(board, "config.json", b"{}")

    assert result.returncode == 1
    assert result.stderr == f"mpremote: cp: config.json: {os.strerror(getattr(errno, code))}.\n"
    assert not board.board_file("config.json").exists()
    assert board.events("fault")[0]["errno"] == code


def test_other_files_still_copy_next_to_a_failing_one(start_board):
    board = start_board("--fail-write", "full.py:ENOSPC")

    _, result = copy(board, "fine.py", b"ok\n")

    assert result.returncode == 0
    assert board.board_file("fine.py").read_bytes() == b"ok\n"


def test_write_failing_once_succeeds_on_the_next_attempt(start_board):
    board = start_board("--fail-write-once", "config.json:EIO")

    _, first = copy(board, "config.json", b"{}")
    _, second = copy(board, "config.json", b"{}")

    assert (first.returncode, first.stderr) == (1, f"mpremote: cp: config.json: {os.strerror(errno.EIO)}.\n")
    assert (second.returncode, second.stderr) == (0, "")
    assert board.board_file("config.json").read_bytes() == b"{}"
    assert [(event["kind"], event["errno"]) for event in board.events("fault")] == [("fail-write-once", "EIO")]


def test_slow_write_delays_only_its_file(start_board):
    board = start_board("--slow-write", "slow.py:700")

    _, fast = copy(board, "fast.py", b"a\n")
    _, slow = copy(board, "slow.py", b"b\n")

    assert (fast.returncode, slow.returncode) == (0, 0)
    assert board.board_file("slow.py").read_bytes() == b"b\n"
    (started,) = board.events("slow")
    written = {event["path"]: event for event in board.events("write")}
    assert (started["path"], started["ms"]) == ("/slow.py", 700)
    assert written["/slow.py"]["t"] - started["t"] >= 0.7


def test_port_taken_after_a_file_makes_later_connects_fail(start_board):
    board = start_board("--port-taken-after", "last.py")

    _, before = copy(board, "first.py", b"1")
    _, marked = copy(board, "last.py", b"2")
    reset = board.mpremote("reset")

    assert (before.returncode, marked.returncode) == (0, 0)
    assert board.board_file("last.py").read_bytes() == b"2"
    assert reset.returncode == 1
    assert reset.stderr == f"mpremote: failed to access {board.link} (it may be in use by another program)\n"
    assert len(board.events("taken")) == 1
    assert board.events("reset") == []


def test_board_unplugged_mid_transfer(start_board):
    board = start_board("--vanish-after-bytes", "big.bin:600")

    _, result = copy(board, "big.bin", os.urandom(3000))

    assert result.returncode == 1
    # Depending on where mpremote is when the port drops: EIO from the port, or
    # pyserial's errno-less SerialException tripping mpremote's error formatting.
    assert "Input/output error" in result.stderr or "NoneType" in result.stderr
    assert board.board_file("big.bin").stat().st_size == 600
    assert board.events("vanish")[0]["bytes"] == 600
    board.process.wait(5)
    assert not board.link.exists()


@pytest.mark.parametrize("reset_mode", ["stay", "replug"])
def test_second_upload_after_reset(start_board, reset_mode):
    board = start_board("--reset-mode", reset_mode)
    first = {"main.py": b"import app\n", "config.json": b'{"ssid": "a"}'}
    second = {"main.py": b"import app\n", "config.json": b'{"ssid": "b"}'}

    for files, resets in ((first, 1), (second, 2)):
        for name, content in files.items():
            assert copy(board, name, content)[1].returncode == 0
        reset = board.mpremote("reset")
        assert (reset.returncode, reset.stderr) == (0, "")
        assert len(board.wait_for_events("boot", resets)) == resets

    assert len(board.events("reset")) == 2
    assert [event["path"] for event in board.events("write")] == [
        "/main.py", "/config.json", "/config.json"]
    assert board.board_file("config.json").read_bytes() == b'{"ssid": "b"}'


def test_file_commands_round_trip(start_board):
    board = start_board()
    local = board.write_local("app.py", b"print('app')\n")

    assert board.mpremote("fs", "mkdir", ":lib").returncode == 0
    assert board.mpremote("fs", "cp", local, ":lib/").returncode == 0
    assert board.mpremote("fs", "ls", ":lib").stdout.splitlines()[1].split() == ["13", "app.py"]
    assert board.mpremote("fs", "cat", ":lib/app.py").stdout == "print('app')\n"
    assert board.mpremote("fs", "sha256sum", ":lib/app.py").stdout.splitlines()[1] == \
        hashlib.sha256(b"print('app')\n").hexdigest()
    assert board.mpremote("fs", "rm", ":lib/app.py").returncode == 0
    missing = board.mpremote("fs", "cat", ":lib/app.py")
    assert (missing.returncode, missing.stderr) == (
        1, "mpremote: cat: lib/app.py: No such file or directory.\n")


def test_board_paths_stay_inside_the_fs_folder(start_board, tmp_path):
    board = start_board()
    outside = tmp_path / "outside"
    outside.mkdir()
    (board.fs / "escape").symlink_to(outside)

    _, through_dots = copy(board, "../../dots.py", b"x")
    _, through_link = copy(board, "escape/link.py", b"x")

    assert through_dots.returncode == 0
    assert board.board_file("dots.py").exists()  # ".." stops at the board's root
    assert through_link.returncode == 1
    assert "Permission denied" in through_link.stderr
    assert list(outside.iterdir()) == []


def read_until(port, expected_end, timeout=5):
    reply, deadline = b"", time.monotonic() + timeout
    while not reply.endswith(expected_end) and time.monotonic() < deadline:
        reply += port.read(256)
    return reply


def test_friendly_repl_on_the_wire(start_board):
    board = start_board()
    exchanges = [
        (b"\r\x03", b">>> "),
        (b"1+2\r", b"1+2\r\n3\r\n>>> "),
        (b"x = 5\r", b"x = 5\r\n>>> "),
        (b"x * 2\r", b"x * 2\r\n10\r\n>>> "),
        (b"1/0\r", b"ZeroDivisionError: division by zero\r\n>>> "),
        (b"\x01", b"\r\nraw REPL; CTRL-B to exit\r\n>"),
        (b"\x02", b"Raspberry Pi Pico with RP2040\r\nType \"help()\" for more information.\r\n>>> "),
    ]
    with serial.Serial(str(board.link), 115200, timeout=0.05) as port:
        for sent, expected_end in exchanges:
            port.write(sent)
            reply = read_until(port, expected_end)
            assert reply.endswith(expected_end), (sent, reply)


def test_raw_paste_grants_one_window_at_a_time(start_board):
    board = start_board("--window", "16")
    code = b"print('w' * 3)  # padding to span two windows"
    assert len(code) == 45
    with serial.Serial(str(board.link), 115200, timeout=0.05) as port:
        port.write(b"\r\x01")
        assert read_until(port, b"raw REPL; CTRL-B to exit\r\n>").endswith(b">")

        port.write(b"\x05A\x01")
        assert read_until(port, b"R\x01\x10\x00") == b"R\x01\x10\x00"
        port.write(code[:15])
        assert read_until(port, b"\x01", timeout=0.3) == b""  # window not used up yet
        port.write(code[15:16])
        assert read_until(port, b"\x01") == b"\x01"
        port.write(code[16:] + b"\x04")  # 29 more bytes: one more grant, then the ack
        assert read_until(port, b"\x04>") == b"\x01" + b"\x04" + b"www\r\n\x04\x04>"


def test_wire_log_holds_every_byte_the_host_sent_in_order(start_board):
    board = start_board("--reboot-ms", "300")
    sent = []

    def send(port, data):
        port.write(data)
        sent.append(data)

    with serial.Serial(str(board.link), 115200, timeout=0.05) as port:
        send(port, b"\r\x01")
        assert read_until(port, b"raw REPL; CTRL-B to exit\r\n>").endswith(b">")
        send(port, b"import machine\nmachine.reset()\x04")
        board.wait_for_events("reset", 1)
        send(port, b"sent while the board reboots: " + bytes(range(256)))
        board.wait_for_events("boot", 1)
        # The last bytes go out just before the board is stopped, before it can read them.
        send(port, b"\x03" + b"never read" * 400)
    board.stop()

    assert board.wire_log.read_bytes() == b"".join(sent)


@pytest.mark.slow
@pytest.mark.parametrize("options, message", [
    pytest.param(("--hang-on", "stuck.py"), "timeout waiting for first EOF reception",
                 id="mid-transfer"),
    pytest.param(("--hang-at-connect",), "could not enter raw repl", id="at-connect"),
])
def test_silent_board_times_out(start_board, options, message):
    board = start_board(*options)

    _, result = copy(board, "stuck.py", b"x = 1\n")

    assert result.returncode == 1
    assert message in result.stderr
