"""Shared pytest policy for every suite under tests/."""
import os
import signal

import pytest

# The programs under test start as from a terminal, whatever started the tests: a background job or
# nohup would hand them SIGINT or SIGHUP ignored, which they rightly keep ignored. A handler here
# becomes the default disposition in every child.
for _number in (signal.SIGINT, signal.SIGHUP):
    if signal.getsignal(_number) == signal.SIG_IGN:
        signal.signal(_number, signal.default_int_handler)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    # Where every test can run (root, as in CI), a skip hides a missing tool: count it as a failure.
    if os.environ.get("ZELBRIM_NO_SKIPS") and report.skipped and not hasattr(report, "wasxfail"):
        report.outcome = "failed"
        report.longrepr = f"skipped where nothing may be skipped: {report.longrepr}"
