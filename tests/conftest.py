"""Shared pytest policy for every suite under tests/."""
import os

import pytest


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    # Where every test can run (root, as in CI), a skip hides a missing tool: count it as a failure.
    if os.environ.get("ZELBRIM_NO_SKIPS") and report.skipped and not hasattr(report, "wasxfail"):
        report.outcome = "failed"
        report.longrepr = f"skipped where nothing may be skipped: {report.longrepr}"
