"""zelbrim's command line against simulated boards, with no display: each run is the program
started with arguments under the namespace rig, which shows the boards to it as USB serial ports.

    boards = [start_board()]                       # SimBoard, tests/simboard
    result = run_command(workdir, ["upload", "--ip", "10.0.0.7"], usb_ports(boards))
    assert result.returncode == 0

The rig runs in a session of its own, so a test can send it a terminal's Ctrl+C (SIGINT to the whole
group) and afterwards check that nothing of the run is left in that session.
"""

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

from desktop import zelbrim_binary
from rig_session import RIG, RIG_SKIPPED, descendants, processes, program_env

RP2040_IDS, RP2350_IDS = "239a:80f2", "2e8a:0005"
RUN_LIMIT = 180  # far above any run here, mpremote's own time limits included
NO_DISPLAY = ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")


def usb_ports(boards, ids=RP2040_IDS):
    """Rig port specs: board i at /dev/ttyACM{i}, all with the same USB ids."""
    return [f"ttyACM{i}:{ids}:{os.path.realpath(board.link)}" for i, board in enumerate(boards)]


def command_env(extra=None):
    """The test's environment without any display, the project's mpremote first on PATH (and in command
    mode the stand-in that keeps mpremote out of the helper), then extra."""
    env = {name: value for name, value in os.environ.items() if name not in NO_DISPLAY}
    env.update(program_env(extra))
    return env


def rig_argv(args, ports=(), program=None, **changes):
    """changes: plug_after, unplug_after, plug_when, unplug_when, each [(port name, seconds or file)]."""
    argv = [sys.executable, str(RIG)]
    for spec in ports:
        argv += ["--port", spec]
    for option, pairs in changes.items():
        for name, when in pairs:
            argv += ["--" + option.replace("_", "-"), f"{name}:{when}"]
    return argv + ["--", *(program or [str(zelbrim_binary())]), *args]


class CommandRun:
    """The program started under the rig in a session of its own, its output kept in files."""

    def __init__(self, workdir, args, ports=(), env=None, program=None, **changes):
        self.out_path = Path(workdir) / f"stdout-{time.monotonic_ns()}"
        self.err_path = self.out_path.with_name(self.out_path.name.replace("stdout", "stderr"))
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(rig_argv(args, ports, program, **changes), cwd=workdir,
                                            env=command_env(env), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            start_new_session=True)

    def interrupt(self):
        """Ctrl+C as a terminal sends it: SIGINT to the whole foreground group (the rig passes it by)."""
        os.killpg(self.process.pid, signal.SIGINT)

    def signal_program(self, number):
        """A signal to the program alone, as systemd or a closing terminal sends one."""
        binary = str(zelbrim_binary())
        pids = [pid for pid, argv in descendants(self.process.pid) if argv and argv[0] == binary]
        assert len(pids) == 1, f"the program's process among {descendants(self.process.pid)}"
        os.kill(pids[0], number)

    def wait(self, timeout=RUN_LIMIT):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
            raise
        assert status != RIG_SKIPPED, self.stderr()
        return subprocess.CompletedProcess(self.process.args, status, self.stdout(), self.stderr())

    def stdout(self):
        return self.out_path.read_text(errors="replace")

    def stderr(self):
        return self.err_path.read_text(errors="replace")

    def left_behind(self):
        """(pid, argv) of every process still in the run's session: none may outlive it."""
        # Fields after the name: state, parent, group, session.
        return [(pid, argv) for pid, fields, argv in processes() if int(fields[3]) == self.process.pid and fields[0] != "Z"]


def run_command(workdir, args, ports=(), env=None, **options):
    """Runs the program to its end; asserts that nothing of it is left running."""
    run = CommandRun(workdir, args, ports, env, **options)
    result = run.wait()
    assert run.left_behind() == []
    return result
