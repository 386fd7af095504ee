import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from session_fixtures import desktop, rig_available, start_session, workdir  # noqa: E402,F401  (fixtures)
