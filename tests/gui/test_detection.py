"""Board detection in the production binary with the real libserialport.

The namespace rig shows fake USB serial ports (ids in a fake /sys/class/tty,
device nodes bound to pseudo-terminals); the program enumerates them itself."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

RIG = Path(__file__).resolve().parents[1] / "rig" / "fakeboards.py"


@pytest.fixture
def pty_slaves():
    """Pseudo-terminals standing in for the boards' serial devices."""
    opened = []

    def make():
        master, slave = os.openpty()
        opened.extend([master, slave])
        return os.ttyname(slave)

    yield make
    for fd in opened:
        os.close(fd)


def rig_available():
    probe = subprocess.run([sys.executable, str(RIG), "--", "true"], capture_output=True)
    return probe.returncode == 0, probe.stderr.decode(errors="replace")


# (ports in enumeration order as NAME:VID:PID, expected status, button enabled)
CASES = {
    "rp2040": (["ttyACM0:239a:80f2"], "RP2040 detected on /dev/ttyACM0", True),
    "rp2350": (["ttyACM0:2e8a:0005"], "RP2350 detected on /dev/ttyACM0", True),
    "two boards, rp2350 enumerated first": (["ttyACM1:2e8a:0005", "ttyACM0:239a:80f2"],
                                            "RP2350 detected on /dev/ttyACM1", True),
    "two boards, rp2040 enumerated first": (["ttyACM0:239a:80f2", "ttyACM1:2e8a:0005"],
                                            "RP2040 detected on /dev/ttyACM0", True),
    "unsupported and non-USB ports only": (["ttyS0:none", "ttyACM0:239a:80f4", "ttyACM1:1234:0005"],
                                           "No supported board found.", False),
    "non-USB port before a board": (["ttyS0:none", "ttyUSB0:2e8a:0005"], "RP2350 detected on /dev/ttyUSB0", True),
}


@pytest.mark.parametrize("ports, status, enabled", CASES.values(), ids=CASES.keys())
def test_status_and_button_follow_the_first_supported_port(start_app, workdir, pty_slaves, ports, status, enabled):
    works, why = rig_available()
    if not works:
        pytest.skip(f"the namespace rig cannot run here: {why.strip()}")
    rig_args = []
    for port in ports:
        rig_args += ["--port", f"{port}:{pty_slaves()}"]
    app = start_app(workdir, wrapper=[sys.executable, str(RIG), *rig_args, "--"])
    app.wait_for_window()

    assert app.send(".status", "cget", "-text") == status
    assert app.send(".upload", "instate", "disabled") == ("0" if enabled else "1")
    app.close()
    assert app.wait_exit() == 0
