#!/usr/bin/env python3
"""Start-up: from starting zelbrim to its main window being mapped, against the floor.

The floor is wish building the same window (startup_reference.tcl). An empty
wish window is measured too: what Tcl/Tk and the X server cost before any
widget exists. Sides alternate within each round, in turns of who goes first;
a first round warms the page cache and is dropped. The display has no window
manager, so the map is the program's own request reaching the X server
(mapwatch.c). Run from bench/run.sh.
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bare_x import BareX
from stats import median, ratio, spread, table

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
TITLE = "Zelbrim V1.2.0"
SETTLE_MS = 200
# Lets the previous run's teardown (its exit, the X server freeing its windows) finish first.
PAUSE_S = 0.2
GOAL = 1.10


def icon_pngs(ico_path, folder):
    """One PNG per image of the .ico, the same sizes the program decodes."""
    data = ico_path.read_bytes()
    _, _, count = struct.unpack_from("<HHH", data, 0)
    paths = []
    for index in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * index + 8)
        path = folder / f"icon{index}.png"
        if data[offset:offset + 8] == b"\x89PNG\r\n\x1a\n":
            path.write_bytes(data[offset:offset + size])
        else:
            subprocess.run(["convert", f"{ico_path}[{index}]", f"PNG32:{path}"], check=True)
        paths.append(str(path))
    return paths


def measure(mapwatch, argv, env):
    result = subprocess.run([str(mapwatch), TITLE, str(SETTLE_MS), "--", *argv], cwd=REPO, env=env,
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise RuntimeError(f"{argv[0]}: mapwatch failed ({result.returncode}): {result.stderr}")
    fields = dict(item.split("=") for item in result.stdout.split())
    return float(fields["map_ms"]), float(fields["cpu_ms"]), int(fields["peak_rss_kb"]) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--binary", default=str(REPO / "build" / "app" / "zelbrim"))
    parser.add_argument("--mapwatch", required=True)
    parser.add_argument("--json", required=True)
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="bench-startup-") as scratch:
        scratch = Path(scratch)
        icons = icon_pngs(REPO / "Resources" / "icon1.ico", scratch)
        empty = scratch / "empty.tcl"
        empty.write_text(f"wm title . {{{TITLE}}}\nupdate\n")
        sides = {
            "zelbrim": [options.binary],
            "wish, same window": ["wish", str(HERE / "startup_reference.tcl"), *icons],
            "wish, empty window": ["wish", str(empty)],
        }
        results = {name: {"map_ms": [], "cpu_ms": [], "peak_rss_mib": []} for name in sides}
        with BareX() as x:
            # mpremote on PATH as scripts/run.sh has it: the program starts its
            # helper once the window is mapped, which must not delay the map.
            env = dict(os.environ, DISPLAY=x.display,
                       PATH=os.pathsep.join([str(REPO / ".venv" / "bin"), os.environ["PATH"]]))
            env.pop("XAUTHORITY", None)
            names = list(sides)
            for round_number in range(options.rounds + 1):
                order = names if round_number % 2 == 0 else names[::-1]
                for name in order:
                    time.sleep(PAUSE_S)
                    map_ms, cpu, rss = measure(options.mapwatch, sides[name], env)
                    if round_number > 0:
                        results[name]["map_ms"].append(map_ms)
                        results[name]["cpu_ms"].append(cpu)
                        results[name]["peak_rss_mib"].append(rss)
                print(f"  round {round_number}{' (warm-up, dropped)' if round_number == 0 else ''}: "
                      + ", ".join(f"{name} {results[name]['map_ms'][-1]:.1f} ms" if round_number else name
                                  for name in order), file=sys.stderr)

    ours, floor = results["zelbrim"], results["wish, same window"]
    rows = [[name,
             f"{median(values['map_ms']):.1f} ({spread(values['map_ms'])})",
             f"{median(values['cpu_ms']):.1f} ({spread(values['cpu_ms'])})",
             f"{median(values['peak_rss_mib']):.1f}"] for name, values in results.items()]
    time_ratio = ratio(ours["map_ms"], floor["map_ms"])
    cpu_ratio = ratio(ours["cpu_ms"], floor["cpu_ms"])
    rss_ratio = ratio(ours["peak_rss_mib"], floor["peak_rss_mib"])
    rows.append(["**zelbrim / wish, same window**", f"**{time_ratio:.3f}**", f"{cpu_ratio:.3f}", f"{rss_ratio:.3f}"])
    print(table(["start-up, no window manager", "to window mapped, ms: median (min-max)",
                 "CPU time of the main thread to the map, ms", "peak RSS, MiB"], rows))
    print(f"\nMedians of {options.rounds} rounds. Goal: zelbrim within {GOAL:.2f} x the floor "
          f"(wish, same window) to the map: {'met' if time_ratio <= GOAL else 'MISSED'} ({time_ratio:.3f}).")
    Path(options.json).write_text(json.dumps({"rounds": options.rounds, "settle_ms": SETTLE_MS,
                                              "results": results, "time_ratio": time_ratio,
                                              "cpu_ratio": cpu_ratio, "rss_ratio": rss_ratio}, indent=1))


if __name__ == "__main__":
    main()
