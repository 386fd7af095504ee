"""The helper replaces mpremote's waits for the board only in the mpremote it knows, and says so."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from helper_channel import PYTHON, TIMEOUT, greeting


def installed_mpremote():
    """(the package folder, its dist-info folder) of the mpremote that PYTHON loads."""
    out = subprocess.run([PYTHON, "-c", "import mpremote; print(mpremote.__file__)"], check=True,
                         capture_output=True, text=True, timeout=TIMEOUT).stdout
    package = Path(out.strip()).parent
    (dist_info,) = package.parent.glob("mpremote-*.dist-info")
    return package, dist_info


def changed_copy(lib, path, old, new):
    """A copy of the installed mpremote in lib, with old replaced by new in the file at path
    (relative to the package's parent folder)."""
    package, dist_info = installed_mpremote()
    shutil.copytree(package, lib / package.name, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copytree(dist_info, lib / dist_info.name)
    text = (lib / path).read_text()
    assert old in text
    (lib / path).write_text(text.replace(old, new, 1))


CASES = {
    # The mpremote the project installs: its waits wake on the board's answer.
    "mpremote 1.26.1 as shipped": (None, "ready 1.26.1 fast"),
    # Anything else: mpremote untouched, the copies still run in the helper.
    "read_until changed": (("mpremote/transport_serial.py", "time.sleep(0.01)\n        return data",
                            "time.sleep(0.02)\n        return data"), "ready 1.26.1 plain"),
    "read_until the same, another version": (("{dist_info}/METADATA", "Version: 1.26.1", "Version: 1.26.2"),
                                             "ready 1.26.2 plain"),
}


@pytest.mark.parametrize("change, expected", CASES.values(), ids=CASES.keys())
def test_the_helper_says_whether_it_made_mpremotes_waits_fast(tmp_path, change, expected):
    env = {key: value for key, value in os.environ.items() if not key.startswith("PYTHON")}
    if change:
        path, old, new = change
        changed_copy(tmp_path, path.format(dist_info=installed_mpremote()[1].name), old, new)
        env["PYTHONPATH"] = str(tmp_path)
    assert greeting(env) == expected
