import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "e2e"))

from session_fixtures import desktop, rig_available, start_session, workdir  # noqa: E402,F401  (fixtures)
