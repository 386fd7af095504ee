"""The window answers while the search for mpremote's interpreter waits on pyenv.

That search runs once the window is on screen, and a pyenv shim makes it ask
`pyenv which mpremote`. Whatever pyenv does meanwhile (a hook that takes its
time, or no end at all), the search waits on the upload worker: the window
answers a query while that pyenv is still running, and an upload afterwards
works.

The stand-in pyenv below is in the exact form pyenv writes its shims; it names
its own process, so the test can tell that it is still running when the
window's answer arrives, without looking at a clock.
"""

import os
import shlex
import signal
import time
from pathlib import Path

import pytest

from rig_session import DETECTED_STATUS, PROJECT_MPREMOTE_DIR, descendants, set_upload_files, upload_folder

SHIM = """#!/usr/bin/env bash
set -e
[ -n "$PYENV_DEBUG" ] && set -x

program="${{0##*/}}"

export PYENV_ROOT="{root}"
exec "{pyenv}" exec "$program" "$@"
"""

# `pyenv which mpremote` answers only once the test lets it (a slow hook), or never;
# `pyenv exec mpremote ...`, the shim run as the command, runs the real one.
PYENV_ANSWERING_WHEN_RELEASED = """#!/bin/sh
if [ "$1" = which ]; then
    while [ ! -e {release} ]; do sleep 0.05; done
    echo {mpremote}
    exit 0
fi
shift 2
exec {mpremote} "$@"
"""
PYENV_NEVER_ENDING = """#!/bin/sh
if [ "$1" = which ]; then
    while :; do sleep 0.05; done
fi
shift 2
exec {mpremote} "$@"
"""


def pyenv_shim(tmp_path, pyenv_text):
    root = tmp_path / "pyenv-root"
    (root / "shims").mkdir(parents=True)
    (root / "libexec").mkdir()
    pyenv = root / "libexec" / "pyenv"
    pyenv.write_text(pyenv_text.format(release=shlex.quote(str(tmp_path / "release")),
                                       mpremote=shlex.quote(str(PROJECT_MPREMOTE_DIR / "mpremote"))))
    pyenv.chmod(0o755)
    shim = root / "shims" / "mpremote"
    shim.write_text(SHIM.format(root=root, pyenv=pyenv))
    shim.chmod(0o755)
    return root / "shims"


def running_pyenv(app):
    """The pid of the `pyenv which` the program started, once it runs."""
    def found():
        pids = [pid for pid, argv in descendants(app.process.pid) if argv[-2:] == ["which", "mpremote"]]
        return pids[0] if pids else None
    return app.wait_for(found, 60, "pyenv which to start")


def still_running(pid):
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return False
    return state != "Z"


@pytest.mark.parametrize("pyenv_text", [PYENV_ANSWERING_WHEN_RELEASED, PYENV_NEVER_ENDING],
                         ids=["slow hook", "never ends"])
def test_window_answers_while_pyenv_which_runs(pyenv_text, start_session, workdir, tmp_path):
    set_upload_files(upload_folder(workdir), {"a.py": b"a = 1\n"})
    shims = pyenv_shim(tmp_path, pyenv_text)
    session = start_session(env={"PATH": os.pathsep.join([str(shims), "/usr/bin", "/bin"])})
    app = session.app
    pyenv = running_pyenv(app)

    assert app.send(".status", "cget", "-text") == DETECTED_STATUS
    assert app.send("winfo", "viewable", ".") == "1"
    assert still_running(pyenv), "pyenv ended before the window answered: nothing was shown"

    (tmp_path / "release").touch()
    # Released, the search ends with the helper; never ending, at its 5 s limit with the command.
    session.click_upload()
    assert app.dismiss_box("Return", timeout=90) == ("Success", "All files uploaded successfully!", "info")
    assert not still_running(pyenv)
    assert "zelbrim:" not in app.stderr_text()


def test_sigterm_while_pyenv_which_runs_leaves_no_process(start_session, workdir, tmp_path):
    shims = pyenv_shim(tmp_path, PYENV_NEVER_ENDING)
    session = start_session(env={"PATH": os.pathsep.join([str(shims), "/usr/bin", "/bin"])})
    app = session.app
    pyenv = running_pyenv(app)
    program = int(app.send("pid"))
    started = [pid for pid, _ in descendants(program)]

    os.kill(program, signal.SIGTERM)

    assert app.wait_exit(timeout=60) == 0
    # pyenv and whatever it started (its loop's sleeps) end with the program.
    deadline = time.monotonic() + 30
    while any(still_running(pid) for pid in [pyenv, *started]) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not [pid for pid in [pyenv, *started] if still_running(pid)], "a process outlived the program"
