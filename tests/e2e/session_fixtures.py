"""Fixtures for a program session against the simulated board, shared by every suite that needs one."""
import os

import pytest

from rig_session import program_env, mpremote_version, start_rig_session
from desktop import desktop, workdir  # noqa: F401  (fixtures; rig_session put tests/gui on sys.path)

MPREMOTE_VERSION = "1.26.1"


@pytest.fixture(scope="session")
def rig_available():
    if os.geteuid() != 0:
        pytest.skip("the namespace rig needs root")
    version = mpremote_version(program_env())
    if not version or MPREMOTE_VERSION not in version:
        pytest.fail(f"end-to-end tests need mpremote {MPREMOTE_VERSION} on PATH (found {version!r}); "
                    "run scripts/setup.sh --test", pytrace=False)


@pytest.fixture
def start_session(rig_available, desktop, workdir, tmp_path):
    """start_session(*sim_options, env=None, inner_wrapper=(), wait_for_window=True, tool_mode=None) -> RigSession.

    zelbrim in `workdir` against a fresh simulated board; both are stopped at teardown."""
    sessions = []

    def start(*sim_options, **options):
        session = start_rig_session(desktop, workdir, tmp_path / f"board{len(sessions)}", sim_options, **options)
        sessions.append(session)
        return session

    yield start
    for session in sessions:
        session.stop()
