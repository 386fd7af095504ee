"""Another program grabbing the board's port once the host lets go of it.

Every later connect fails at once with "failed to access", as when ModemManager
probes a fresh port. The port is taken at the moment the trigger is seen, while
the host still has it open: a program that waited for the host to close it and
then locked it would race the host's next connect, and on a busy machine lose.
New opens are refused by locking the pty (what unlockpt undoes); the host that
has it open finishes its session undisturbed.
"""

import fcntl
import struct

TIOCSPTLCK = 0x40045431  # _IOW('T', 0x31, int): lock/unlock the pty's slave side against opens


class PortTaker:
    def __init__(self, log):
        self._log = log
        self._taken = False

    def take(self, port_path, master_fd):
        if self._taken:
            return
        fcntl.ioctl(master_fd, TIOCSPTLCK, struct.pack("i", 1))
        self._taken = True
        self._log.record("taken", port=port_path)
