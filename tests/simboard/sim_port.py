"""The board's serial port: a pseudo-terminal published at a stable path.

The simulator keeps its own handle on the slave side so the pty survives
mpremote opening and closing it once per run.
"""

import contextlib
import errno
import os
import select
import signal
import termios
import time
import tty

# If nobody reads the slave for this long, what we sent is stale: drop it.
STALE_OUTPUT_SECONDS = 1.0


def _replace_atomically(path, make):
    temporary = f"{path}.{os.getpid()}.tmp"
    make(temporary)
    os.replace(temporary, path)


def _remove_quietly(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


# The signals that stop the simulator: held while a read is logged, so that what was
# read is in the wire log before a stop can interrupt.
STOP_SIGNALS = {signal.SIGTERM, signal.SIGINT}


class SimPort:
    def __init__(self, link=None, port_file=None, wire_log=None):
        self._link = link
        self._port_file = port_file
        self.master = self._slave = None
        self.path = None
        # Every byte the host sends, in order, as the board reads it.
        self._wire_log = open(wire_log, "ab", buffering=0) if wire_log else None

    @property
    def is_open(self):
        return self.master is not None

    def open(self):
        self.master, self._slave = os.openpty()
        tty.setraw(self._slave)  # no echo, no line editing, no CR/LF mapping
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self._slave)
        if self._link:
            _replace_atomically(self._link, lambda tmp: os.symlink(self.path, tmp))
        if self._port_file:
            def write(tmp):
                with open(tmp, "w") as port_file:
                    port_file.write(self.path + "\n")
            _replace_atomically(self._port_file, write)

    def close(self):
        """Unplug: the path disappears and a host still holding the port gets EIO."""
        for path in (self._link, self._port_file):
            if path:
                _remove_quietly(path)
        for fd in (self.master, self._slave):
            if fd is not None:
                os.close(fd)
        self.master = self._slave = None

    def wait_readable(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        return bool(ready)

    def read(self):
        if self._wire_log is None:
            return self._read()
        with _signals_held():
            data = self._read()
            self._wire_log.write(data)
        return data

    def _read(self):
        try:
            return os.read(self.master, 4096)
        except BlockingIOError:
            return b""
        except OSError as error:
            if error.errno != errno.EIO:
                raise
            time.sleep(0.05)  # no slave handle open: nothing to read
            return b""

    def discard_input(self):
        while self.read():
            pass

    def write(self, data):
        view = memoryview(data)
        stuck_since = None
        while view:
            try:
                view = view[os.write(self.master, view):]
                stuck_since = None
            except BlockingIOError:
                now = time.monotonic()
                stuck_since = stuck_since or now
                if now - stuck_since > STALE_OUTPUT_SECONDS:
                    termios.tcflush(self._slave, termios.TCIFLUSH)
                    stuck_since = None
                select.select([], [self.master], [], 0.05)
            except OSError as error:
                if error.errno == errno.EIO:
                    return
                raise


@contextlib.contextmanager
def _signals_held():
    held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
