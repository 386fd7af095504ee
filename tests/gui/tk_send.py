"""Talks to a running Tk application through Tk's `send`, relayed by `wish`.

The relay (tk_send_relay.tcl) stays up for the whole desktop, so a request
costs one round trip instead of starting an interpreter. The same relay runs
in a Windows tclsh under Wine, where it reaches the application through Tcl's
`dde` instead (tests/windows/wine.py).
"""

import os
import select
import socket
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
    def __init__(self, env, log_path, argv=("wish", str(RELAY_SCRIPT)), over_tcp=False):
        """argv: the command that runs the relay script. over_tcp: the relay connects to a port on
        127.0.0.1 (given to it as its last argument) instead of using its stdin and stdout."""
        self._env = env
        self._log_path = log_path
        self._argv = list(argv)
        self._over_tcp = over_tcp
        self._process = None
        self._connection = None
        self._buffer = b""

    def _start(self):
        self._buffer = b""
        if not self._over_tcp:
            with open(self._log_path, "ab") as log:
                self._process = subprocess.Popen(self._argv, stdin=subprocess.PIPE,
                                                 stdout=subprocess.PIPE, stderr=log, env=self._env)
            return
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            with open(self._log_path, "ab") as log:
                self._process = subprocess.Popen([*self._argv, str(listener.getsockname()[1])],
                                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=self._env)
            deadline = time.monotonic() + 60
            while not select.select([listener], [], [], 0.5)[0]:
                if self._process.poll() is not None or time.monotonic() > deadline:
                    stop_process(self._process)
                    self._process = None
                    raise RelayError(f"the relay did not connect; see {self._log_path}")
            self._connection, _ = listener.accept()

    def _write(self, data):
        if self._connection is not None:
            self._connection.sendall(data)
        else:
            self._process.stdin.write(data)
            self._process.stdin.flush()

    def _reader(self):
        return self._connection if self._connection is not None else self._process.stdout

    def request(self, verb, *strings, as_list=False, timeout=DEFAULT_TIMEOUT):
        """verb is "send" (app, words...), "script" (app, script) or "local" (script)."""
        if self._process is None or self._process.poll() is not None:
            self._start()
        line = " ".join([verb + ("-list" if as_list else "")] + [_hex(s) for s in strings]) + "\n"
        try:
            self._write(line.encode("ascii"))
            reply = self._read_line(timeout)
        except (BrokenPipeError, ConnectionError, RelayError):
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
        out = self._reader()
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
        if self._connection is not None:
            self._connection.close()
            self._connection = None
            stop_process(self._process, grace=1.0)
            self._process = None
        if self._process is not None:
            close_line_process(self._process)
            self._process = None
