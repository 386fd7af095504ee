"""Fixtures for the Windows build under Wine: one desktop and one private Wine prefix per session,
and a fresh copy of the unpacked package for each test: as it is (release_folder), or with the
test copy of zelbrim.exe that answers dde in place of the program (app_folder)."""

import shutil
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "gui"))

import desktop as gui_desktop  # noqa: E402
import wine  # noqa: E402


@pytest.fixture(scope="session")
def wine_desktop():
    wine.require()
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
    wine.require(wine.PACKAGE_ZIP, wine.WINDOW_TEXTS)
    return wine.unpack(wine.PACKAGE_ZIP, tmp_path_factory.mktemp("package"))


@pytest.fixture
def release_folder(package, tmp_path):
    """A private copy of the unpacked zelbrim/ folder, as a user would have it."""
    folder = tmp_path / "zelbrim"
    shutil.copytree(package, folder)
    return folder


@pytest.fixture
def app_folder(release_folder):
    """The unpacked folder with the test copy of zelbrim.exe, which answers dde, and the dde
    package it loads; everything else as in the zip."""
    wine.require(wine.REMOTE_CONTROL_EXE, wine.TCLSH, wine.DDE_PACKAGE)
    shutil.copyfile(wine.REMOTE_CONTROL_EXE, release_folder / "zelbrim.exe")
    shutil.copytree(wine.DDE_PACKAGE, release_folder / "lib" / wine.DDE_PACKAGE.name)
    return release_folder


@pytest.fixture
def start_app(wine_desktop, wine_prefix, tmp_path):
    apps = []

    def start(folder, ports=(), env=None, as_from_explorer=False, start_in=None, links=()):
        """zelbrim.exe of this folder, started there or in start_in, with exactly these serial ports
        (wine.SerialPort) in the prefix; the COM names in links open what WinePrefix.link_port()
        points them at."""
        wine_prefix.use_ports(ports, links)
        wine_prefix.require_no_remote_program()
        log_dir = tmp_path / f"app{len(apps) + 1}"
        log_dir.mkdir()
        app = wine.WineApp(wine_desktop, wine_prefix, folder, log_dir, env, as_from_explorer, start_in)
        apps.append(app)
        return app
    yield start
    left_running = [app for app in apps if app.process.poll() is None]
    for app in apps:
        app.kill()
    if left_running:
        # Killing `start /wait` leaves the program it started running.
        wine_prefix.run(["taskkill", "/f", "/im", "zelbrim.exe"])
