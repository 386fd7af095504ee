"""Things that happen to the whole board while user code runs.

They derive from BaseException so that `except Exception` in code sent by the
host cannot swallow them; the main loop handles each one.
"""


class BoardReset(BaseException):
    """machine.reset(): the board reboots and its USB port drops."""


class BoardSoftReset(BaseException):
    """machine.soft_reset(): the interpreter restarts, the port stays."""


class BoardVanished(BaseException):
    """The board was unplugged in the middle of a file transfer."""

    def __init__(self, path, bytes_written):
        super().__init__(path, bytes_written)
        self.path = path
        self.bytes_written = bytes_written


class BoardHung(BaseException):
    """The board stops answering anything until it is killed."""

    def __init__(self, path):
        super().__init__(path)
        self.path = path


class SimulatorStop(BaseException):
    """SIGTERM/SIGINT sent to the simulator process itself."""
