"""Fixtures for the Windows build under Wine: one desktop and one private Wine prefix per session,
and a fresh copy of the unpacked package for each test."""

import shutil
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "gui"))

import desktop as gui_desktop  # noqa: E402
import wine  # noqa: E402


def _require(paths_and_hints):
    tools = wine.missing_tools() + gui_desktop.missing_tools()
    if tools:
        # A skip, so a machine without Wine can still run the rest; in CI skips count as failures.
        pytest.skip("the Windows tests need: " + ", ".join(tools))
    for path, hint in paths_and_hints:
        if not path.exists():
            pytest.skip(f"no {path.relative_to(wine.REPO)}: {hint}")


BUILD_HINT = "run scripts/build-windows.sh --tests"


@pytest.fixture(scope="session")
def wine_desktop():
    _require([])
    with gui_desktop.Desktop() as running:
        yield running


@pytest.fixture(scope="session")
def wine_prefix(wine_desktop, tmp_path_factory):
    prefix = wine.WinePrefix(tmp_path_factory.mktemp("wineprefix"),
                             {"DISPLAY": wine_desktop.display, "XAUTHORITY": wine_desktop.env["XAUTHORITY"]})
    try:
        prefix.start()
    except RuntimeError as error:
        prefix.stop()
        pytest.fail(str(error), pytrace=False)
    yield prefix
    prefix.stop()


@pytest.fixture(scope="session")
def package(tmp_path_factory):
    _require([(wine.PACKAGE_ZIP, BUILD_HINT), (wine.WINDOW_TEXTS, BUILD_HINT)])
    return wine.unpack(wine.PACKAGE_ZIP, tmp_path_factory.mktemp("package"))


@pytest.fixture
def app_folder(package, tmp_path):
    """A private copy of the unpacked zelbrim/ folder, as a user would have it."""
    folder = tmp_path / "zelbrim"
    shutil.copytree(package, folder)
    return folder


@pytest.fixture
def start_app(wine_desktop, wine_prefix, tmp_path):
    apps = []

    def start(folder):
        log_dir = tmp_path / f"app{len(apps) + 1}"
        log_dir.mkdir()
        app = wine.WineApp(wine_desktop, wine_prefix, folder, log_dir)
        apps.append(app)
        return app
    yield start
    for app in apps:
        app.kill()
