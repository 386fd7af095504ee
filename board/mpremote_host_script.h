#pragma once
// The program run by the long-lived helper interpreter: it imports mpremote
// once, then runs its entry point once per request, exactly as the `mpremote`
// command would run it (sys.argv set for the run and restored afterwards).
//
// Channel: a socket on fd 3. Requests arrive one per line as a JSON array of
// hex-encoded words, decoded as the interpreter decodes a real command line; replies leave as lines: "ready VERSION" or "unavailable WHY" once, then
// one per run, "exit CODE" or "failed WHY". stdout and stderr are the program's own.

namespace zelbrim::board {

inline constexpr const char* mpremote_host_script = R"PY(
import os, sys
# "python -c" puts the working directory first on the module path; the real
# command does not, and a stray json.py there must not replace the library.
if sys.path and sys.path[0] in ("", "."):
    del sys.path[0]
import json, socket, traceback, weakref

channel = socket.socket(fileno=3)
requests = channel.makefile("rb")
replies = channel.makefile("w", encoding="utf-8", errors="replace")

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
    import serial
except BaseException as error:
    reply("unavailable " + repr(error))
    sys.exit(0)

# A fresh process releases its serial port when it ends; here every port a run
# opened is closed after it, so the next run connects afresh as a new process would.
opened_ports = weakref.WeakSet()
original_init = serial.Serial.__init__
def tracking_init(self, *args, **kwargs):
    opened_ports.add(self)
    original_init(self, *args, **kwargs)
serial.Serial.__init__ = tracking_init

def exit_status(code):
    # What the interpreter would turn sys.exit(code) into.
    if code is None:
        return 0
    if isinstance(code, int):
        return code & 0xFF
    print(code, file=sys.stderr)
    return 1

reply("ready " + mpremote_version)
for line in requests:
    saved_argv = sys.argv
    sys.argv = [os.fsdecode(bytes.fromhex(word)) for word in json.loads(line)]
    try:
        try:
            outcome = "exit %d" % exit_status(main())
        except SystemExit as stop:
            outcome = "exit %d" % exit_status(stop.code)
    except BaseException as error:
        traceback.print_exc()
        outcome = "failed mpremote raised " + repr(error)
    finally:
        sys.argv = saved_argv
        for port in list(opened_ports):
            try:
                port.close()
            except Exception:
                pass
        sys.stdout.flush()
        sys.stderr.flush()
    reply(outcome)
)PY";

}  // namespace zelbrim::board
