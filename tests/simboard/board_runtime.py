"""Runs Python code sent to the board, with MicroPython's modules and error format."""

import builtins
import errno
import time
import traceback

import board_modules

STDIN = "<stdin>"


def _exception_line(error):
    if isinstance(error, OSError) and isinstance(error.args[0] if error.args else None, int):
        number = error.args[0]
        name = errno.errorcode.get(number)
        return f"OSError: [Errno {number}] {name}" if name else f"OSError: {number}"
    if isinstance(error, KeyboardInterrupt):
        return "KeyboardInterrupt: "
    name = type(error).__name__
    if isinstance(error, SyntaxError):
        return f"{name}: invalid syntax" if name == "SyntaxError" else f"{name}: {error.msg}"
    return f"{name}: {error}" if error.args else name


def format_board_error(error):
    """The traceback text MicroPython prints, with its CRLF line ends."""
    lines = ["Traceback (most recent call last):"]
    if isinstance(error, SyntaxError):
        lines.append(f'  File "{STDIN}", line {error.lineno or 1}')
    else:
        for frame, line in traceback.walk_tb(error.__traceback__):
            if frame.f_code.co_filename == STDIN:
                lines.append(f'  File "{STDIN}", line {line}, in {frame.f_code.co_name}')
    lines.append(_exception_line(error))
    return "\r\n".join(lines) + "\r\n"


class BoardRuntime:
    """One interpreter session; soft and hard resets start a fresh one."""

    def __init__(self, filesystem, interrupted):
        # interrupted() returns True once the host sent Ctrl-C; sleeps poll it.
        self._fs = filesystem
        self._interrupted = interrupted
        self._output = []
        self.restart()

    def restart(self):
        self._fs.reboot()
        self._modules = {}
        self.namespace = {"__name__": "__main__", "__builtins__": self._builtins()}

    def _builtins(self):
        board_builtins = dict(vars(builtins))
        board_builtins.update(
            __import__=self._import, open=self._fs.open, print=self._print, input=self._input
        )
        for name in ("exit", "quit", "help", "copyright", "credits", "license"):
            board_builtins.pop(name, None)
        return board_builtins

    def _make_module(self, name):
        if name == "os":
            return self._fs.os_module()
        if name == "time":
            return board_modules.time_module(self._sleep)
        if name == "machine":
            return board_modules.machine_module()
        if name == "hashlib":
            return board_modules.hashlib_module()
        if name == "sys":
            return board_modules.sys_module(self._output.append)
        if name == "gc":
            return board_modules.gc_module()
        if name in board_modules.HOST_MODULES:
            return board_modules.host_module(name)
        return None

    def _import(self, name, globals=None, locals=None, fromlist=(), level=0):
        # MicroPython also answers to the old u-prefixed names (uos, utime, ...).
        key = board_modules.U_ALIASES.get(name, name)
        if key not in self._modules:
            module = self._make_module(key)
            if module is None:
                raise ImportError(f"no module named '{name}'")
            self._modules[key] = module
        return self._modules[key]

    def _print(self, *args, sep=" ", end="\n", file=None):
        text = sep.join(str(arg) for arg in args) + end
        if file is not None and hasattr(file, "write"):
            file.write(text)
        else:
            self._output.append(text)

    def _input(self, prompt=""):
        raise OSError(errno.EIO, "EIO")

    def _sleep(self, seconds):
        deadline = time.monotonic() + max(0.0, seconds)
        while True:
            if self._interrupted():
                raise KeyboardInterrupt()
            left = deadline - time.monotonic()
            if left <= 0:
                return
            time.sleep(min(left, 0.01))

    def _take_output(self):
        text = "".join(self._output).replace("\r\n", "\n").replace("\n", "\r\n")
        self._output.clear()
        return text.encode("utf-8", "surrogateescape")

    def run(self, source, show_value=False):
        """Run code; return (stdout bytes, error bytes).

        Board-wide events (reset, vanish, hang) propagate as BaseException.
        show_value: like the friendly REPL, print the repr of a lone expression.
        """
        text = source.decode("utf-8", "replace") if isinstance(source, bytes) else source
        try:
            code, is_expression = None, False
            if show_value:
                try:
                    code, is_expression = compile(text, STDIN, "eval", dont_inherit=True), True
                except SyntaxError:
                    pass
            if code is None:
                code = compile(text, STDIN, "exec", dont_inherit=True)
            value = eval(code, self.namespace)
            if is_expression and value is not None:
                self._output.append(repr(value) + "\n")
            error = b""
        except (Exception, SystemExit, KeyboardInterrupt) as caught:
            error = format_board_error(caught).encode("utf-8", "replace")
        return self._take_output(), error
