"""Runs mpremote's entry point once per request, in one long-lived interpreter.

The program starts it once from the Python that the `mpremote` on PATH is
installed in, and then asks it for one run per copy or reset instead of
starting a new `mpremote` process each time. Each run must end as the
`mpremote` command would: the same output, the same exit status.

Protocol, on the channel (stdout and stderr are the program's own and carry
mpremote's output). On Linux the channel is the socket that is file
descriptor 3; on Windows it is two pipes, whose handles are the last two words
of the command line (sys.argv[1] to read requests, sys.argv[2] to write
replies); the bootstrap leaves its reader of the first as `requests_channel`.
Every message is one line of UTF-8.

  program -> helper, first:  "SIZE" and then SIZE bytes: this file. The
                             command line is only a short bootstrap ("python -c
                             ...", see mpremote_host.cpp) that reads and runs it
  helper -> program, once:   "ready VERSION"      mpremote VERSION is loaded
                             "unavailable WHY"    it is not; the helper then ends
  program -> helper:         [ID, "HEX", ...]     a JSON array: the request's
                             number, then each word of the command line as the
                             hex of its bytes (argv[0] included)
  helper -> program:         "ID exit STATUS"     that run ended with this exit
                             status, 0-255, as the interpreter would report it

Exactly one reply per request, carrying the request's ID. Anything else on the
channel means the helper is failing: the program stops it and starts a new one
for the next run. End of input tells the helper to end.
"""

import os
import sys

# "python -c" puts the working directory first on the module path; the real
# command does not, and a stray json.py there must not replace the library.
if sys.path and sys.path[0] in ("", "."):
    del sys.path[0]

import json  # noqa: E402
import select  # noqa: E402
import signal  # noqa: E402
import socket  # noqa: E402
import traceback  # noqa: E402
import weakref  # noqa: E402

CHANNEL_FD = 3
# mpremote gives up on the board after 10 s of silence everywhere but in three
# reads (the raw-paste answer, a flow-control grant, the raw REPL's "OK"); those
# get the same 10 s here.
SILENCE_LIMIT_S = 10.0


def exit_status(code):
    """What the interpreter turns sys.exit(code) into."""
    if code is None:
        return 0
    if isinstance(code, int):
        return code & 0xFF
    print(code, file=sys.stderr)
    return 1


def bound_blocking_reads(serial_class, error_class, silence_limit=SILENCE_LIMIT_S):
    """Make a read on a port opened without a timeout give up after silence_limit
    seconds without a byte, raising error_class, instead of waiting for ever.
    Reads with a timeout of their own are left alone."""
    plain_read = serial_class.read

    def read(port, size=1):
        if port.timeout is not None or size <= 0:
            return plain_read(port, size)
        if not hasattr(port, "fd"):
            return read_with_port_timeout(port, size)
        data = b""
        while len(data) < size:
            ready, _, _ = select.select([port.fd], [], [], silence_limit)
            if not ready:
                raise error_class("no answer from the board for %d s" % silence_limit)
            # What is waiting arrives at once; a port that is readable with nothing
            # waiting has gone, and the plain read reports that as it always does.
            data += plain_read(port, min(size - len(data), max(port.in_waiting, 1)))
        return data

    def read_with_port_timeout(port, size):
        # Windows: no descriptor to wait on. The port's own timeout bounds each wait for
        # a byte instead, set for this read only; the port reads as it always does after.
        data = b""
        port.timeout = silence_limit
        try:
            while len(data) < size:
                chunk = plain_read(port, size - len(data))
                if not chunk:
                    raise error_class("no answer from the board for %d s" % silence_limit)
                data += chunk
        finally:
            port.timeout = None
        return data

    serial_class.read = read


def close_ports_after_each_run(serial_class):
    """A process releases its serial ports when it ends; here every port a run
    opened is closed after it, so the next run connects afresh."""
    opened = weakref.WeakSet()
    plain_init = serial_class.__init__

    def init(port, *args, **kwargs):
        opened.add(port)
        plain_init(port, *args, **kwargs)

    serial_class.__init__ = init

    def close_all():
        for port in list(opened):
            try:
                port.close()
            except Exception:
                pass

    return close_all


def print_traceback():
    """The traceback of the exception being handled, from mpremote's frames on,
    as the interpreter prints it for an uncaught one."""
    kind, error, frames = sys.exc_info()
    traceback.print_exception(kind, error, frames.tb_next if frames else None)
    sys.stderr.flush()


def run_once(main, argv):
    """One run of mpremote's entry point with sys.argv set; its exit status."""
    saved_argv = sys.argv
    sys.argv = argv
    try:
        return exit_status(main())
    except SystemExit as stop:
        return exit_status(stop.code)
    except KeyboardInterrupt:
        # The interpreter prints the traceback, then ends by SIGINT (on Windows with
        # STATUS_CONTROL_C_EXIT): so does the helper.
        print_traceback()
        if os.name == "nt":
            os._exit(0xC000013A - (1 << 32))
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        raise
    except BaseException:
        # An exception mpremote does not catch: traceback and status 1, as the command.
        print_traceback()
        return 1
    finally:
        sys.argv = saved_argv
        sys.stdout.flush()
        sys.stderr.flush()


def open_channel():
    """(requests, replies): a binary reader and a text writer. The channel is ours
    alone: nothing mpremote starts may inherit it."""
    if os.name == "nt":
        import msvcrt

        request_handle, reply_handle = int(sys.argv[1]), int(sys.argv[2])
        os.set_handle_inheritable(request_handle, False)
        os.set_handle_inheritable(reply_handle, False)
        # newline="\n": a text file on Windows would end every reply with CR LF otherwise.
        replies = open(msvcrt.open_osfhandle(reply_handle, 0), "w", encoding="utf-8", errors="replace",
                       newline="\n")
        return globals()["requests_channel"], replies
    os.set_inheritable(CHANNEL_FD, False)
    channel = socket.socket(fileno=CHANNEL_FD)
    return channel.makefile("rb"), channel.makefile("w", encoding="utf-8", errors="replace")


def serve():
    requests, replies = open_channel()

    def reply(text):
        try:
            replies.write(text.replace("\n", " ") + "\n")
            replies.flush()
        except OSError:
            # The program has closed its end (it is exiting): nobody is left to answer.
            os._exit(0)

    try:
        from importlib.metadata import version

        mpremote_version = version("mpremote")
        from mpremote.main import main
        from mpremote.transport import TransportError
        import serial
    except BaseException as error:
        reply("unavailable " + repr(error))
        return

    bound_blocking_reads(serial.Serial, TransportError)
    close_ports = close_ports_after_each_run(serial.Serial)
    reply("ready " + mpremote_version)
    for line in requests:
        request = json.loads(line)
        argv = [os.fsdecode(bytes.fromhex(word)) for word in request[1:]]
        try:
            status = run_once(main, argv)
        finally:
            close_ports()
        reply("%d exit %d" % (request[0], status))


if __name__ == "__main__":
    serve()
