"""The unit tests, cross-built for Windows, pass under Wine."""

import os
import re

import wine


def test_unit_tests_pass_under_wine(wine_prefix, package, tmp_path):
    wine.require(wine.UNIT_TESTS)
    # Tcl's scripts and DLLs from the package: the Tcl wrapper's tests start an interpreter.
    env = {"WINEPATH": wine.windows_path(package), "TCL_LIBRARY": wine.windows_path(package / "lib" / "tcl8.6")}
    result = wine_prefix.run([wine.UNIT_TESTS], cwd=tmp_path, env=env, timeout=600)
    output = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
    assert result.returncode == 0, output[-6000:]

    ran = re.search(r"\[==========\] (\d+) tests? from \d+ test suites? ran", output)
    assert ran and int(ran.group(1)) > 0, output[-3000:]
    assert re.search(r"\[  PASSED  \] \d+ tests?\.", output), output[-3000:]
    if os.environ.get("ZELBRIM_NO_SKIPS"):
        skipped = [line for line in output.splitlines() if line.startswith("[  SKIPPED ]")]
        assert not skipped, "unit tests skipped under Wine:\n" + "\n".join(skipped)
