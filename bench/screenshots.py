#!/usr/bin/env python3
"""Regenerates the pictures in docs/ from the real program on an Xvfb desktop.

    .venv/bin/python bench/screenshots.py        (as root: it uses the e2e rig)

Each picture is the release build (ZELBRIM_BINARY overrides) with the
repository's sample Resources/ (copied, so nothing in the tree changes)
against a simulated board on /dev/ttyACM0, the real mpremote doing the copies:

  window-board.png        the window with the board found, sample settings
  upload-in-progress.png  during the copy of main.py (the board writes it slowly)
  upload-success.png      the "Success" box over the window
  upload-failed.png       the "Upload Failed" box: the board refuses main.py
"""

import os
import shutil
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from rig_session import start_rig_session  # noqa: E402
from desktop import Desktop  # noqa: E402  (rig_session put tests/gui on sys.path)
from app_driver import MESSAGE_BOX  # noqa: E402

DOCS = REPO / "docs"
SLOW_FILE = "main.py"
PNG_OPTIONS = ["-depth", "8", "-define", "png:exclude-chunks=date,time"]


def frame_area(desktop, frame):
    info = desktop.run(["xwininfo", "-id", frame])
    fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    x, y = int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])
    return x, y, x + int(fields["Width"]), y + int(fields["Height"])


def grab(desktop, frames, path):
    """The screen cropped to the union of the given window frames."""
    areas = [frame_area(desktop, frame) for frame in frames]
    left, top = min(a[0] for a in areas), min(a[1] for a in areas)
    right, bottom = max(a[2] for a in areas), max(a[3] for a in areas)
    desktop.run(["import", "-window", "root", "-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage",
                 *PNG_OPTIONS, str(path)])
    print(f"wrote {path.relative_to(REPO)}")


def window_and_box(session, path, expected_title):
    app = session.app
    box = app.wait_for_message_box(timeout=60)
    if box.title != expected_title:
        raise RuntimeError(f"expected a {expected_title!r} box, got {box}")
    app.send("update", "idletasks")
    grab(app.desktop, [app.send("wm", "frame", "."), app.send("wm", "frame", MESSAGE_BOX)], path)
    app.dismiss_box()


def session_in(desktop, scratch, name, *sim_options):
    workdir = scratch / name
    shutil.copytree(REPO / "Resources", workdir / "Resources")
    path = os.pathsep.join([str(REPO / ".venv" / "bin"), os.environ["PATH"]])
    return start_rig_session(desktop, workdir, scratch / f"{name}-board", sim_options, env={"PATH": path})


def main():
    if os.geteuid() != 0:
        sys.exit("screenshots: the rig that shows the simulated board to the program needs root")
    with tempfile.TemporaryDirectory(prefix="zelbrim-pictures-") as scratch, Desktop() as desktop:
        scratch = Path(scratch)

        session = session_in(desktop, scratch, "success")
        try:
            app = session.app
            grab(desktop, [app.send("wm", "frame", ".")], DOCS / "window-board.png")
            session.click_upload()
            window_and_box(session, DOCS / "upload-success.png", "Success")
        finally:
            session.stop()

        session = session_in(desktop, scratch, "slow", "--slow-write", f"{SLOW_FILE}:4000")
        try:
            # While a copy runs the program answers nobody, so its frame is looked up before the click.
            frame = session.app.send("wm", "frame", ".")
            session.click_upload()
            if not session.board.wait_for_events("slow", 1, timeout=30):
                raise RuntimeError(f"the board never started writing {SLOW_FILE}")
            # Off the button, so it is not drawn as hovered; the window is not redrawn meanwhile anyway.
            desktop.xdotool("mousemove", 0, 0)
            grab(desktop, [frame], DOCS / "upload-in-progress.png")
            box = session.app.dismiss_box(timeout=60)
            if box.title != "Success":
                raise RuntimeError(f"the slow upload ended with {box}")
        finally:
            session.stop()

        session = session_in(desktop, scratch, "failed", "--fail-write", f"{SLOW_FILE}:ENOSPC")
        try:
            session.click_upload()
            window_and_box(session, DOCS / "upload-failed.png", "Upload Failed")
        finally:
            session.stop()


if __name__ == "__main__":
    main()
