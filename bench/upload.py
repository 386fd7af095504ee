#!/usr/bin/env python3
"""Upload: zelbrim against the bare loop, on the simulated board with the real mpremote.

For each folder and round, four runs in turns of who goes first, each
against a fresh simulated board (so every file is new to the board):

- bare loop: bare_upload.sh, the same mpremote commands back to back from a
  shell, straight to the board's pty, timed from its first command to the
  end of the reset plus the program's 0.4 s pause;
- zelbrim, helper mode: the release build as the e2e tests run it (the rig
  shows the pty as /dev/ttyACM0, real clicks on an Xvfb desktop with
  openbox), mpremote run in its one helper interpreter, whose waits for
  the board wake on the board's answer;
- zelbrim, helper with mpremote's own waits: the same, but the helper loads a
  copy of mpremote whose read_until differs in one letter of its docstring,
  so it runs mpremote untouched (its 10 ms poll): the helper as it was;
- zelbrim, command mode: the same with one mpremote process per file, forced
  as in tests/e2e by a shell wrapper named mpremote first on PATH.

The simulated board gets one CPU to itself and everything on the host side
(the program, mpremote, the bare loop) the others, as a real board has its
own processor: left to the scheduler, the simulator and mpremote fight over
two CPUs and mpremote's 10 ms polling makes a 200 KB copy vary by a third.

The program is timed inside Tk, from the button press to the "Success" box
being mapped. It gets WARM_UP_S after its window is up before the click, as
a person would take to reach the button (the bare loop waits as long after
its board is up). The CPU time of the simulated board and of the helper
during each run split the helper's time into the board's own work, mpremote's,
and waiting. Then where the time of one mpremote run goes: interpreter
start, imports, talking to the board.
Every side runs the mpremote of one folder: the project's .venv/bin, or
--mpremote-dir DIR to measure another installation as its user meets it, e.g.
pyenv's shims folder (the shim is what the bare loop runs and what the
program finds first on PATH). After each program run's warm-up, the
interpreter of its helper (a child running `PYTHON -c ...`) is recorded, so
the report shows which mode the program really took.
Needs root (the rig). Run from bench/run.sh, or on its own:
  bench/upload.py --json out.json [--rounds N] [--mpremote-dir ~/.pyenv/shims]
"""

import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "tests" / "equivalence"))

from helper_channel import greeting  # noqa: E402
from rig_session import (COMMAND_ONLY_DIR, PROJECT_MPREMOTE_DIR, set_upload_files,  # noqa: E402
                         start_rig_session, upload_order)
from desktop import Desktop  # noqa: E402  (rig_session put tests/gui on sys.path)
from simboard_harness import SimBoard  # noqa: E402

from stats import median, spread, table  # noqa: E402
from workload import BOARD_CPUS, HOST_CPUS, text_file  # noqa: E402

PAUSE_AFTER_RESET_S = 0.4
WARM_UP_S = 1.0
BOX_TIMEOUT_S = 180
SMALL_FILE_BYTES = 400
BIG_FILE_BYTES = 200 * 1024
GOALS = {("10 small files", "helper"): 0.25, ("one 200 KB file", "helper"): 0.20,
         ("10 small files", "command"): 1.03, ("one 200 KB file", "command"): 1.03}

ON_HOST_CPUS = ["taskset", "-c", ",".join(map(str, sorted(HOST_CPUS)))]

# Time stamps taken inside the program: the press on the button, each status
# the upload shows, and the message box being mapped.
_MARKS = r"""
set ::bench_marks {}
proc ::bench_mark {what} { lappend ::bench_marks $what [clock microseconds] }
bind .upload <ButtonPress-1> {+::bench_mark press}
bind Dialog <Map> {+::bench_mark box}
trace add execution .status leave {apply {{command args} {
    if {[lindex $command 1] eq "configure"} { ::bench_mark [.status cget -text] }
}}}
"""


def small_files(tag):
    # config.json, which the program always rewrites and uploads, is the tenth.
    return {f"module{index}.py": text_file(SMALL_FILE_BYTES, f"{tag} module {index}") for index in range(9)}


def big_file(tag):
    return {"data.py": text_file(BIG_FILE_BYTES, tag)}


FOLDERS = {"10 small files": small_files, "one 200 KB file": big_file}
MODES = ("helper", "helper-plain", "command")
MODE_NAMES = {"helper": "zelbrim helper", "helper-plain": "helper, mpremote's own waits",
              "command": "zelbrim command"}


def mpremote_with_its_own_waits(python, scratch):
    """A folder holding a copy of the mpremote that python loads, whose read_until differs
    from 1.26.1's in one letter of its docstring: put first on PYTHONPATH, the helper
    leaves it untouched, and so mpremote waits with its own 10 ms poll."""
    found = subprocess.run([str(python), "-c", "import mpremote; print(mpremote.__file__)"], check=True,
                           capture_output=True, text=True, timeout=60).stdout
    package = Path(found.strip()).parent
    folder = scratch / "mpremote-own-waits"
    shutil.copytree(package, folder / "mpremote", ignore=shutil.ignore_patterns("__pycache__"))
    for dist_info in package.parent.glob("mpremote-*.dist-info"):
        shutil.copytree(dist_info, folder / dist_info.name)
    transport = folder / "mpremote" / "transport_serial.py"
    transport.write_text(transport.read_text().replace("min_num_bytes: Obsolete.", "min_num_bytes: obsolete.", 1))
    return folder


class Tools:
    """The mpremote every side runs, and the folders put first on the program's PATH per mode."""

    def __init__(self, mpremote_dir, scratch):
        self.mpremote = mpremote_dir / "mpremote"
        self.python = mpremote_dir / "python"
        own_waits = {"PYTHONPATH": str(mpremote_with_its_own_waits(self.python, scratch))}
        # The program hands its environment on to its helper.
        self.env = {"helper": {}, "helper-plain": own_waits, "command": {}}
        for mode, expected in (("helper", "fast"), ("helper-plain", "plain")):
            said = greeting({**os.environ, **self.env[mode]}, str(self.python))
            if said.split()[-1] != expected:
                sys.exit(f"upload benchmark: the helper for {mode} says {said!r}")
        command_only = COMMAND_ONLY_DIR
        if mpremote_dir != PROJECT_MPREMOTE_DIR:
            # The tests' wrapper execs the project's mpremote; this one execs the chosen one.
            # No Python on its #! line, so the program cannot load mpremote and runs it per file.
            command_only = scratch / "mpremote_command_only"
            command_only.mkdir()
            wrapper = command_only / "mpremote"
            wrapper.write_text(f'#!/bin/sh\nexec {shlex.quote(str(self.mpremote))} "$@"\n')
            wrapper.chmod(0o755)
        self.path = {"helper": [str(mpremote_dir)], "helper-plain": [str(mpremote_dir)],
                     "command": [str(command_only), str(mpremote_dir)]}


def start_board(board_dir):
    board = SimBoard(Path(board_dir), ["--reset-mode", "stay"])
    os.sched_setaffinity(board.process.pid, BOARD_CPUS)
    return board


def folder_contents(folder):
    return {name: (folder / name).read_bytes() for name in upload_order(folder)}


def check_board(board, expected, who):
    got = {path.name: path.read_bytes() for path in board.fs.iterdir()}
    if got != expected:
        raise RuntimeError(f"{who}: the board holds {sorted(got)} not {sorted(expected)}, or other contents")


def cpu_seconds(pid):
    """User and system CPU time of a process so far (None for none)."""
    if pid is None:
        return None
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def used_cpu(pid, before):
    return None if before is None else cpu_seconds(pid) - before


def helper_interpreter(group):
    """(pid, argv[0]) of the process in process group `group` running `PYTHON -c ...`
    (the program's helper), or (None, None) when there is none (it runs mpremote per file)."""
    for entry in Path("/proc").iterdir():
        try:
            stat = (entry / "stat").read_text()
            argv = (entry / "cmdline").read_bytes().split(b"\0")
        except (OSError, ValueError):
            continue  # not a process, or gone meanwhile
        # Fields after the ")" closing the name: state, ppid, pgrp, ...
        if (int(stat.rsplit(")", 1)[1].split()[2]) == group and len(argv) > 2 and argv[1] == b"-c"
                and os.path.basename(argv[0]).startswith(b"python")):
            return int(entry.name), argv[0].decode(errors="replace")
    return None, None


def run_program(desktop, workdir, board_dir, mode, tools):
    path = os.pathsep.join([*tools.path[mode], os.environ["PATH"]])
    session = start_rig_session(desktop, workdir, board_dir, env={"PATH": path, **tools.env[mode]},
                                inner_wrapper=ON_HOST_CPUS)
    try:
        board_pid = session.board.process.pid
        os.sched_setaffinity(board_pid, BOARD_CPUS)
        time.sleep(WARM_UP_S)
        # The program leads its own process group (the rig and the program's children are in it).
        helper_pid, helper = helper_interpreter(session.app.process.pid)
        session.app.eval(_MARKS)
        board_cpu, helper_cpu = cpu_seconds(board_pid), cpu_seconds(helper_pid)
        session.click_upload()
        box = session.app.dismiss_box(timeout=BOX_TIMEOUT_S)
        board_cpu, helper_cpu = used_cpu(board_pid, board_cpu), used_cpu(helper_pid, helper_cpu)
        if box.title != "Success":
            raise RuntimeError(f"{mode}: the upload ended with {box}; stderr: {session.app.stderr_text()}")
        marks = session.app.eval_list("set ::bench_marks")
        check_board(session.board, folder_contents(session.upload_folder), f"zelbrim ({mode})")
    finally:
        session.stop()
    stamps = list(zip(marks[0::2], (int(value) / 1e6 for value in marks[1::2])))
    times = dict(stamps)
    # Each copy lasts from its status to the next status.
    copies = {what[len("Uploading "):-len("...")]: stamps[index + 1][1] - t
              for index, (what, t) in enumerate(stamps) if what.startswith("Uploading ")}
    first_copy = next(t for what, t in stamps if what.startswith("Uploading "))
    return {"total": times["box"] - times["press"], "before_first_copy": first_copy - times["press"],
            "copies": copies, "reset": times["DONE"] - times["Resetting board..."] - PAUSE_AFTER_RESET_S,
            "box": times["box"] - times["DONE"], "helper": helper, "board_cpu": board_cpu, "helper_cpu": helper_cpu}


def run_bare_loop(folder, board_dir, log, tools):
    board = start_board(board_dir)
    try:
        time.sleep(WARM_UP_S)  # the same quiet second the program gets before its click
        port = os.path.realpath(board.link)
        names = upload_order(folder)
        board_cpu = cpu_seconds(board.process.pid)
        result = subprocess.run([*ON_HOST_CPUS, "bash", str(HERE / "bare_upload.sh"), str(tools.mpremote), port,
                                 str(log), *(str(folder / name) for name in names)],
                                capture_output=True, text=True, timeout=BOX_TIMEOUT_S)
        if result.returncode != 0:
            raise RuntimeError(f"bare loop failed: {result.stderr}")
        stamps = [float(value) for value in result.stdout.split()]
        board_cpu = used_cpu(board.process.pid, board_cpu)
        check_board(board, folder_contents(folder), "bare loop")
    finally:
        board.stop()
    return {"total": stamps[-1] - stamps[0],
            "copies": {name: stamps[index + 1] - stamps[index] for index, name in enumerate(names)},
            "reset": stamps[-2] - stamps[-3], "board_cpu": board_cpu}


def timed(argv):
    started = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60,
                   preexec_fn=lambda: os.sched_setaffinity(0, HOST_CPUS))
    return time.perf_counter() - started


def mpremote_components(scratch, rounds, tools):
    """Wall time of the pieces of one mpremote run: as a process of its own, and in
    an interpreter that has imported mpremote already (as zelbrim's helper)."""
    small = scratch / "component.py"
    small.write_bytes(text_file(SMALL_FILE_BYTES, "component"))
    board = start_board(scratch / "component-board")
    port = os.path.realpath(board.link)
    copy = f"fs cp {SMALL_FILE_BYTES} B new file"
    pieces = {"python -c pass": [], "python -c 'import mpremote.main'": [], "mpremote --version": [],
              f"mpremote {copy}": [], "mpremote reset": []}
    try:
        for number in range(rounds):
            pieces["python -c pass"].append(timed([str(tools.python), "-c", "pass"]))
            pieces["python -c 'import mpremote.main'"].append(timed([str(tools.python), "-c", "import mpremote.main"]))
            pieces["mpremote --version"].append(timed([str(tools.mpremote), "--version"]))
            pieces[f"mpremote {copy}"].append(timed([str(tools.mpremote), "connect", port, "fs", "cp", str(small),
                                                     f":component{number}.py"]))
            pieces["mpremote reset"].append(timed([str(tools.mpremote), "connect", port, "reset"]))
            time.sleep(0.5)  # the simulated board takes 200 ms to come back
        in_process = {how: json.loads(subprocess.run(
            [*ON_HOST_CPUS, str(tools.python), str(HERE / "mpremote_in_process.py"), port, str(small), str(rounds),
             *extra], check=True, capture_output=True, text=True, timeout=300).stdout)
            for how, extra in (("", ()), (", the helper's waits", ("fast",)))}
    finally:
        board.stop()
    for how, measured in in_process.items():
        pieces[f"{copy}, mpremote already imported{how}"] = measured["cp"]
        pieces[f"reset, mpremote already imported{how}"] = measured["reset"]
    return pieces


def ms(seconds):
    return f"{seconds * 1000:.0f}"


def ms_spread(values):
    return f"{ms(median(values))} ({spread([value * 1000 for value in values])})"


def per_run(runs, pick):
    """pick(run) for each run of a side."""
    return [pick(run) for run in runs]


def pieces_of(runs, big_name):
    """Median copy time of the small files (mean within a run), of the big file, and of the reset."""
    def small_mean(run):
        small = [t for name, t in run["copies"].items() if name != big_name]
        return sum(small) / len(small)
    out = {"small file (mean of a run)": per_run(runs, small_mean), "reset": per_run(runs, lambda r: r["reset"])}
    if any(big_name in run["copies"] for run in runs):
        out["200 KB file"] = per_run(runs, lambda run: run["copies"][big_name])
    return out


def where_the_time_goes(runs):
    """Medians, s, of one zelbrim side's runs: the whole, and its parts."""
    def part(pick):
        return median(per_run(runs, pick))

    def talking(run):  # the copies and the reset
        return run["total"] - PAUSE_AFTER_RESET_S - run["before_first_copy"] - run["box"]

    return {"click to box": part(lambda r: r["total"]), "0.4 s pause": PAUSE_AFTER_RESET_S,
            "the program (press to first copy, DONE to box)": part(lambda r: r["before_first_copy"] + r["box"]),
            "copies and reset": part(talking),
            "of which the board's CPU time": part(lambda r: r["board_cpu"]),
            "of which the helper's CPU time (mpremote)": part(lambda r: r["helper_cpu"]),
            "of which neither (waiting: pty, pipes, scheduling)":
                part(lambda r: talking(r) - r["board_cpu"] - r["helper_cpu"])}


def report(results, components, rounds, tools):
    out = [f"mpremote: {tools.mpremote}"]
    for mode in MODES:
        helpers = [run["helper"] for sides in results.values() for run in sides[mode]]
        seen = ", ".join(f"{name or 'none (one mpremote process per file)'} in {helpers.count(name)}"
                         for name in sorted(set(helpers), key=str))
        out.append(f"{MODE_NAMES[mode]} runs, helper interpreter after warm-up: {seen} of {len(helpers)}")
    out.append("")
    rows = []
    for folder, sides in results.items():
        bare_totals = per_run(sides["bare loop"], lambda run: run["total"])
        row = [folder, f"{median(bare_totals):.3f} ({spread([v * 1000 for v in bare_totals])} ms)"]
        for mode in MODES:
            totals = per_run(sides[mode], lambda run: run["total"])
            quotient = median(totals) / median(bare_totals)
            goal = GOALS.get((folder, mode))
            verdict = f" (goal <= {goal}: {'met' if quotient <= goal else 'MISSED'})" if goal else ""
            row += [f"{median(totals):.3f} ({spread([v * 1000 for v in totals])} ms)",
                    f"**{quotient:.3f}**{verdict}"]
        rows.append(row)
    header = ["folder", "bare loop, s"]
    for mode in MODES:
        header += [f"{MODE_NAMES[mode]}, s", "/ bare"]
    out.append(table(header, rows))
    out.append(f"\nMedians of {rounds} rounds (min-max). zelbrim: button press to Success box mapped; "
               f"bare loop: first command to end of reset + {PAUSE_AFTER_RESET_S} s pause.")

    rows = []
    sides_shown = ("bare loop", *MODES)
    for folder, sides in results.items():
        split = {side: pieces_of(runs, "data.py") for side, runs in sides.items()}
        for piece in split["bare loop"]:
            rows.append([folder, piece, *(ms_spread(split[side][piece]) for side in sides_shown)])
        rows.append([folder, "the board's CPU time",
                     *(ms_spread(per_run(sides[side], lambda r: r["board_cpu"])) for side in sides_shown)])
        rows.append([folder, "zelbrim: press to first copy, DONE to box", "",
                     *(f"{ms(median(per_run(sides[mode], lambda r: r['before_first_copy'])))}, "
                       f"{ms(median(per_run(sides[mode], lambda r: r['box'])))}" for mode in MODES)])
    out.append("\n" + table(["folder", "piece", "bare loop, ms", *(f"{MODE_NAMES[m]}, ms" for m in MODES)], rows))
    out.append("\nzelbrim's copy lasts from its \"Uploading NAME...\" status to the next status; "
               "its reset from \"Resetting board...\" to \"DONE\", less the 0.4 s pause.")

    rows = []
    split = {(folder, mode): where_the_time_goes(sides[mode])
             for folder, sides in results.items() for mode in ("helper", "helper-plain")}
    for part in next(iter(split.values())):
        rows.append([part, *(ms(split[key][part]) for key in split)])
    out.append("\n" + table(["where the helper's time goes, ms (medians)",
                              *(f"{folder}: {MODE_NAMES[mode]}" for folder, mode in split)], rows))

    rows = [[name, ms_spread(values)] for name, values in components.items()]
    out.append("\n" + table(["one mpremote run, measured alone", "median (min-max), ms"], rows))
    copy_name = f"mpremote fs cp {SMALL_FILE_BYTES} B new file"
    whole = median(components[copy_name])
    warm = median(components[f"fs cp {SMALL_FILE_BYTES} B new file, mpremote already imported"])
    out.append(f"\nA {SMALL_FILE_BYTES} B copy as a process: {ms(whole)} ms = {ms(whole - warm)} ms interpreter "
               f"start-up and imports ({(whole - warm) / whole:.0%}) + {ms(warm)} ms the run itself "
               "(connect, soft reset, the file's execs on the board).")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--json", required=True)
    parser.add_argument("--mpremote-dir", type=Path, default=PROJECT_MPREMOTE_DIR,
                        help="folder of the mpremote every side runs (default: the project's .venv/bin)")
    options = parser.parse_args()
    if not os.access(options.mpremote_dir / "mpremote", os.X_OK):
        sys.exit(f"upload benchmark: no mpremote in {options.mpremote_dir}")
    if os.geteuid() != 0:
        sys.exit("upload benchmark: the rig that shows the simulated board to zelbrim needs root")

    results = {}
    with tempfile.TemporaryDirectory(prefix="bench-upload-") as scratch, Desktop() as desktop:
        scratch = Path(scratch)
        tools = Tools(options.mpremote_dir.absolute(), scratch)
        workdir = scratch / "run"
        shutil.copytree(REPO / "Resources", workdir / "Resources")
        folder = workdir / "Resources" / "RP2040"
        sides = ["bare loop", *MODES]
        boards = 0
        for name, make_files in FOLDERS.items():
            results[name] = {side: [] for side in sides}
            for number in range(options.rounds):
                set_upload_files(folder, make_files(f"round {number}"))
                order = sides[number % len(sides):] + sides[:number % len(sides)]
                for side in order:
                    boards += 1
                    board_dir = scratch / f"board{boards}"
                    if side == "bare loop":
                        measured = run_bare_loop(folder, board_dir, scratch / "bare.log", tools)
                    else:
                        measured = run_program(desktop, workdir, board_dir, side, tools)
                    results[name][side].append(measured)
                print(f"  {name}, round {number + 1}: " + ", ".join(
                    f"{side} {results[name][side][-1]['total']:.3f} s" for side in order), file=sys.stderr)
        components = mpremote_components(scratch, options.rounds * 2, tools)

    print(report(results, components, options.rounds, tools))
    Path(options.json).write_text(json.dumps({"rounds": options.rounds, "mpremote": str(tools.mpremote),
                                              "results": results,
                                              "components": components}, indent=1))


if __name__ == "__main__":
    main()
