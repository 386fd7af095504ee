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
  helper -> program, once:   "ready VERSION HOW"  mpremote VERSION is loaded; HOW is
                             "fast" when its waits for the board wake on the
                             board's answer (see wait_on_the_port), "plain" when
                             mpremote runs untouched
                             "unavailable WHY"    it is not; the helper then ends
  program -> helper:         [ID, "HEX", ...]     a JSON array: the request's
                             number, then each word of the command line as the
                             hex of its bytes (argv[0] included)
                             [ID, "HEX", ..., {"file": "HEX"}]  the same, with an
                             open file handed over with the line's first byte
                             (SCM_RIGHTS): the file that was judged for the copy
                             whose source path is that hex. mpremote's `fs cp`
                             reads it where it would open that path
                             (see read_handed_file)
                             [ID, "HEX", ..., {"file": "HEX", "handle": N}]  the
                             same on Windows: the program has put the open file
                             into this process (DuplicateHandle: read-only, not
                             inheritable) as handle N, which is ours from then on
                             A request whose announced file did not come (no
                             descriptor with it; on Windows no usable handle N) is
                             answered "ID refused: ..." and nothing runs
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

import builtins  # noqa: E402
import contextlib  # noqa: E402
import hashlib  # noqa: E402
import inspect  # noqa: E402
import json  # noqa: E402
import select  # noqa: E402
import signal  # noqa: E402
import socket  # noqa: E402
import time  # noqa: E402
import traceback  # noqa: E402
import weakref  # noqa: E402

CHANNEL_FD = 3
# mpremote gives up on the board after 10 s of silence everywhere but in three
# reads (the raw-paste answer, a flow-control grant, the raw REPL's "OK"); those
# get the same 10 s here.
SILENCE_LIMIT_S = 10.0
# mpremote's own poll interval: a wait for the board still lasts at most this long, so
# every timeout is checked as often as mpremote checks it.
POLL_S = 0.01
# The only mpremote whose waits are replaced, and the sha256 of the source of the
# function replaced, SerialTransport.read_until, as that version ships it.
FAST_VERSION = "1.26.1"
READ_UNTIL_SHA256 = "08d38b0dad2a5f87a44aedbde675c65cdfed23e58a3cd18bef828d89a1a2a8d9"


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
        # Bytes already waiting are read at once: no wait to bound (and on Windows no
        # reconfiguring of the port twice).
        if port.in_waiting >= size:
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


def wait_for_a_byte(serial_class):
    """wait(port): waits up to POLL_S seconds for the port to have a byte; returns the
    byte when it had to read it to wake (Windows), else b"" (the byte stays waiting).

    Any trouble with the port (it has gone, or is not a plain local port) makes it sleep
    out the POLL_S instead, as mpremote does: the caller's next look at the port then
    meets the trouble where mpremote itself meets it."""

    def sleep_out(started):
        time.sleep(max(0.0, started + POLL_S - time.monotonic()))
        return b""

    def wait_posix(port):
        started = time.monotonic()
        try:
            if select.select([port.fd], [], [], POLL_S)[0] and port.in_waiting:
                return b""
        except Exception:
            pass
        # Timed out, or readable with nothing to read (a port that has gone).
        return sleep_out(started)

    def wait_windows(port):
        # pyserial's read with a timeout returns at the first byte. The port has no timeout
        # of its own (mpremote opens it with none); it gets one for this read only.
        started = time.monotonic()
        try:
            port.timeout = POLL_S
            try:
                return port.read(1)
            finally:
                port.timeout = None
        except Exception:
            return sleep_out(started)

    def wait(port):
        if type(port) is not serial_class or port.timeout is not None:
            return sleep_out(time.monotonic())
        return wait_windows(port) if os.name == "nt" else wait_posix(port)

    return wait


def wait_on_the_port(transport_class, serial_class):
    """Replace mpremote 1.26.1's SerialTransport.read_until with the same loop whose
    10 ms sleep between looks at the port is a wait that ends when a byte arrives.

    The bytes read, their order, what is handed to data_consumer, every timeout
    check and the result are the original's; only the sleeping differs."""
    wait = wait_for_a_byte(serial_class)

    def read_until(self, min_num_bytes, ending, timeout=10, data_consumer=None, timeout_overall=None):
        assert data_consumer is None or len(ending) == 1
        assert isinstance(timeout, (type(None), int, float))
        assert isinstance(timeout_overall, (type(None), int, float))

        data = b""
        begin_overall_s = begin_char_s = time.monotonic()
        while True:
            if data.endswith(ending):
                break
            elif self.serial.inWaiting() > 0:
                new_data = self.serial.read(1)
            else:
                if timeout is not None and time.monotonic() >= begin_char_s + timeout:
                    break
                if timeout_overall is not None and time.monotonic() >= begin_overall_s + timeout_overall:
                    break
                new_data = wait(self.serial)
                if not new_data:
                    continue
            if data_consumer:
                data_consumer(new_data)
                data = new_data
            else:
                data = data + new_data
            begin_char_s = time.monotonic()
        return data

    transport_class.read_until = read_until


def make_waits_fast(mpremote_version, serial_class):
    """Replace mpremote's waits for the board where that is known to be right: in the
    version they were written for, with the function replaced exactly as it ships.
    Whether they were replaced ("fast") or not ("plain")."""
    if mpremote_version != FAST_VERSION:
        return "plain"
    try:
        from mpremote.transport_serial import SerialTransport

        source = inspect.getsource(SerialTransport.read_until)
    except Exception:
        return "plain"
    if hashlib.sha256(source.encode("utf-8")).hexdigest() != READ_UNTIL_SHA256:
        return "plain"
    wait_on_the_port(SerialTransport, serial_class)
    return "fast"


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


@contextlib.contextmanager
def read_handed_file(path, descriptor):
    """For one run: when mpremote's `fs cp` opens exactly `path` to read it, it gets
    the handed file instead. The program judged that file (where it is, whose it
    is) and opened it; the name may lead to another file by now. Any other open,
    and a second one of the same path, goes to the file system as always. The
    descriptor is ours, and closed after the run."""
    try:
        import mpremote.commands as commands

        copy_code = commands.do_filesystem_cp.__code__
    except Exception:
        commands = None
    own_open = commands is not None and "open" in vars(commands)
    plain_open = vars(commands).get("open", builtins.open) if commands is not None else builtins.open
    handed = [descriptor]

    def open_handed(file, mode="r", *args, **kwargs):
        if (handed and file == path and mode == "rb" and not args and not kwargs
                and sys._getframe(1).f_code is copy_code):
            return builtins.open(handed.pop(), "rb", closefd=False)
        return plain_open(file, mode, *args, **kwargs)

    if commands is not None:
        commands.open = open_handed
    try:
        yield
    finally:
        if commands is not None:
            if own_open:
                commands.open = plain_open
            else:
                del commands.open
        os.close(descriptor)


class RequestLines:
    """The request lines from the socket, and the descriptors that came with them.
    The program sends a request only once the last one is answered, so whatever
    descriptor arrives while a line is read came with that line."""

    MAX_DESCRIPTORS = 4

    def __init__(self, channel):
        self.channel = channel
        self.buffer = b""
        self.descriptors = []
        self.truncated = False

    def __iter__(self):
        return self

    def __next__(self):
        while b"\n" not in self.buffer:
            data, ancillary, flags, _ = self.channel.recvmsg(
                65536, socket.CMSG_SPACE(self.MAX_DESCRIPTORS * 4), getattr(socket, "MSG_CMSG_CLOEXEC", 0))
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                    count = len(payload) // 4
                    self.descriptors.extend(int.from_bytes(payload[i * 4:i * 4 + 4], sys.byteorder)
                                            for i in range(count))
            self.truncated = self.truncated or bool(flags & socket.MSG_CTRUNC)
            if not data:
                raise StopIteration
            self.buffer += data
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line

    def take_descriptors(self):
        """The descriptors that came with the last line, and whether some were lost."""
        taken, truncated = self.descriptors, self.truncated
        self.descriptors, self.truncated = [], False
        for descriptor in taken:
            os.set_inheritable(descriptor, False)
        return taken, truncated


def handed_handle(handed):
    """Windows: the descriptors of the file the request hands over, as handle N in its
    {"file": ..., "handle": N}, and whether one announced did not come."""
    handle = handed.get("handle") if handed else None
    if handle is None:
        return [], False
    import msvcrt

    try:
        if type(handle) is not int:
            raise ValueError(handle)
        return [msvcrt.open_osfhandle(handle, os.O_RDONLY)], False
    except (OSError, ValueError, OverflowError):
        return [], True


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
    return RequestLines(channel), channel.makefile("w", encoding="utf-8", errors="replace")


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
    how = make_waits_fast(mpremote_version, serial.Serial)
    reply("ready %s %s" % (mpremote_version, how))
    for line in requests:
        request = json.loads(line)
        handed = request.pop() if isinstance(request[-1], dict) else None
        descriptors, truncated = requests.take_descriptors() if hasattr(requests, "take_descriptors") \
            else handed_handle(handed)
        if truncated or len(descriptors) != (1 if handed else 0):
            # The file to read is not the one announced: nothing is run, and the
            # program, which expects an exit status, stops this helper.
            for descriptor in descriptors:
                os.close(descriptor)
            reply("%d refused: %d open files came with it" % (request[0], len(descriptors)))
            continue
        argv = [os.fsdecode(bytes.fromhex(word)) for word in request[1:]]
        source = read_handed_file(os.fsdecode(bytes.fromhex(handed["file"])), descriptors[0]) if handed \
            else contextlib.nullcontext()
        try:
            with source:
                status = run_once(main, argv)
        finally:
            close_ports()
        reply("%d exit %d" % (request[0], status))


if __name__ == "__main__":
    serve()
