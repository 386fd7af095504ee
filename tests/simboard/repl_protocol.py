"""MicroPython's REPL on the wire: friendly REPL, raw REPL and raw-paste mode.

Bytes from the host go in through feed(); everything the board says goes out
through send(), immediately, because the host waits for some replies (the
raw-paste ack, "OK") before the code runs to completion.
"""

import time

from board_modules import MACHINE_NAME, VERSION
from board_signals import BoardHung, BoardSoftReset, BoardVanished

CTRL_A, CTRL_B, CTRL_C, CTRL_D, CTRL_E = 0x01, 0x02, 0x03, 0x04, 0x05
BACKSPACES = (0x08, 0x7F)

RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n"
FRIENDLY_BANNER = (
    f"MicroPython {VERSION}; {MACHINE_NAME}\r\nType \"help()\" for more information.\r\n"
).encode()
SOFT_REBOOT = b"MPY: soft reboot\r\n"
PROMPT = b">>> "

FRIENDLY, RAW, RAW_PASTE = "friendly", "raw", "raw-paste"


class ReplProtocol:
    def __init__(self, runtime, send, log, raw_paste=True, window=128, quiet=(), vanish_at_reset=False):
        self._runtime = runtime
        self._send = send
        self._log = log
        self._raw_paste = raw_paste
        self._window = window
        self._quiet = list(quiet)  # (answer, connection, ms or None for good), each fires once
        self._vanish_at_reset = vanish_at_reset
        self._connections = 0  # soft resets in the raw REPL: mpremote makes one per run
        self.boot()

    def _before_answer(self, answer):
        """Silence the board before `answer` when a --quiet-at fault says so."""
        for fault in self._quiet:
            kind, connection, ms = fault
            if kind == answer and connection == self._connections:
                self._quiet.remove(fault)
                if ms is None:
                    self._log.record("hang", path=None, at=answer)
                    raise BoardHung(None)
                self._log.record("pause", at=answer, ms=ms)
                time.sleep(ms / 1000)
                self._log.record("resume", at=answer)
                return

    def boot(self):
        """State after power-up: friendly REPL, nothing typed yet."""
        self.mode = FRIENDLY
        self._line = bytearray()
        self._window_left = self._window

    def feed(self, data):
        for byte in data:
            if self.mode == FRIENDLY:
                self._friendly(byte)
            elif self.mode == RAW:
                self._raw(byte)
            else:
                self._paste(byte)

    # --- friendly REPL ---

    def _friendly(self, byte):
        if byte == CTRL_A:
            self._line.clear()
            self.mode = RAW
            self._send(b"\r\n" + RAW_BANNER + b">")
        elif byte == CTRL_B:
            self._line.clear()
            self._send(b"\r\n" + FRIENDLY_BANNER + PROMPT)
        elif byte == CTRL_C:
            self._line.clear()
            self._send(b"\r\n" + PROMPT)
        elif byte == CTRL_D and not self._line:
            self._send(b"\r\n")
            self._soft_reboot()
        elif byte == ord("\r"):
            self._send(b"\r\n")
            line, self._line = bytes(self._line), bytearray()
            if not line.strip() or self._run(line, FRIENDLY):
                self._send(PROMPT)
        elif byte in BACKSPACES:
            if self._line:
                self._line.pop()
                self._send(b"\x08 \x08")
        elif byte >= 0x20 or byte == ord("\t"):
            self._line.append(byte)
            self._send(bytes([byte]))

    # --- raw REPL ---

    def _raw(self, byte):
        if byte == CTRL_A:
            if self._line == b"\x05A":
                self._line.clear()
                self._start_paste()
            else:
                self._line.clear()
                self._send(RAW_BANNER + b">")
        elif byte == CTRL_B:
            self._line.clear()
            self.mode = FRIENDLY
            self._send(b"\r\n" + FRIENDLY_BANNER + PROMPT)
        elif byte == CTRL_C:
            self._line.clear()
        elif byte == CTRL_D:
            code, self._line = bytes(self._line), bytearray()
            if code:
                self._before_answer("ok")
            self._send(b"OK")
            if not code:
                # Ctrl-D on an empty raw REPL: soft reset (mpremote does this on every connect).
                self._send(b"\r\n")
                self._soft_reboot()
                return
            self._run(code, RAW)
        else:
            self._line.append(byte)

    def _start_paste(self):
        if not self._raw_paste:
            # Board understands the request but refuses: host falls back to plain raw REPL.
            self._send(b"R\x00")
            return
        self._before_answer("paste-answer")
        self.mode = RAW_PASTE
        self._window_left = self._window
        self._send(b"R\x01" + self._window.to_bytes(2, "little"))

    def _paste(self, byte):
        if byte in (CTRL_C, CTRL_D):
            self.mode = RAW
            code, self._line = bytes(self._line), bytearray()
            if self._vanish_at_reset and b"machine.reset()" in code:
                # Unplugged the moment the reset's code arrives: no acknowledgement.
                raise BoardVanished(None, 0)
            self._send(b"\x04")  # end of data acknowledged
            if byte == CTRL_C:
                self._send(b"\x04KeyboardInterrupt: \r\n\x04>")
            else:
                self._run(code, RAW_PASTE)
            return
        self._line.append(byte)
        self._window_left -= 1
        if self._window_left == 0:
            self._window_left = self._window
            self._before_answer("grant")
            self._send(b"\x01")  # room for another window

    # --- running code ---

    def _run(self, code, mode):
        """Returns False when the code soft-reset the board (the prompt is already out)."""
        self._log.record("exec", mode=mode, size=len(code),
                         head=code[:60].decode("utf-8", "replace"))
        try:
            out, err = self._runtime.run(code, show_value=(mode == FRIENDLY))
        except BoardSoftReset:
            self._soft_reboot()
            return False
        if mode == FRIENDLY:
            self._send(out + err)
        else:
            self._send(out + b"\x04" + err + b"\x04>")
        return True

    def _soft_reboot(self):
        if self.mode != FRIENDLY:
            self._connections += 1
        self._log.record("soft_reset", mode=self.mode if self.mode != RAW_PASTE else RAW)
        self._runtime.restart()
        self._line.clear()
        self._send(SOFT_REBOOT)
        if self.mode == FRIENDLY:
            self._send(FRIENDLY_BANNER + PROMPT)
        else:
            self.mode = RAW
            self._send(RAW_BANNER + b">")
