"""What the tests know about zelbrim's window: widget paths, texts, files."""

import json
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]

TITLE = "Zelbrim V1.2.0"
NO_BOARD_STATUS = "No supported board found."
ROWS = [(".row1", "IP Address:"), (".row2", "Subnet Mask:"), (".row3", "Gateway:")]
ENTRIES = {"ip": ".row1.entry", "subnet": ".row2.entry", "gateway": ".row3.entry"}


def config_path(folder):
    return Path(folder) / "Resources" / "RP2040" / "config.json"


def sample_settings():
    return json.loads(config_path(REPO).read_text(encoding="utf-8"))


def field_texts(app):
    return {name: app.send(entry, "get") for name, entry in ENTRIES.items()}
