#!/usr/bin/env python3
"""The machine and software a benchmark run was made on, as a markdown list."""

import os
import platform
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent


def output(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=30).stdout.strip()
    except OSError:
        return "?"


def cpu_model():
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor() or "?"


def main():
    venv = REPO / ".venv" / "bin"
    facts = {
        "CPU": f"{cpu_model()}, {os.cpu_count()} logical CPUs (nproc {output(['nproc'])})",
        "memory": output(["sh", "-c", "free -h | awk '/^Mem:/ {print $2}'"]),
        "kernel": platform.release(),
        "OS": output(["sh", "-c", ". /etc/os-release && echo $PRETTY_NAME"]),
        "Python (mpremote's)": output([str(venv / "python"), "--version"]),
        "mpremote": output([str(venv / "mpremote"), "--version"]),
        "Tcl/Tk": output(["sh", "-c", "echo 'puts [info patchlevel]' | tclsh"]),
        "commit": output(["git", "-C", str(REPO), "describe", "--always", "--dirty"]),
        "load average at start": " ".join(Path("/proc/loadavg").read_text().split()[:3]),
    }
    for name, value in facts.items():
        print(f"- {name}: {value}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
