"""The zip as it is handed out: its sha256 file, the fixed form that makes two builds of one commit
give the same bytes, and the licence notices of everything in it."""

import hashlib
import struct
import zipfile

import pytest

import wine

SHA256_FILE = wine.PACKAGE_ZIP.with_name(wine.PACKAGE_ZIP.name + ".sha256")
NOTICES = "zelbrim/NOTICES.txt"
README = "zelbrim/README.txt"

# A phrase of each licence text the notices must carry.
LICENCE_TEXTS = {
    "Zelbrim": "Copyright (c) 2026 the Zelbrim developers",
    "Tcl": "This software is copyrighted by the Regents of the University of",
    "Tk": "This software is copyrighted by the Regents of the University of",
    "zlib": "Jean-loup Gailly and Mark Adler",
    "mingw-w64 runtime and winpthreads": "Files: mingw-w64-libraries/winpthreads/*",
    "GCC runtime libraries": "GCC RUNTIME LIBRARY EXCEPTION",
}


@pytest.fixture(scope="module")
def archive():
    if not wine.PACKAGE_ZIP.exists():
        pytest.skip(f"no {wine.PACKAGE_ZIP.relative_to(wine.REPO)}: run scripts/build-windows.sh --tests")
    with zipfile.ZipFile(wine.PACKAGE_ZIP) as opened:
        yield opened


def test_sha256_file_names_the_zip_and_its_digest(archive):
    digest = hashlib.sha256(wine.PACKAGE_ZIP.read_bytes()).hexdigest()
    assert SHA256_FILE.read_text() == f"{digest}  {wine.PACKAGE_ZIP.name}\n"


def test_entries_are_sorted_with_one_time_and_fixed_modes(archive):
    entries = archive.infolist()
    names = [entry.filename for entry in entries]
    assert names == sorted(names)
    assert len({entry.date_time for entry in entries}) == 1
    assert all(entry.extra == b"" for entry in entries)
    modes = {entry.filename: entry.external_attr >> 16 for entry in entries}
    assert {mode for name, mode in modes.items() if name.endswith("/")} == {0o40755}
    assert {mode for name, mode in modes.items() if not name.endswith("/")} == {0o100644}


def notice_sections(text):
    """{section title: its text} of NOTICES.txt."""
    sections, title = {}, None
    for line in text.splitlines():
        if line.startswith("==== ") and line.endswith(" ===="):
            title = line[5:-5]
            sections[title] = []
        elif title:
            sections[title].append(line)
    return {title: "\n".join(lines) for title, lines in sections.items()}


def test_notices_carry_the_licence_of_every_part(archive):
    text = archive.read(NOTICES).decode("utf-8")
    assert "\r\n" in text and "\n" not in text.replace("\r\n", ""), "NOTICES.txt has mixed line endings"
    sections = notice_sections(text.replace("\r\n", "\n"))
    assert sorted(sections) == sorted(LICENCE_TEXTS)
    for title, phrase in LICENCE_TEXTS.items():
        assert phrase in sections[title], f"the {title} section lacks its licence text"
    assert "GNU GENERAL PUBLIC LICENSE\n                       Version 3" in sections["GCC runtime libraries"]


def test_notices_name_every_dll_shipped(archive):
    text = archive.read(NOTICES).decode("utf-8")
    dlls = [name.rsplit("/", 1)[-1] for name in archive.namelist() if name.lower().endswith(".dll")]
    assert sorted(dlls) == ["tcl86.dll", "tk86.dll", "zlib1.dll"]
    for dll in dlls:
        assert dll in text


def test_notices_table_names_every_part_of_the_folder(archive):
    """The table above the licences says under which licence each file and folder comes."""
    table = archive.read(NOTICES).decode("utf-8").split("\r\n====", 1)[0]
    tops = {name.split("/")[1] for name in archive.namelist() if name.count("/") >= 1 and name.split("/")[1]}
    libs = {"lib\\" + name.split("/")[2] for name in archive.namelist() if name.startswith("zelbrim/lib/")
            and name.count("/") >= 3}
    named = [entry for entry in sorted(tops - {"NOTICES.txt", "lib"} | libs)
             if not any(word.rstrip(",\\") == entry for word in table.split())]
    assert named == [], "not in the table at the top of NOTICES.txt"


def test_readme_tells_the_user_how_to_get_going(archive):
    text = archive.read(README).decode("utf-8")
    assert "\n" not in text.replace("\r\n", ""), "README.txt has lines that Notepad would not break"
    assert "@" not in text
    for phrase in ("py -m pip install mpremote==1.26.1", "pipx install mpremote==1.26.1", "double-click zelbrim.exe",
                   "Resources\\RP2040", "NOTICES.txt"):
        assert phrase in text.replace("\r\n", "\n"), phrase


def pe_subsystem(program):
    """The Subsystem field of a PE file's optional header: 2 a GUI program, 3 a console program."""
    header = struct.unpack_from("<I", program, 0x3C)[0]
    assert program[header:header + 4] == b"PE\0\0"
    return struct.unpack_from("<H", program, header + 4 + 20 + 68)[0]


def test_a_window_program_and_a_console_program_of_the_same_sources(archive):
    """zelbrim.exe opens no console on a double-click; zelbrim.com is what a command prompt runs for
    `zelbrim` and waits for."""
    assert pe_subsystem(archive.read("zelbrim/zelbrim.exe")) == 2
    assert pe_subsystem(archive.read("zelbrim/zelbrim.com")) == 3
