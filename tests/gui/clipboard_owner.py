"""Text on the X clipboard, held by a small wish client, for pasting into the program with Ctrl+V."""

import os
import select
import subprocess
import time
from pathlib import Path

from tk_send import DEFAULT_TIMEOUT, close_line_process

OWNER_SCRIPT = Path(__file__).with_name("clipboard_owner.tcl")


class ClipboardOwner:
    """Started on first use; stays up for the desktop so that it can answer paste requests."""

    def __init__(self, env, log_path):
        self._env = env
        self._log_path = log_path
        self._process = None

    def hold(self, text, timeout=DEFAULT_TIMEOUT):
        """Make text the clipboard's content; returns once the X server knows the new owner."""
        if self._process is None or self._process.poll() is not None:
            with open(self._log_path, "ab") as log:
                self._process = subprocess.Popen(["wish", str(OWNER_SCRIPT)], stdin=subprocess.PIPE,
                                                 stdout=subprocess.PIPE, stderr=log, env=self._env)
        self._process.stdin.write(b"x" + text.encode("utf-8").hex().encode("ascii") + b"\n")
        self._process.stdin.flush()
        reply = b""
        deadline = time.monotonic() + timeout
        while not reply.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._process.stdout], [], [], left)[0]:
                self.close()
                raise AssertionError(f"the clipboard owner did not take the text within {timeout}s")
            chunk = os.read(self._process.stdout.fileno(), 64)
            if not chunk:
                self.close()
                raise AssertionError(f"the clipboard owner exited; see {self._log_path}")
            reply += chunk
        if reply != b"ok\n":
            raise AssertionError(f"the clipboard owner answered {reply!r}")

    def close(self):
        if self._process is not None:
            close_line_process(self._process)
            self._process = None
