"""Talks to a running Tk application through Tk's `send`, relayed by `wish`.

The relay (tk_send_relay.tcl) stays up for the whole desktop, so a request
costs one round trip instead of starting an interpreter.
"""

import os
import select
import subprocess
import time
from pathlib import Path

RELAY_SCRIPT = Path(__file__).with_name("tk_send_relay.tcl")
DEFAULT_TIMEOUT = 10.0


class TclError(Exception):
    """A Tcl error raised by a request, in the application or in the relay."""


class RelayError(RuntimeError):
    """The relay gave no usable answer (stuck, or gone)."""


def stop_process(process, grace=3.0):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def close_line_process(process):
    """Ends a helper we talk to in lines on its stdin and stdout: end of input first, then stop_process."""
    try:
        process.stdin.close()
    except OSError:
        pass
    stop_process(process, grace=1.0)
    process.stdout.close()


def _hex(text):
    return "x" + text.encode("utf-8").hex()


def _unhex(token):
    return bytes.fromhex(token[1:]).decode("utf-8")


class TkSendRelay:
    def __init__(self, env, log_path):
        self._env = env
        self._log_path = log_path
        self._process = None
        self._buffer = b""

    def _start(self):
        with open(self._log_path, "ab") as log:
            self._process = subprocess.Popen(["wish", str(RELAY_SCRIPT)], stdin=subprocess.PIPE,
                                             stdout=subprocess.PIPE, stderr=log, env=self._env)
        self._buffer = b""

    def request(self, verb, *strings, as_list=False, timeout=DEFAULT_TIMEOUT):
        """verb is "send" (app, words...), "script" (app, script) or "local" (script)."""
        if self._process is None or self._process.poll() is not None:
            self._start()
        line = " ".join([verb + ("-list" if as_list else "")] + [_hex(s) for s in strings]) + "\n"
        try:
            self._process.stdin.write(line.encode("ascii"))
            self._process.stdin.flush()
            reply = self._read_line(timeout)
        except (BrokenPipeError, RelayError):
            # A relay stuck in a send to a busy or dead application is
            # replaced, so the next request starts clean.
            self.close()
            raise
        code, *tokens = [token for token in reply.split(" ") if token]
        if code != "0":
            raise TclError(_unhex(tokens[0]) if tokens else "")
        if as_list:
            return [_unhex(token) for token in tokens]
        return _unhex(tokens[0]) if tokens else ""

    def _read_line(self, timeout):
        deadline = time.monotonic() + timeout
        out = self._process.stdout
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RelayError(f"no reply from the Tk send relay within {timeout}s")
            if select.select([out], [], [], left)[0]:
                chunk = os.read(out.fileno(), 65536)
                if not chunk:
                    raise RelayError(f"the Tk send relay exited; see {self._log_path}")
                self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line.decode("ascii")

    def close(self):
        if self._process is not None:
            close_line_process(self._process)
            self._process = None
