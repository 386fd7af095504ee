#!/usr/bin/env python3
"""Upload under Wine: the release zelbrim.exe against the bare mpremote.exe loop, with the real
mpremote 1.26.1 in a real Windows CPython (tests/windows/windows_python.py) and the simulated board
behind COM5, as tests/windows/test_real_mpremote.py sets them up.

Two folders: ten small files (nine of 400 bytes, and config.json, which the program always
rewrites), and one 200 KB file with config.json. Each round on a fresh board, four runs in turns
of who goes first:
- bare loop: one cmd.exe running a batch file of the same mpremote.exe commands back to back
  (`mpremote.exe connect COM5 fs cp FILE :FILE` per file, then `mpremote.exe connect COM5 reset`),
  timed around that cmd.exe, plus the program's 0.4 s pause after the reset;
- zelbrim, helper mode: Scripts\\mpremote.exe (pip's launcher) first on PATH; the helper's waits
  for the board wake on the board's answer;
- zelbrim, helper with mpremote's own waits: the same, with PYTHONPATH naming a copy of mpremote
  whose read_until differs in one letter of its docstring, which the helper leaves untouched;
- zelbrim, command mode: the same launcher with a #! line naming no Python first on PATH, so the
  program runs mpremote.exe per file.
The program is timed from outside: from the space key sent to the focused Upload Files button
to the "Success" box showing, as the window manager reports it to boxwatch.c (an X event, not
polling, which would take CPU from the program). It gets WARM_UP_S after its board is shown
before the press, as a person would take to reach the button.

One Wine session for the whole run. The board gets one CPU to itself, everything else the others.
Needs root (the namespace rig hides the host's serial ports from Wine). Run it on its own:
  gcc -O2 -o build-bench/boxwatch bench/boxwatch.c -lX11
  python3 tests/rig/fakeboards.py --user-namespace -- python3 bench/windows_upload.py --boxwatch build-bench/boxwatch \
      [--rounds N] [--json F]
(bench/run_windows.sh does exactly that).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "tests" / "windows"))
sys.path.insert(0, str(REPO / "tests" / "gui"))
sys.path.insert(0, str(REPO / "tests" / "simboard"))

import desktop as gui_desktop  # noqa: E402
import wine  # noqa: E402
import windows_python  # noqa: E402
from simboard_harness import SimBoard  # noqa: E402
from stats import median  # noqa: E402
from workload import BOARD_CPUS, HOST_CPUS, text_file  # noqa: E402
from test_real_mpremote import BOARD_ON_COM5, HELPER, HOW_THE_HELPER_RUNS_IT, launcher_with_interpreter  # noqa: E402
from zelbrim_ui import TITLE  # noqa: E402

PAUSE_AFTER_RESET_S = 0.4
WARM_UP_S = 1.0
SMALL_FILE_BYTES = 400
BIG_FILE_BYTES = 200 * 1024
BOX_TIMEOUT_S = 300
GOALS = {("10 small files", "helper"): 0.15, ("one 200 KB file", "helper"): 0.25,
         ("10 small files", "command"): 1.05, ("one 200 KB file", "command"): 1.05}
SIDES = ("bare loop", "helper", "helper-plain", "command")
SIDE_NAMES = {"bare loop": "bare `mpremote.exe` loop (+ 0.4 s)", "helper": "zelbrim.exe, helper mode",
              "helper-plain": "zelbrim.exe, helper with mpremote's own waits", "command": "zelbrim.exe, command mode"}


def small_files(tag):
    """Nine small modules beside the sample config.json: ten files."""
    return {f"module{index}.py": text_file(SMALL_FILE_BYTES, f"{tag} module {index}") for index in range(9)}


def big_file(tag):
    return {"data.py": text_file(BIG_FILE_BYTES, tag)}


FOLDERS = {"10 small files": small_files, "one 200 KB file": big_file}


def fill_folder(folder, files):
    """files beside the sample config.json."""
    for entry in folder.iterdir():
        if entry.name != "config.json":
            entry.unlink()
    for name, content in files.items():
        (folder / name).write_bytes(content)
    return sorted(entry.name for entry in folder.iterdir())


def mpremote_with_its_own_waits(python, target):
    """A copy of the Windows Python's mpremote whose read_until differs from 1.26.1's in one letter of
    its docstring (with its dist-info): first on PYTHONPATH, the helper leaves its waits alone."""
    (package,) = python.glob("[Ll]ib/site-packages/mpremote")
    shutil.copytree(package, target / "mpremote", ignore=shutil.ignore_patterns("__pycache__"))
    for dist_info in package.parent.glob("mpremote-*.dist-info"):
        shutil.copytree(dist_info, target / dist_info.name)
    transport = target / "mpremote" / "transport_serial.py"
    transport.write_bytes(transport.read_bytes().replace(b"min_num_bytes: Obsolete.", b"min_num_bytes: obsolete.", 1))
    return target


def start_board(work, name):
    board = SimBoard(work / name, ["--reset-mode", "stay"])
    os.sched_setaffinity(board.process.pid, BOARD_CPUS)
    return board


def phases(board, started, ended):
    """Where a side's time went, from the board's own event log (wall-clock times): from the start
    to the board's first command, the median time from one file's write to the next (one
    mpremote.exe run each), from the last write to the reset, and from the reset to the end."""
    execs = [event["t"] for event in board.events("exec") if event["t"] >= started]
    writes = [event["t"] for event in board.events("write")]
    resets = [event["t"] for event in board.events("reset")]
    between = [later - earlier for earlier, later in zip(writes, writes[1:])]
    return {"to first command": execs[0] - started, "write to write": median(between),
            "last write to reset": resets[-1] - writes[-1], "reset to end": ended - resets[-1]}


def check_board(board, folder, who):
    expected = {entry.name: entry.read_bytes() for entry in folder.iterdir()}
    got = {entry.name: entry.read_bytes() for entry in board.fs.iterdir()}
    if got != expected:
        raise RuntimeError(f"{who}: the board holds {sorted(got)}, expected {sorted(expected)} with their contents")


class Bench:
    def __init__(self, work, display, boxwatch):
        self.work = work
        self.boxwatch = boxwatch
        self.display = display
        self.prefix = wine.WinePrefix(work / "prefix", {"DISPLAY": display.display,
                                                        "XAUTHORITY": display.env["XAUTHORITY"]})
        self.prefix.start()
        self.prefix.use_ports(BOARD_ON_COM5, ("COM5",))
        package = wine.unpack(wine.PACKAGE_ZIP, work / "package")
        # The test copy of zelbrim.exe (the same sources, plus the dde door the Wine tests read the
        # window through: it shows when the board is detected and where the focus is).
        shutil.copyfile(wine.REMOTE_CONTROL_EXE, package / "zelbrim.exe")
        shutil.copytree(wine.DDE_PACKAGE, package / "lib" / wine.DDE_PACKAGE.name)
        self.app_folder = package
        self.upload = package / "Resources" / "RP2040"
        python = windows_python.folder()
        renamed = python / "interpreter.exe"
        if not renamed.exists():
            renamed.write_bytes((python / "python.exe").read_bytes())
        command_only = work / "command-only"
        command_only.mkdir()
        (command_only / "mpremote.exe").write_bytes(
            launcher_with_interpreter(python / "Scripts" / "mpremote.exe", wine.windows_path(renamed)))
        self.mpremote_exe = python / "Scripts" / "mpremote.exe"
        scripts = wine.windows_path(python / "Scripts")
        own_waits = wine.windows_path(mpremote_with_its_own_waits(python, work / "mpremote-own-waits"))
        self.env = {"helper": {"WINEPATH": scripts}, "helper-plain": {"WINEPATH": scripts, "PYTHONPATH": own_waits},
                    "command": {"WINEPATH": wine.windows_path(command_only)}}
        for mode, expected in (("helper", "fast"), ("helper-plain", "plain")):
            said = windows_python.run_python(dict(self.prefix.env, **self.env[mode]), python / "python.exe", "-c",
                                             HOW_THE_HELPER_RUNS_IT, wine.windows_path(HELPER)).strip()
            if said != expected:
                raise SystemExit(f"windows upload benchmark: the helper for {mode} says {said!r}")
        self.runs = 0

    def bare(self, files, tag):
        files = fill_folder(self.upload, files)
        board = start_board(self.work, f"board-bare-{tag}")
        try:
            self.prefix.link_port("COM5", board.link)
            exe = wine.windows_path(self.mpremote_exe)
            lines = ["@echo off"]
            for name in files:
                lines.append(f'"{exe}" connect COM5 fs cp "{wine.windows_path(self.upload / name)}" ":{name}"')
            lines.append(f'"{exe}" connect COM5 reset')
            batch = self.work / "bare.bat"
            batch.write_text("\r\n".join(lines) + "\r\n")
            started, started_wall = time.monotonic(), time.time()
            result = subprocess.run(["wine", "cmd", "/c", wine.windows_path(batch)], env=self.prefix.env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    timeout=BOX_TIMEOUT_S)
            elapsed = time.monotonic() - started + PAUSE_AFTER_RESET_S
            ended_wall = time.time() + PAUSE_AFTER_RESET_S
            # Every copy is checked on the board below; the reset shows in its log.
            if not board.wait_for_events("reset", 1, timeout=10):
                raise RuntimeError(f"bare loop failed ({result.returncode}): "
                                   f"{(result.stdout + result.stderr).decode(errors='replace')[-3000:]}")
            check_board(board, self.upload, "bare loop")
            return elapsed, phases(board, started_wall, ended_wall)
        finally:
            board.stop()

    def program(self, mode, files, tag):
        fill_folder(self.upload, files)
        board = start_board(self.work, f"board-{mode}-{tag}")
        self.runs += 1
        log_dir = self.work / f"app-{self.runs}"
        log_dir.mkdir()
        self.prefix.require_no_remote_program()  # the last round's program must not answer for this one
        app = wine.WineApp(self.display, self.prefix, self.app_folder, log_dir, self.env[mode])
        try:
            self.prefix.link_port("COM5", board.link)
            window = app.wait_for_window(TITLE)
            app.wait_for_status("RP2040 detected on COM5")
            app.tab_to(window, ".upload")
            time.sleep(WARM_UP_S)
            # Started before the press, woken only by the window manager's changes (see boxwatch.c).
            watch = subprocess.Popen([str(self.boxwatch), "Success", str(BOX_TIMEOUT_S)], env=self.display.env,
                                     stdout=subprocess.PIPE, text=True)
            try:
                if watch.stdout.readline().strip() != "watching":
                    raise RuntimeError("boxwatch did not start")
                app.desktop.xdotool("key", "--clearmodifiers", "space")
                started, started_wall = time.monotonic(), time.time()
                seen = watch.stdout.readline().strip()
            finally:
                watch.kill()
                watch.wait()
            if not seen.startswith("seen="):
                raise RuntimeError(f"{mode}: no Success box; stderr: {app.stderr_text()}")
            elapsed = float(seen.removeprefix("seen=")) - started
            ended_wall = started_wall + elapsed
            check_board(board, self.upload, mode)
            app.press(app.window_id("Success"), "Return")
            app.close(TITLE)
            app.wait_exit()
            return elapsed, phases(board, started_wall, ended_wall)
        finally:
            app.kill()
            board.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--json", type=Path)
    parser.add_argument("--boxwatch", type=Path, required=True, help="bench/boxwatch.c, built")
    parser.add_argument("--folder", action="append", choices=FOLDERS, help="only this folder (repeatable)")
    args = parser.parse_args()
    folders = {name: make for name, make in FOLDERS.items() if not args.folder or name in args.folder}
    if not windows_python.is_ready():
        windows_python.prepare()
    os.sched_setaffinity(0, HOST_CPUS)
    times = {folder: {side: [] for side in SIDES} for folder in folders}
    parts = {folder: {side: [] for side in SIDES} for folder in folders}
    with tempfile.TemporaryDirectory(prefix="zelbrim-bench-wine-") as work, gui_desktop.Desktop() as display:
        bench = Bench(Path(work), display, args.boxwatch.resolve())
        try:
            for number, (folder, make_files) in enumerate(folders.items()):
                for round_number in range(args.rounds):
                    # Who goes first turns every round.
                    order = SIDES[round_number % len(SIDES):] + SIDES[:round_number % len(SIDES)]
                    for side in order:
                        tag = f"f{number}-r{round_number}-{side}"
                        files = make_files(f"round {round_number}")
                        seconds, where = (bench.bare(files, tag) if side == "bare loop"
                                          else bench.program(side, files, tag))
                        times[folder][side].append(seconds)
                        parts[folder][side].append(where)
                        print(f"{folder}, round {round_number + 1}: {side}: {seconds:.2f} s", file=sys.stderr,
                              flush=True)
        finally:
            bench.prefix.stop()
    print("| under Wine | click to \"Success\", s: median (min-max) | / bare loop | goal |")
    print("|---|---|---|---|")
    for folder in folders:
        bare = median(times[folder]["bare loop"])
        for side in SIDES:
            value, low, high = median(times[folder][side]), min(times[folder][side]), max(times[folder][side])
            goal = GOALS.get((folder, side))
            verdict = f"<= {goal:.2f}: {'met' if value / bare <= goal else 'missed'}" if goal else ""
            print(f"| {folder}: {SIDE_NAMES[side]} | {value:.2f} ({low:.2f}-{high:.2f}) | **{value / bare:.3f}** | "
                  f"{verdict} |")
    print(f"\n{args.rounds} rounds per folder, alternating who goes first.\n")
    for folder in folders:
        names = list(parts[folder]["bare loop"][0])
        print(f"| {folder}: where the time went, s (medians) | " + " | ".join(names) + " |")
        print("|---|" + "---|" * len(names))
        for side, rounds in parts[folder].items():
            print(f"| {side} | " + " | ".join(f"{median([where[name] for where in rounds]):.3f}" for name in names)
                  + " |")
        print()
    if args.json:
        args.json.write_text(json.dumps({"times": times, "phases": parts}, indent=2))


if __name__ == "__main__":
    main()
