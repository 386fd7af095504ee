"""Reads valgrind memcheck's XML report (--xml=yes --xml-file=...)."""

import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
OUR_SOURCE_DIRS = tuple(str(REPO / folder) for folder in ("app", "board", "settings"))


@dataclass
class Frame:
    function: str
    file: str  # full path when valgrind knows it (debug information), else the object file

    @property
    def ours(self):
        return self.file.startswith(OUR_SOURCE_DIRS)

    def __str__(self):
        return f"{self.function} ({self.file})"


@dataclass
class MemcheckError:
    kind: str  # InvalidRead, InvalidWrite, UninitCondition, Leak_DefinitelyLost, ...
    what: str
    stack: list

    @property
    def touches_our_code(self):
        return any(frame.ours for frame in self.stack)

    def __str__(self):
        lines = [f"{self.kind}: {self.what}"]
        lines += [f"    {'>' if frame.ours else ' '} {frame}" for frame in self.stack]
        return "\n".join(lines)


def _frame(element):
    directory, file = element.findtext("dir"), element.findtext("file")
    where = f"{directory}/{file}:{element.findtext('line')}" if directory and file else element.findtext("obj", "?")
    return Frame(element.findtext("fn", "???"), where)


def read_errors(xml_path):
    """The errors memcheck reported (suppressed ones are not in the report)."""
    root = ElementTree.parse(xml_path).getroot()
    errors = []
    for error in root.iter("error"):
        what = error.findtext("what") or error.findtext("xwhat/text") or ""
        stack = error.find("stack")
        frames = [_frame(frame) for frame in stack.iter("frame")] if stack is not None else []
        errors.append(MemcheckError(error.findtext("kind"), what, frames))
    return errors


def run_finished(xml_path):
    """True when valgrind wrote its final report: the program ended and the leak check ran."""
    root = ElementTree.parse(xml_path).getroot()
    return any(status.findtext("state") == "FINISHED" for status in root.iter("status"))


def program_run(xml_path):
    """The executable valgrind ran, as recorded in the report."""
    return ElementTree.parse(xml_path).getroot().findtext("args/argv/exe")
