"""Times mpremote runs in one interpreter that has already imported it, as
zelbrim's helper runs them: what is left of a run once start-up is paid.

    python mpremote_in_process.py PORT FILE COUNT [fast]

Copies FILE COUNT times under new names, resetting the board after each
copy; prints {"cp": [seconds...], "reset": [seconds...]} as JSON. With
"fast", mpremote's waits for the board are first replaced as zelbrim's
helper replaces them (board/mpremote/mpremote_helper.py).
"""

import contextlib
import io
import json
import runpy
import sys
import time
from importlib.metadata import version
from pathlib import Path

import serial
from mpremote.main import main

HELPER = Path(__file__).resolve().parents[1] / "board" / "mpremote" / "mpremote_helper.py"


def run(argv):
    """One mpremote run; its port is closed afterwards, as a process exit would."""
    opened = []
    original_init = serial.Serial.__init__

    def tracking_init(self, *args, **kwargs):
        opened.append(self)
        original_init(self, *args, **kwargs)

    serial.Serial.__init__ = tracking_init
    saved_argv, sys.argv = sys.argv, ["mpremote", *argv]
    started = time.perf_counter()
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            try:
                code = main()
            except SystemExit as stop:
                code = stop.code
        if code:
            raise RuntimeError(f"mpremote {argv} exited with {code}")
    finally:
        for port in opened:
            port.close()
        elapsed = time.perf_counter() - started
        sys.argv = saved_argv
        serial.Serial.__init__ = original_init
    return elapsed


def main_():
    port, path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if sys.argv[4:] == ["fast"]:
        how = runpy.run_path(str(HELPER))["make_waits_fast"](version("mpremote"), serial.Serial)
        if how != "fast":
            sys.exit(f"the helper left this mpremote's waits as they are ({how})")
    times = {"cp": [], "reset": []}
    for number in range(count):
        times["cp"].append(run(["connect", port, "fs", "cp", path, f":in_process{number}.py"]))
        times["reset"].append(run(["connect", port, "reset"]))
        time.sleep(0.5)  # the simulated board takes 200 ms to come back
    print(json.dumps(times))


if __name__ == "__main__":
    main_()
