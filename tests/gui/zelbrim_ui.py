"""What the tests know about zelbrim's window: widget paths, texts, files."""

import json
import re
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]

TITLE = "Zelbrim V1.2.0"
NO_BOARD_STATUS = "No supported board found."
ROWS = [(".row1", "IP Address:"), (".row2", "Subnet Mask:"), (".row3", "Gateway:")]
ENTRIES = {"ip": ".row1.entry", "subnet": ".row2.entry", "gateway": ".row3.entry"}
# The one box of the first start that made the user's own copy of Resources.
OWN_COPY_TITLE = "Your Upload Folder"
OWN_COPY_TEXT = ("Zelbrim has made your own copy of its files. Put the files for the board, and config.json, in:\n"
                 "{folder}\nUpload Files copies every file of that folder onto the board. Your changes there are "
                 "kept, also when Zelbrim is updated.")


def config_path(folder):
    return Path(folder) / "Resources" / "RP2040" / "config.json"


def sample_settings():
    return json.loads(config_path(REPO).read_text(encoding="utf-8"))


def field_texts(app):
    return {name: app.send(entry, "get") for name, entry in ENTRIES.items()}


def mpremote_install_hint():
    """The hint of a box for a missing mpremote on this machine: pipx where the system's Python is
    marked as externally managed (PEP 668), as on Debian 12, else pip."""
    managed = any(re.fullmatch(r"python3\.\d+", path.parent.name) and path.is_file()
                  for path in Path("/usr/lib").glob("python3.*/EXTERNALLY-MANAGED"))
    return f"mpremote 1.26.1 must be installed and on PATH: {'pipx' if managed else 'pip'} install mpremote==1.26.1"
