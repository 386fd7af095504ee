"""Faults done to a running rig session from outside: the program's tool killed,
its port taken by another program, its board swapped for a new one.

A session's process (RigSession.app.process) is the rig; the program is the
rig's only child and runs in the rig's private mount namespace.
"""

import fcntl
import os
import subprocess
from contextlib import contextmanager
from pathlib import Path

from rig_session import PORT, descendants, process_table
from simboard_harness import SimBoard


def program_pid(session):
    """The program's pid inside the rig."""
    children = process_table().get(session.app.process.pid, [])
    assert len(children) == 1, f"expected the program as the rig's only child, found {children}"
    return children[0][0]


def program_view(session, path):
    """path as the program sees it, inside the rig's mount namespace."""
    return Path(f"/proc/{program_pid(session)}/root") / Path(path).relative_to("/")


def helper_pids(session):
    """The program's mpremote helper interpreters ("python -c SCRIPT")."""
    return [pid for pid, argv in descendants(program_pid(session)) if "-c" in argv[1:2]]


def copy_command_pids(session):
    """mpremote processes started by the program for a copy ("mpremote connect PORT fs cp ...")."""
    return [pid for pid, argv in descendants(program_pid(session))
            if any(word.endswith("mpremote") for word in argv[:2]) and "cp" in argv]


def kill_one(pids, signal_number):
    assert len(pids) == 1, f"expected exactly one process to kill, found {pids}"
    os.kill(pids[0], signal_number)
    return pids[0]


@contextmanager
def port_held_by_another_program(session):
    """Hold the exclusive lock mpremote takes on the board's port, as a modem
    manager or a serial terminal does, until the block ends."""
    fd = os.open(os.path.realpath(session.board.link), os.O_RDWR | os.O_NOCTTY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        yield
    finally:
        os.close(fd)


def _in_program_namespace(session, *argv):
    subprocess.run(["nsenter", "--target", str(program_pid(session)), "--mount", "--", *argv], check=True,
                   capture_output=True, timeout=30)


def replug_board(session, board_dir, sim_options=()):
    """Unplug the session's board and plug in a new one, which the program finds at the same port.

    The rig showed the old board's pty at /dev/ttyACM0 with a bind mount; the
    new board's pty is bound there instead, as a board plugged in again gets
    its old name back."""
    session.board.stop()
    new_board = SimBoard(Path(board_dir), ["--reset-mode", "stay", *sim_options])
    try:
        _in_program_namespace(session, "umount", "--lazy", PORT)
        _in_program_namespace(session, "mount", "--bind", os.path.realpath(new_board.link), PORT)
    except BaseException:
        new_board.stop()
        raise
    session.board = new_board
    return new_board
