"""Another program grabbing the board's port once the host lets go of it.

It holds an exclusive lock on the pty, the kind pyserial takes with
exclusive=True (as mpremote opens ports), so every later connect fails at
once with "failed to access", as when ModemManager probes a fresh port.
"""

import fcntl
import os
import threading


class PortTaker:
    def __init__(self, log):
        self._log = log
        self._thread = None
        self._fd = None

    def take(self, port_path):
        if self._thread is not None:
            return
        self._thread = threading.Thread(target=self._hold, args=(port_path,), daemon=True)
        self._thread.start()

    def _hold(self, port_path):
        fd = os.open(port_path, os.O_RDWR | os.O_NOCTTY)
        # Blocks while a host still holds the port and wakes the moment it closes it.
        fcntl.flock(fd, fcntl.LOCK_EX)
        self._fd = fd  # kept open, and so locked, until the simulator exits
        self._log.record("taken", port=port_path)
