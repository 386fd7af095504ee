"""What the helper-against-command comparisons upload, under Linux and under Wine alike, and
what they compare."""

FILES = {
    "big.py": b"".join(b"line_%04d = %r\n" % (i, bytes(range(i % 7, 40 + i % 7))) for i in range(80))[:5120],
    "small.py": b"# four hundred bytes\n" + b"x = 1\n" * 62 + b"y = 22\n",
}
assert (len(FILES["big.py"]), len(FILES["small.py"])) == (5120, 400)

# {case: (simulated board options, title of the box that ends the run)}
CASES = {
    "every file copied, then the reset": ((), "Success"),
    "a copy that fails on the board": (("--fail-write", "small.py:ENOSPC"), "Upload Failed"),
    "a board that goes silent: 10 s without an answer end the copy": (("--hang-on", "big.py"), "Upload Failed"),
}

# mpremote gives up on a silent board 10 s after it began to wait for the answer, which it
# did a moment before the board logged that it went silent.
SILENCE_LIMIT_S = 10
MOMENT_S = 0.5


def what_the_board_saw(board, box_seen):
    """Every byte the host sent (the board must have stopped), the board's files and events, and
    how long after the board went silent the box came, if it did."""
    events = board.events()
    hangs = [event["t"] for event in events if event["event"] == "hang"]
    return {"wire": board.wire_log.read_bytes(),
            "files": {path.name: path.read_bytes() for path in board.fs.iterdir()},
            # Without when it happened and which pseudo-terminal was the board's.
            "events": [{key: value for key, value in event.items() if key not in ("t", "port")} for event in events],
            "silent_for": box_seen - hangs[0] if hangs else None}


def first_difference(what, helper, command):
    if isinstance(helper, list) and isinstance(command, list):
        at = next((i for i, (a, b) in enumerate(zip(helper, command)) if a != b), min(len(helper), len(command)))
        return (f"{what} differ from item {at} of {len(helper)} (helper) and {len(command)} (command): "
                f"helper {helper[at:at + 3]!r}, command {command[at:at + 3]!r}")
    return f"{what} differ: helper {helper!r}, command {command!r}"


def assert_the_same(helper, command, title):
    """Nothing but the timing differs between the two runs, which ended with a box of that title."""
    for what in ("box", "files", "events", "stdout", "stderr"):
        assert helper[what] == command[what], first_difference(what, helper[what], command[what])
    if helper["wire"] != command["wire"]:
        start = next((i for i, (a, b) in enumerate(zip(helper["wire"], command["wire"])) if a != b),
                     min(len(helper["wire"]), len(command["wire"])))
        raise AssertionError(
            f"the host's bytes differ from byte {start} of {len(helper['wire'])} (helper) and "
            f"{len(command['wire'])} (command): helper {helper['wire'][max(0, start - 40):start + 40]!r}, "
            f"command {command['wire'][max(0, start - 40):start + 40]!r}")
    # The log is the whole run: a connect first, and a raw-paste request for every piece of code run.
    assert helper["wire"].startswith(b"\r\x03\r\x01\x04")
    assert helper["wire"].count(b"\x05A\x01") == len([e for e in helper["events"] if e["event"] == "exec"]) > 3
    if helper["silent_for"] is not None:
        assert min(helper["silent_for"], command["silent_for"]) >= SILENCE_LIMIT_S - MOMENT_S
    if title == "Success":
        assert {name: helper["files"][name] for name in FILES} == FILES
