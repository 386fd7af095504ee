import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
for folder in (HERE, HERE.parent / "e2e", HERE.parent / "gui"):
    sys.path.insert(0, str(folder))

from desktop import desktop  # noqa: E402,F401  (fixture)
from package_fixtures import installed, package, user  # noqa: E402,F401  (fixtures)
