"""One running zelbrim on a test desktop: looked at through Tk send, driven by real X input."""

import os
import re
import signal
import subprocess
import time
from collections import namedtuple

from tk_send import DEFAULT_TIMEOUT, RelayError, TclError

# tk_messageBox with parent "." always uses this toplevel.
MESSAGE_BOX = ".__tk__messagebox"
_MESSAGE_BOX_ICONS = {
    "::tk::icons::error": "error",
    "::tk::icons::warning": "warning",
    "::tk::icons::information": "info",
    "::tk::icons::question": "question",
}

MessageBox = namedtuple("MessageBox", "title text icon")

# Records, for every release of button 1 on a ttk button, whether the button's own binding will
# invoke it (pressed and not disabled). It runs from the widget's tag, so before that binding.
_RELEASE_RECORDER = (
    "{w} {if {![info exists ::e2e_releases]} {set ::e2e_releases {}}\n"
    " if {[string first e2e_releases [bind $w <ButtonRelease-1>]] < 0} {\n"
    "  bind $w <ButtonRelease-1> {+lappend ::e2e_releases [list %W [%W instate pressed] [%W instate disabled]]}}\n"
    " llength $::e2e_releases}")
# The window under the point is w: winfo containing asks the X server, so a window manager's
# frame still covering w counts. For a ttk widget also: w has had the pointer's Enter (hover).
_UNDER_POINT = "{w x y} {expr {[winfo containing $x $y] eq $w}}"
_POINTER_ON = "{w x y} {expr {[winfo containing $x $y] eq $w && [$w instate hover]}}"


class Rect(namedtuple("Rect", "x y width height")):
    """A widget's area in screen coordinates."""

    @property
    def right(self):
        return self.x + self.width

    @property
    def bottom(self):
        return self.y + self.height

    @property
    def center(self):
        return self.x + self.width // 2, self.y + self.height // 2


class App:
    def __init__(self, desktop, workdir, argv, env, app_name, log_dir):
        self.desktop = desktop
        self.workdir = workdir
        self.app_name = app_name
        self.stdout_path = log_dir / "stdout.txt"
        self.stderr_path = log_dir / "stderr.txt"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            # Its own session, so a wrapper and everything it starts are stopped together.
            self.process = subprocess.Popen(argv, cwd=workdir, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=err, start_new_session=True)

    # -- process ------------------------------------------------------------

    @property
    def returncode(self):
        return self.process.poll()

    def stdout_text(self):
        return self.stdout_path.read_text(errors="replace")

    def stderr_text(self):
        return self.stderr_path.read_text(errors="replace")

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """Exit status of the program (of the wrapper, if there is one)."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"zelbrim still running after {timeout}s; stderr: {self.stderr_text()!r}") from None

    def kill(self):
        # SIGTERM first, so a wrapper such as the namespace rig can clean up after itself.
        for signal_number, grace in ((signal.SIGTERM, 3), (signal.SIGKILL, None)):
            if self.process.poll() is not None:
                return
            try:
                os.killpg(self.process.pid, signal_number)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(grace)
                return
            except subprocess.TimeoutExpired:
                pass

    # -- looking at it ------------------------------------------------------

    def send(self, *words, timeout=DEFAULT_TIMEOUT):
        """Run one command, given as its words, in the program; returns the result."""
        return self.desktop.relay.request("send", self.app_name, *words, timeout=timeout)

    def send_list(self, *words, timeout=DEFAULT_TIMEOUT):
        """send, with the result split as a Tcl list."""
        return self.desktop.relay.request("send", self.app_name, *words, as_list=True, timeout=timeout)

    def eval(self, script, timeout=DEFAULT_TIMEOUT):
        """Run a Tcl script in the program; returns the result."""
        return self.desktop.relay.request("script", self.app_name, script, timeout=timeout)

    def eval_list(self, script, timeout=DEFAULT_TIMEOUT):
        return self.desktop.relay.request("script", self.app_name, script, as_list=True, timeout=timeout)

    def wait_for(self, predicate, timeout=DEFAULT_TIMEOUT, what="condition", progress=None):
        """Poll predicate until it is truthy and return its value; Tcl errors count as "not yet".

        Fails at once when the program exits before the predicate holds. With progress (a
        function whose value changes while the work goes on), timeout is the longest time
        without progress, so a long run on a busy machine gets the time it needs."""
        deadline = time.monotonic() + timeout
        last_error = None
        seen = progress() if progress else None
        while True:
            if progress:
                now = progress()
                if now != seen:
                    seen = now
                    deadline = time.monotonic() + timeout
            try:
                value = predicate()
                if value:
                    return value
            except (TclError, RelayError) as error:
                last_error = error
            if self.process.poll() is not None:
                # It may have ended while the predicate was asking it; some predicates hold then.
                try:
                    value = predicate()
                    if value:
                        return value
                except (TclError, RelayError):
                    pass
                raise AssertionError(f"waiting for {what}: zelbrim exited with {self.process.returncode}; "
                                     f"stderr: {self.stderr_text()!r}")
            if time.monotonic() >= deadline:
                raise AssertionError(f"timed out after {timeout}s waiting for {what}"
                                     f" (last error: {last_error}); stderr: {self.stderr_text()!r}")
            time.sleep(0.05)

    def wait_for_window(self, timeout=DEFAULT_TIMEOUT):
        """Wait until start-up is over: footer built, main window placed by the window manager."""
        def placement():
            state = self.eval_list(
                "list [winfo exists .footer.credit] [winfo viewable .] [expr {[wm frame .] ne [winfo id .]}]"
                " [winfo rootx .] [winfo rooty .]")
            return state[:3] == ["1", "1", "1"] and tuple(state[3:])

        # The window manager may still move the window once after reparenting it.
        previous = [None]

        def steady():
            now = placement()
            settled = bool(now) and now == previous[0]
            previous[0] = now
            return settled
        self.wait_for(steady, timeout, "the main window")

    def widget_rect(self, path):
        values = self.send_list(
            "apply", "{w} {list [winfo rootx $w] [winfo rooty $w] [winfo width $w] [winfo height $w]}", path)
        return Rect(*map(int, values))

    def focus(self):
        """The widget with the keyboard focus, "" when the program has none."""
        return self.send("focus")

    def message_box(self):
        """The open tk_messageBox as (title, text, icon), or None."""
        values = self.send_list(
            "apply",
            "{w} {if {![winfo exists $w] || ![winfo viewable $w]} {return {}}\n"
            " list [wm title $w] [$w.msg cget -text] [$w.bitmap cget -image]}",
            MESSAGE_BOX)
        if not values:
            return None
        title, text, image = values
        return MessageBox(title, text, _MESSAGE_BOX_ICONS.get(image, image))

    def wait_for_message_box(self, timeout=DEFAULT_TIMEOUT):
        return self.wait_for(self.message_box, timeout, "a message box")

    def client_window_id(self):
        """X id of the toplevel the window manager manages (Tk's wrapper around ".")."""
        inner = self.send("winfo", "id", ".")
        tree = self.desktop.run(["xwininfo", "-children", "-id", inner])
        match = re.search(r"Parent window id: (0x[0-9a-fA-F]+)", tree)
        if not match:
            raise AssertionError(f"cannot find the parent of window {inner}: {tree!r}")
        return match.group(1)

    def screenshot(self, path):
        """The main window with its frame, as the user sees it."""
        self.send("update", "idletasks")
        self.desktop.screenshot(path, window=self.send("wm", "frame", "."))

    # -- acting as the user -------------------------------------------------

    def click(self, path, button=1):
        self._point_at(path, "winfo containing", _UNDER_POINT)
        self.desktop.xdotool("click", button)

    def _point_at(self, path, what, check, timeout=DEFAULT_TIMEOUT):
        """Put the pointer on path's centre and wait until check ({w x y} -> 1) holds there.

        A closed message box's frame can stay on screen a moment after the box has gone, until
        the window manager gets round to removing it; a click then lands on the frame."""
        if self.send("winfo", "viewable", path) != "1":
            raise AssertionError(f"cannot click {path}: it is not on screen")
        x, y = self.widget_rect(path).center
        # No --sync: it hangs when the pointer is already there, and the server
        # delivers the motion before the click anyway.
        self.desktop.xdotool("mousemove", x, y)
        self.wait_for(lambda: self.send("apply", check, path, str(x), str(y)) == "1", timeout,
                      f"the pointer on {path} with nothing over it ({what})")

    def click_button(self, path, timeout=DEFAULT_TIMEOUT):
        """Click a ttk button and read the click back; returns "invoked" or "disabled".

        The press waits until the button has had the pointer's Enter (see _point_at), and
        afterwards the click reads what the button made of the release. Only a release that
        demonstrably invoked nothing (the press never reached the button) is clicked again, so
        a click never starts two runs."""
        for _ in range(2):
            seen = int(self.send("apply", _RELEASE_RECORDER, path))
            self._point_at(path, "winfo containing, hover", _POINTER_ON, timeout)
            self.desktop.xdotool("click", 1)
            release = self.wait_for(lambda: self.eval_list(f"lrange $::e2e_releases {seen} end"), timeout,
                                    f"the click's release on {path}")[0].split()
            if release != [path, "0", "0"]:
                return "invoked" if release == [path, "1", "0"] else "disabled"
        raise AssertionError(f"clicked {path} twice and neither press reached it: the test's input went wrong, "
                             "not the program")

    def press(self, *keys):
        """Press keys (xdotool names, e.g. "Return", "ctrl+slash") one after another."""
        self.desktop.xdotool("key", "--delay", 50, "--", *keys)

    def type_into(self, path, text, timeout=DEFAULT_TIMEOUT):
        """Click an entry, clear it with the keyboard, enter text (any Unicode, emoji too) and read
        the entry back; once more from a cleared entry if it holds something else.

        Plain ASCII is typed key by key. Other text is pasted with Ctrl+V: xdotool types a
        character missing from the keymap by remapping a spare key for it, and the program may
        look the key up after the mapping has changed again, which puts another character in.
        An entry that still holds the wrong text fails here, so the message names the input,
        never the program."""
        held = None
        for _ in range(2):
            self._enter(path, text)
            held = self._field_once_settled(path, text, timeout)
            if held == text:
                return
        raise AssertionError(f"typed {text!r}, field holds {held!r} ({path}, also after clearing it and "
                             "entering the text again): the test's input went wrong, not the program")

    def _enter(self, path, text):
        self.click(path)
        self.wait_for(lambda: self.focus() == path, what=f"keyboard focus in {path}")
        # Control-slash is Tk's "select all" on X11; BackSpace then deletes the selection.
        self.press("ctrl+slash", "BackSpace")
        if not text:
            return
        if text.isascii():
            self.desktop.xdotool("type", "--delay", 60, "--", text)
        else:
            self.desktop.clipboard.hold(text)
            self.press("ctrl+v")

    def _field_once_settled(self, path, expected, timeout):
        """The entry's text as soon as it is the expected one, else as it is after timeout.

        A paste fetches the clipboard in a nested event loop, in which the program may answer
        a read before the text is in; so the entry is read until it holds the text or time is up."""
        deadline = time.monotonic() + timeout
        held = None
        while True:
            try:
                held = self.send(path, "get")
            except (TclError, RelayError):
                pass
            if held == expected:
                return held
            if self.process.poll() is not None:
                raise AssertionError(f"zelbrim exited with {self.process.returncode} while text was entered "
                                     f"into {path}; stderr: {self.stderr_text()!r}")
            if time.monotonic() >= deadline:
                return held
            time.sleep(0.05)

    def dismiss_box(self, key="Return", timeout=DEFAULT_TIMEOUT, progress=None):
        """Answer the open message box with a key press; returns the box that was shown.

        progress: see wait_for; the wait for the box then times out only when nothing moves."""
        box = self.wait_for(self.message_box, timeout, "a message box", progress)
        # The box's toplevel gets the focus first and hands it to its button a
        # moment later; Return only answers the box once the button has it.
        self.wait_for(lambda: self.eval(
            f"expr {{[string match {MESSAGE_BOX}.* [focus]] && [winfo class [focus]] in {{Button TButton}}}}") == "1",
            timeout, "keyboard focus on the message box's button")
        self.press(key)
        # Tk shows every box in the same window: the next one may follow with no moment between.
        self.wait_for(lambda: self.process.poll() is not None or self.message_box() != box, timeout,
                      "the message box to close")
        return box

    def close(self):
        """Ask the window manager to close the main window; it sends WM_DELETE_WINDOW."""
        self.desktop.run(["wmctrl", "-i", "-c", self.client_window_id()])
