"""The command line on Windows: `zelbrim ...` typed into cmd.exe in the unpacked folder. cmd.exe finds
zelbrim.com (.COM comes before .EXE), waits for it, shows its output and takes its exit status. The
board is a USB serial port in the prefix's registry; the stand-in mpremote.exe records the copies, and
the real mpremote 1.26.1 copies to a simulated board behind COM5 in both tool modes."""

import json

import pytest

import wine
from test_real_mpremote import MODES, assert_the_mode_ran, python_starts, real_mpremote, start_board  # noqa: F401
from test_release_upload import BOARD_ON_COM5, INSTALL_HINT, RP2040, RP2350, copy_vector, stand_in  # noqa: F401

TWO_BOARDS = (wine.usb_board_port("COM5", *RP2040), wine.usb_board_port("COM7", *RP2350, "7&3C4D5E6F&0&0000"))


def typed_in_cmd(wine_prefix, folder, *words, env=None):
    """(exit status, standard output, standard error) of `cmd /c zelbrim WORDS` in folder."""
    result = wine_prefix.run(["cmd", "/c", "zelbrim", *words], cwd=folder, env=env, timeout=wine.TIMEOUT * 2)
    def text(output):
        return output.decode("utf-8", errors="replace").replace("\r\n", "\n")
    return result.returncode, text(result.stdout), text(result.stderr)


def test_list_from_cmd(wine_prefix, release_folder):
    wine_prefix.use_ports(TWO_BOARDS)
    lines = ["COM5\tRP2040\t239A:80F2", "COM7\tRP2350\t2E8A:0005"]
    assert typed_in_cmd(wine_prefix, release_folder, "list") == (0, "".join(line + "\n" for line in lines), "")
    status, output, errors = typed_in_cmd(wine_prefix, release_folder, "list", "--json")
    assert (status, errors) == (0, "")
    assert json.loads(output) == [{"port": "COM5", "board": "RP2040", "vid": "239A", "pid": "80F2"},
                                  {"port": "COM7", "board": "RP2350", "vid": "2E8A", "pid": "0005"}]


def test_upload_from_cmd_waits_prints_each_step_and_sets_the_exit_status(wine_prefix, release_folder, stand_in):
    wine_prefix.use_ports(BOARD_ON_COM5)
    status, output, errors = typed_in_cmd(wine_prefix, release_folder, "upload", "--ip", "10.0.0.7",
                                          "--gateway=10.0.0.1", env=stand_in.env())
    assert (status, errors) == (0, "RP2040 detected on COM5\n")
    calls = stand_in.calls()
    names = [call[-1][1:] for call in calls[:-1]]
    assert calls == [copy_vector(release_folder, name) for name in names] + [["mpremote", "connect", "COM5", "reset"]]
    assert output == "".join(f"Uploading {name}...\n" for name in names) + "Resetting board...\nDONE\n"
    config = (release_folder / "Resources" / "RP2040" / "config.json").read_bytes()
    assert config == b'{\r\n    "ip": "10.0.0.7",\r\n    "subnet": "255.255.255.0",\r\n    "gateway": "10.0.0.1"\r\n}'
    assert stand_in.board_file("config.json") == config


def test_failures_from_cmd_end_with_their_exit_status(wine_prefix, release_folder, stand_in):
    wine_prefix.use_ports(BOARD_ON_COM5)
    stand_in.script("exit 0", "exit 3")
    status, output, errors = typed_in_cmd(wine_prefix, release_folder, "upload", env=stand_in.env())
    failed = stand_in.calls()[1][-1][1:]
    assert (status, errors) == (1, f"RP2040 detected on COM5\nFailed to upload {failed} (mpremote exited with code 3).\n")
    assert "Resetting board..." not in output and len(stand_in.calls()) == 2

    status, output, errors = typed_in_cmd(wine_prefix, release_folder, "upload", env=stand_in.env(on_path=False))
    assert status == 4
    assert errors.startswith("RP2040 detected on COM5\nzelbrim: cannot run mpremote: ")
    assert errors.endswith("\n" + INSTALL_HINT + "\n")

    config = release_folder / "Resources" / "RP2040" / "config.json"
    before = config.read_bytes()
    assert typed_in_cmd(wine_prefix, release_folder, "upload", "--ip", "10.0.0.300") == (
        2, "", "zelbrim: --ip: '10.0.0.300' is not an IPv4 address\n")
    assert config.read_bytes() == before


@pytest.mark.parametrize("mode", MODES)
def test_upload_from_cmd_with_the_real_mpremote(wine_prefix, release_folder, real_mpremote, start_board,
                                                python_starts, mode):
    board = start_board()
    wine_prefix.use_ports(BOARD_ON_COM5, links=("COM5",))
    wine_prefix.link_port("COM5", board.link)
    env = {"WINEPATH": real_mpremote[mode], "ZELBRIM_TEST_PYTHON_STARTS": wine.windows_path(python_starts)}
    status, output, errors = typed_in_cmd(wine_prefix, release_folder, "upload", "--ip", "10.0.0.21", env=env)

    assert (status, errors) == (0, "RP2040 detected on COM5\n")
    folder = release_folder / "Resources" / "RP2040"
    names = [line[len("Uploading "):-3] for line in output.splitlines() if line.startswith("Uploading ")]
    assert sorted(names) == sorted(path.name for path in folder.iterdir())
    ours = [line for line in output.splitlines() if line.startswith(("Uploading ", "Resetting ", "DONE"))]
    assert ours == [f"Uploading {name}..." for name in names] + ["Resetting board...", "DONE"]
    for name in names:
        assert (board.fs / name).read_bytes() == (folder / name).read_bytes(), name
    assert b'"ip": "10.0.0.21"' in (board.fs / "config.json").read_bytes()
    assert len(board.wait_for_events("reset", 1)) == 1
    assert_the_mode_ran(mode, python_starts, len(names) + 1)
