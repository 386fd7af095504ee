"""One upload through the window with the program under valgrind memcheck:
no memory lost for good, and no invalid access, uninitialised value or bad
free anywhere our code is on the stack.

The program runs from a build without sanitizers (valgrind and AddressSanitizer
do not mix), by default build-valgrind/, which scripts/setup.sh --test makes.
Valgrind runs the program alone: it is the rig's inner command, and the
mpremote helper the program starts is not traced.
"""

import json
import os
from pathlib import Path

import pytest

from memcheck_report import program_run, read_errors, run_finished
from rig_session import REPO, set_upload_files, upload_folder, upload_order
from zelbrim_ui import ENTRIES, config_path, field_texts

BINARY = Path(os.environ.get("ZELBRIM_VALGRIND_BINARY", REPO / "build-valgrind" / "app" / "zelbrim"))
SUPPRESSIONS = Path(__file__).with_name("library_noise.supp")
ERROR_EXIT_CODE = 99
UNDER_VALGRIND_TIMEOUT = 120  # start-up alone takes several seconds
TYPED = {"ip": "10.1.2.3", "subnet": "255.255.0.0", "gateway": 'gw "edge" \\ Stra\u00dfe'}
FILES = {"boot.py": b"import gc\n", "lib.bin": bytes(range(256)) * 16, "main.py": b"import network\n" * 20}


def memcheck(xml_path, log_path):
    return ["valgrind", "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=definite",
            "--errors-for-leak-kinds=definite",
            f"--error-exitcode={ERROR_EXIT_CODE}", f"--suppressions={SUPPRESSIONS}", "--num-callers=50",
            "--xml=yes", f"--xml-file={xml_path}", f"--log-file={log_path}"]


def check_plain_build(binary):
    if not os.access(binary, os.X_OK):
        pytest.fail(f"no program at {binary}: run scripts/setup.sh --test, which builds build-valgrind/ "
                    "(or set ZELBRIM_VALGRIND_BINARY)", pytrace=False)
    if b"__asan_init" in binary.read_bytes():
        pytest.fail(f"{binary} is built with AddressSanitizer, which valgrind cannot run", pytrace=False)


def test_upload_under_memcheck(start_session, workdir, tmp_path, monkeypatch):
    check_plain_build(BINARY)
    monkeypatch.setenv("ZELBRIM_BINARY", str(BINARY))
    folder = upload_folder(workdir)
    set_upload_files(folder, FILES)
    order = upload_order(folder)
    xml_path, log_path = tmp_path / "memcheck.xml", tmp_path / "memcheck.log"
    # The second file fails once, so the run that reports a failed copy is checked too.
    session = start_session("--fail-write-once", f"{order[1]}:EIO", inner_wrapper=memcheck(xml_path, log_path),
                            wait_for_window=False)
    app = session.app
    app.wait_for_window(timeout=UNDER_VALGRIND_TIMEOUT)
    for name, entry in ENTRIES.items():
        app.type_into(entry, TYPED[name], timeout=UNDER_VALGRIND_TIMEOUT)
    assert field_texts(app) == TYPED

    session.click_upload()
    failed = app.dismiss_box("Return", timeout=UNDER_VALGRIND_TIMEOUT)
    session.click_upload()
    succeeded = app.dismiss_box("Return", timeout=UNDER_VALGRIND_TIMEOUT)
    app.close()
    status = app.wait_exit(timeout=UNDER_VALGRIND_TIMEOUT)

    assert failed.title == "Upload Failed"
    assert succeeded.title == "Success"
    written = json.dumps(TYPED, indent=4, ensure_ascii=True).encode("ascii")
    assert config_path(workdir).read_bytes() == written
    assert session.board_files() == {name: (folder / name).read_bytes() for name in order}

    assert xml_path.exists() and run_finished(xml_path), f"valgrind did not finish its report; see {log_path}"
    assert program_run(xml_path) == str(BINARY)
    errors = read_errors(xml_path)
    definite_leaks = [error for error in errors if error.kind == "Leak_DefinitelyLost"]
    ours = [error for error in errors if error.kind != "Leak_DefinitelyLost" and error.touches_our_code]
    report = "\n\n".join(map(str, errors))
    assert definite_leaks == [], f"memory lost for good (frames of ours marked >):\n{report}"
    assert ours == [], f"memory errors with our code on the stack (marked >):\n{report}"
    # Anything else memcheck counts is library noise that needs an entry in library_noise.supp.
    assert status == 0, f"exit status {status} ({ERROR_EXIT_CODE}: memcheck found errors):\n{report}"
