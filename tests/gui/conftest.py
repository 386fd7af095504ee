import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from desktop import desktop, start_app, workdir  # noqa: E402,F401  (fixtures)


@pytest.fixture
def window(start_app, workdir):
    """zelbrim started with the sample Resources and no board, start-up finished."""
    app = start_app(workdir)
    app.wait_for_window()
    return app
