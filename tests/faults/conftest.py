import importlib.util
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
E2E = HERE.parent / "e2e"
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(E2E))

import rig_session  # noqa: E402,F401  (puts tests/gui and tests/simboard on sys.path)
from desktop import desktop, workdir  # noqa: E402,F401  (fixtures)

# The end-to-end suite's session fixtures, loaded under a name of their own so
# they do not clash with that suite's conftest module.
_fixtures_source = importlib.util.spec_from_file_location("e2e_session_fixtures", E2E / "conftest.py")
_e2e_fixtures = importlib.util.module_from_spec(_fixtures_source)
_fixtures_source.loader.exec_module(_e2e_fixtures)
rig_available = _e2e_fixtures.rig_available
start_session = _e2e_fixtures.start_session
