#!/usr/bin/env python3
"""A simulated MicroPython board (RP2040) on a pseudo-terminal, for end-to-end tests.

The real mpremote talks to it as to a board: friendly REPL, raw REPL, raw-paste
mode with flow control, soft reset on connect. Code it receives runs in CPython
against MicroPython-like modules; the board's file system is a host folder.
See README.md for the options and the event log.
"""

import argparse
import os
import signal
import sys
import time

from board_fs import BoardFilesystem
from board_runtime import BoardRuntime
from board_signals import BoardHung, BoardReset, BoardVanished, SimulatorStop
from event_log import EventLog
from faults import (Faults, board_path, parse_name_and_count, parse_name_and_errno,
                    parse_name_and_milliseconds, parse_quiet)
from port_taker import PortTaker
from repl_protocol import ReplProtocol
from sim_port import SimPort


def _option_type(parse):
    def convert(text):
        try:
            return parse(text)
        except ValueError as error:
            raise argparse.ArgumentTypeError(str(error))

    convert.__name__ = parse.__name__
    return convert


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="Simulated MicroPython board on a pseudo-terminal. Prints 'PORT <path>' and "
        "then 'READY' on stdout once mpremote can connect. Stops on SIGTERM/SIGINT.",
        epilog="NAME is a board path: 'main.py' and '/main.py' are the same file.",
    )
    parser.add_argument("--fs", required=True, metavar="DIR",
                        help="host folder that is the board's file system (its '/')")
    parser.add_argument("--link", metavar="PATH",
                        help="symlink to the pty, kept pointing at the current port")
    parser.add_argument("--port-file", metavar="PATH",
                        help="file holding the pty path (rewritten when the port changes)")
    parser.add_argument("--log", metavar="FILE", help="append JSON-lines events to FILE")
    parser.add_argument("--wire-log", metavar="FILE",
                        help="append every byte the host sends, as the board reads it, to FILE")
    parser.add_argument("--no-raw-paste", action="store_true",
                        help="refuse raw-paste mode (answer R\\x00): mpremote uses plain raw REPL")
    parser.add_argument("--window", type=int, default=128,
                        help="raw-paste flow-control window in bytes (default 128, like rp2)")
    parser.add_argument("--reset-mode", choices=("stay", "replug"), default="stay",
                        help="after machine.reset(): 'stay' keeps the same pty and answers what "
                        "was sent meanwhile once --reboot-ms are over; 'replug' closes the pty "
                        "(link and port file vanish) and opens a new one after --reboot-ms "
                        "(default: stay)")
    parser.add_argument("--reboot-ms", type=int, default=200,
                        help="how long a hard reset takes (default 200)")
    parser.add_argument("--fail-write", action="append", default=[], metavar="NAME:ERRNO",
                        type=_option_type(parse_name_and_errno),
                        help="opening NAME for writing fails with OSError ERRNO "
                        "(e.g. ENOSPC, EIO, EACCES); repeatable")
    parser.add_argument("--fail-write-once", action="append", default=[], metavar="NAME:ERRNO",
                        type=_option_type(parse_name_and_errno),
                        help="like --fail-write, but only the first time NAME is opened for "
                        "writing; repeatable")
    parser.add_argument("--slow-write", action="append", default=[], metavar="NAME:MS",
                        type=_option_type(parse_name_and_milliseconds),
                        help="opening NAME for writing takes MS milliseconds; repeatable")
    parser.add_argument("--port-taken-after", action="append", default=[], metavar="NAME",
                        help="once NAME has been written, another program takes the port (the "
                        "connected host finishes undisturbed): later connects fail with 'failed to access'; "
                        "repeatable")
    parser.add_argument("--vanish-after-bytes", action="append", default=[], metavar="NAME:N",
                        type=_option_type(parse_name_and_count),
                        help="the board is unplugged once N bytes of NAME were written: pty "
                        "closed, link and port file removed, simulator exits; repeatable")
    parser.add_argument("--hang-on", action="append", default=[], metavar="NAME",
                        help="the board stops answering for good when NAME is opened for "
                        "writing; repeatable")
    parser.add_argument("--swap-host-files", action="append", default=[], nargs=3, metavar=("NAME", "A", "B"),
                        help="the host files A and B are put in each other's place when NAME is first "
                        "stat'ed on the board, and again when NAME is opened for writing: a file "
                        "swapped on the host while mpremote copies it, at fixed points; repeatable")
    parser.add_argument("--hang-at-connect", action="store_true",
                        help="the board never answers anything")
    parser.add_argument("--quiet-at", action="append", default=[], metavar="ANSWER:N[:MS]",
                        type=_option_type(parse_quiet),
                        help="in the Nth connection (soft reset in the raw REPL), the board's first "
                        "ANSWER (paste-answer, grant, ok) comes MS ms late, or without MS never: "
                        "the board then stops answering for good; repeatable")
    parser.add_argument("--busy-main", action="store_true",
                        help="the board runs a main.py that turned Ctrl-C off and loops for ever, "
                        "printing a line a second: the REPL is never reached")
    parser.add_argument("--vanish-at-reset", action="store_true",
                        help="the board is unplugged the moment the host sends it code that calls "
                        "machine.reset()")
    args = parser.parse_args(argv)
    if not 1 <= args.window <= 0xFFFF:
        parser.error("--window must be 1..65535")
    if not os.path.isdir(args.fs):
        parser.error(f"--fs {args.fs}: not a directory")
    return args


def make_faults(args):
    return Faults(
        fail_write=dict(args.fail_write),
        fail_write_once=dict(args.fail_write_once),
        slow_write=dict(args.slow_write),
        port_taken_after={board_path(name) for name in args.port_taken_after},
        vanish_after_bytes=dict(args.vanish_after_bytes),
        hang_on={board_path(name) for name in args.hang_on},
        hang_at_connect=args.hang_at_connect,
        swap_host_files={board_path(name): [a, b, "stat"] for name, a, b in args.swap_host_files},
    )


class Simulator:
    def __init__(self, args, log):
        self._args = args
        self._log = log
        self._port = SimPort(args.link, args.port_file, args.wire_log)
        self._pending = bytearray()  # read while code ran, not yet handled
        self._hung = args.hang_at_connect
        self._faults = make_faults(args)
        self._port_taker = PortTaker(log)
        filesystem = BoardFilesystem(args.fs, self._faults, log, self._file_written)
        self._runtime = BoardRuntime(filesystem, self._ctrl_c_arrived)
        self._protocol = ReplProtocol(self._runtime, self._port.write, log,
                                      raw_paste=not args.no_raw_paste, window=args.window,
                                      quiet=args.quiet_at, vanish_at_reset=args.vanish_at_reset)
        self._last_tick = 0.0

    def _file_written(self, path):
        if path in self._faults.port_taken_after:
            self._port_taker.take(self._port.path, self._port.master)

    def _ctrl_c_arrived(self):
        self._pending += self._port.read()
        cut = self._pending.find(b"\x03")
        if cut < 0:
            return False
        del self._pending[: cut + 1]
        return True

    def serve(self):
        self._port.open()
        self._log.record("ready", port=self._port.path)
        if self._hung:
            self._log.record("hang", path=None)
        print(f"PORT {self._port.path}")
        print("READY", flush=True)
        try:
            while self._port.is_open:
                self._step()
        finally:
            if self._port.is_open:
                # What the host sent last is in the wire log too, read or not.
                self._port.discard_input()
                self._port.close()

    def _step(self):
        if not self._pending:
            self._port.wait_readable(0.5)
        data = bytes(self._pending) + self._port.read()
        self._pending.clear()
        if self._args.busy_main:
            # kbd_intr(-1): Ctrl-C is just another byte for the program, which ignores input.
            if time.monotonic() - self._last_tick >= 1:
                self._last_tick = time.monotonic()
                self._port.write(b"tick\r\n")
            return
        if not data or self._hung:
            return  # a hung board still swallows input, like a real one's USB stack
        try:
            self._protocol.feed(data)
        except BoardReset:
            self._hard_reset()
        except BoardVanished as gone:
            self._log.record("vanish", path=gone.path, bytes=gone.bytes_written)
            self._port.close()
        except BoardHung:
            self._hung = True

    def _hard_reset(self):
        self._log.record("reset")
        self._pending.clear()
        if self._args.reset_mode == "replug":
            self._port.close()
            time.sleep(self._args.reboot_ms / 1000)
            self._port.open()
        else:
            # What the host sent before the reset is lost; what it sends while the
            # board reboots waits in the pty and is answered afterwards.
            self._port.discard_input()
            time.sleep(self._args.reboot_ms / 1000)
        self._runtime.restart()
        self._protocol.boot()
        self._log.record("boot", port=self._port.path)


def _stop(signum, frame):
    raise SimulatorStop()


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    signal.signal(signal.SIGTERM, _stop)
    signal.signal(signal.SIGINT, _stop)
    log = EventLog(args.log)
    try:
        Simulator(args, log).serve()
    except SimulatorStop:
        pass
    finally:
        log.record("stop")
        log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
