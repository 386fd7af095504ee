"""The helper as the program runs it: the Python behind the `mpremote` on PATH, the
bootstrap on its command line, its program and then requests on the socket at fd 3."""

import os
import socket
import subprocess
from pathlib import Path

from rig_session import PROJECT_MPREMOTE_DIR, REPO

HELPER = REPO / "board" / "mpremote" / "mpremote_helper.py"
BOOTSTRAP = "f=open(3,'rb',closefd=False);exec(f.read(int(f.readline())))"
TIMEOUT = 60


def interpreter_behind(command):
    line = Path(command).read_bytes().split(b"\n", 1)[0]
    assert line.startswith(b"#!/"), line
    return line[2:].decode().strip()


PYTHON = interpreter_behind(PROJECT_MPREMOTE_DIR / "mpremote")


def greeting(env, python=PYTHON):
    """The helper's first line in that Python, then it is told to end."""
    ours, theirs = socket.socketpair()
    with ours, theirs:
        process = subprocess.Popen([python, "-c", BOOTSTRAP], env=env, close_fds=False,
                                   preexec_fn=lambda: os.dup2(theirs.fileno(), 3),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        theirs.close()
        try:
            source = HELPER.read_bytes()
            ours.sendall(b"%d\n" % len(source) + source)
            ours.settimeout(TIMEOUT)
            line = ours.makefile("rb").readline()
            ours.shutdown(socket.SHUT_WR)
            _, stderr = process.communicate(timeout=TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
    assert (process.returncode, stderr) == (0, b"")
    return line.decode().rstrip("\n")
