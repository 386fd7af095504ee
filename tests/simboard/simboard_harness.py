"""Starts simboard.py for a test and runs the real mpremote against it."""

import json
import os
import select
import signal
import subprocess
import sys
import time
from pathlib import Path

SIMBOARD = Path(__file__).with_name("simboard.py")
MPREMOTE_TIMEOUT = 60  # far above mpremote's own 10 s timeouts


class SimBoard:
    def __init__(self, workdir, options):
        self.workdir = workdir
        self.fs = workdir / "fs"
        self.link = workdir / "port"
        self.log = workdir / "events.jsonl"
        self.wire_log = workdir / "wire.bin"  # every byte the host sent, once the board has stopped
        self.fs.mkdir(parents=True)
        with open(workdir / "simboard.stderr", "wb") as stderr:
            self.process = subprocess.Popen(
                [sys.executable, str(SIMBOARD), "--fs", str(self.fs), "--link", str(self.link),
                 "--log", str(self.log), "--wire-log", str(self.wire_log), *options],
                stdout=subprocess.PIPE, stderr=stderr,
            )
        self._wait_ready()

    def _wait_ready(self, timeout=10):
        output = b""
        deadline = time.monotonic() + timeout
        while b"READY\n" not in output and time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.1)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 1024)
                if not chunk:
                    break
                output += chunk
        if b"READY\n" not in output:
            self.stop()
            raise RuntimeError("simboard did not start: "
                               + (self.workdir / "simboard.stderr").read_text())

    def mpremote(self, *args, timeout=MPREMOTE_TIMEOUT):
        # Own process group: the pyenv shim may fork, and a timeout must not leave
        # an mpremote behind that still holds the port.
        process = subprocess.Popen(
            ["mpremote", "connect", str(self.link), *map(str, args)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            encoding="utf-8", errors="replace", start_new_session=True,
        )
        try:
            stdout, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            raise
        return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)

    def events(self, name=None):
        if not self.log.exists():
            return []
        entries = [json.loads(line) for line in self.log.read_text(encoding="utf-8").splitlines()]
        return [entry for entry in entries if name is None or entry["event"] == name]

    def wait_for_events(self, name, count, timeout=5):
        deadline = time.monotonic() + timeout
        while len(self.events(name)) < count and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.events(name)

    def write_local(self, name, content):
        path = self.workdir / name
        path.write_bytes(content)
        return path

    def board_file(self, name):
        return self.fs / name

    @property
    def running(self):
        return self.process.poll() is None

    def stop(self):
        if self.running:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
