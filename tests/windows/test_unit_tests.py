"""The unit tests, cross-built for Windows, pass under Wine."""

import os
import re

import wine


OLD_SETTINGS = b'{\r\n    "ip": "old"\r\n}'


def test_unit_tests_pass_under_wine(wine_prefix, package, tmp_path):
    wine.require(wine.UNIT_TESTS)
    # A symbolic config.json, which a program under Wine cannot make: the settings test saves through it.
    linked = tmp_path / "linked"
    linked.mkdir()
    (linked / "real.json").write_bytes(OLD_SETTINGS)
    (linked / "config.json").symlink_to("real.json")
    # Another user's file under two names, and one under one name: the hard-link tests judge them. Wine
    # shows a file of another Linux user as owned by ANONYMOUS LOGON, and cannot give a file away itself.
    others = tmp_path / "others"
    others.mkdir()
    for name in ("theirs.txt", "alone.txt"):
        (others / name).write_bytes(b"their notes")
        os.chown(others / name, 65534, 65534)
    os.link(others / "theirs.txt", others / "planted.txt")
    # Their folder on the way is no link: a file in it is judged as any other.
    (others / "folder").mkdir()
    (others / "folder" / "notes.txt").write_bytes(b"their notes")
    for path in (others / "folder", others / "folder" / "notes.txt"):
        os.chown(path, 65534, 65534)
    # Tcl's scripts and DLLs from the package: the Tcl wrapper's tests start an interpreter.
    env = {"WINEPATH": wine.windows_path(package), "TCL_LIBRARY": wine.windows_path(package / "lib" / "tcl8.6"),
           "ZELBRIM_TEST_LINKED_FOLDER": wine.windows_path(linked),
           "ZELBRIM_TEST_OTHERS_FOLDER": wine.windows_path(others)}
    # Wine 8 makes no junction (FSCTL_SET_REPARSE_POINT: ERROR_NOT_SUPPORTED): those run on Windows itself.
    result = wine_prefix.run([wine.UNIT_TESTS, "--gtest_filter=-JunctionsOnWindows.*"], cwd=tmp_path, env=env,
                             timeout=600)
    output = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
    assert result.returncode == 0, output[-6000:]

    ran = re.search(r"\[==========\] (\d+) tests? from \d+ test suites? ran", output)
    assert ran and int(ran.group(1)) > 0, output[-3000:]
    assert re.search(r"\[  PASSED  \] \d+ tests?\.", output), output[-3000:]
    if os.environ.get("ZELBRIM_NO_SKIPS"):
        skipped = [line for line in output.splitlines() if line.startswith("[  SKIPPED ]")]
        assert not skipped, "unit tests skipped under Wine:\n" + "\n".join(skipped)
    # The save went to where the link points, and the link is still one.
    assert "SettingsFileWindows.ALinkedSettingsFileIsSavedWhereItPointsAndStaysALink" in output
    assert "HardLinksOnWindows.AHardLinkToAnotherUsersFileIsRefusedUnderBothNames" in output
    assert os.readlink(linked / "config.json") == "real.json"
    assert (linked / "real.json").read_bytes().startswith(b'{\r\n    "ip": "new",')
