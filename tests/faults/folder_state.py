"""What the upload folder holds, and what it may hold after a run that met a fault."""

import json
from pathlib import Path

CONFIG = "config.json"
TEMPORARY_PREFIX = ".config.json."


def folder_files(folder):
    """{name: bytes} of every entry of folder, hidden ones too (subfolders map to None)."""
    return {entry.name: None if entry.is_dir() else entry.read_bytes() for entry in Path(folder).iterdir()}


def tree_files(root):
    """{relative path: bytes} of every file below root (folders map to None)."""
    root = Path(root)
    return {str(path.relative_to(root)): None if path.is_dir() else path.read_bytes() for path in root.rglob("*")}


def written_form(fields):
    """config.json as the program writes it: four-space indent, JSON escapes, ASCII only."""
    return json.dumps({key: fields[key] for key in ("ip", "subnet", "gateway")}, indent=4,
                      ensure_ascii=True).encode("ascii")


def assert_nothing_lost(before, after, new_form, saved):
    """after (a folder_files result) holds every file of before unchanged, no temporary
    settings file, and config.json either untouched or exactly new_form: the one saved says which."""
    leftovers = sorted(name for name in after if name.startswith(TEMPORARY_PREFIX))
    assert leftovers == [], f"temporary settings files left behind: {leftovers}"
    others_before = {name: data for name, data in before.items() if name != CONFIG}
    others_after = {name: data for name, data in after.items() if name != CONFIG}
    assert others_after == others_before, "files of the upload folder changed"
    old_config, config = before.get(CONFIG), after.get(CONFIG)
    assert config in (old_config, new_form), (
        f"config.json is neither its old bytes nor the written form: {len(config or b'')} bytes, "
        f"starting {(config or b'')[:80]!r}")
    assert config == (new_form if saved else old_config), (
        "config.json was not saved" if saved else "config.json was changed although saving failed")
