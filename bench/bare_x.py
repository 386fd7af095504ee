"""An X server with nothing else on it: no window manager, no access control
beyond the local socket. What a start-up measurement needs and nothing more."""

import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "gui"))
from desktop import start_xvfb  # noqa: E402


class BareX:
    def __init__(self, geometry="1280x1024x24"):
        self.geometry = geometry
        self.display = None
        self._server = None
        self._log = None

    def __enter__(self):
        self._log = Path(tempfile.mkstemp(prefix="bench-xvfb-", suffix=".log")[1])
        self._server, self.display = start_xvfb(self.geometry, self._log)
        return self

    def __exit__(self, *exc):
        self._server.terminate()
        try:
            self._server.wait(5)
        except subprocess.TimeoutExpired:
            self._server.kill()
            self._server.wait()
        self._log.unlink(missing_ok=True)
