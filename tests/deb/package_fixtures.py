"""The Debian package built, installed and purged again, and the ordinary user who runs it.

The package is built once per run (scripts/build-deb.sh) and installed as a user installs it,
`apt-get install ./zelbrim_<version>_amd64.deb`, with its Recommends (pipx). Whatever happens in the
tests, it is purged at the end. Installing, purging and running as another user need root.
"""

import grp
import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
DEB_BUILD = REPO / "build-deb"
PACKAGE = "zelbrim"
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
APT_OPTIONS = ["-o", "DPkg::Lock::Timeout=900", "-y", "-q"]
BUILD_TIMEOUT = 3600


def run(argv, timeout=600, **options):
    """Run argv; its output. Fails the test with the output when it fails."""
    result = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **options)
    if result.returncode != 0:
        pytest.fail(f"{' '.join(map(str, argv))} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}",
                    pytrace=False)
    return result.stdout


def require_root():
    if os.geteuid() != 0:
        pytest.skip("installing the package and running it as another user need root")


def build_package(clone, build=None):
    """scripts/build-deb.sh in clone; the package it made."""
    env = dict(os.environ)
    if build is not None:
        env["ZELBRIM_DEB_BUILD"] = str(build)
    run(["bash", str(clone / "scripts" / "build-deb.sh")], timeout=BUILD_TIMEOUT, cwd=clone, env=env)
    made = sorted((build or clone / "build-deb").glob(f"{PACKAGE}_*_amd64.deb"))
    assert len(made) == 1, f"expected one package, found {made}"
    return made[0]


@pytest.fixture(scope="session")
def package():
    return build_package(REPO)


def installed_packages():
    """{package:arch: version} of every installed package."""
    lines = run(["dpkg-query", "-W", "-f", "${Package}:${Architecture} ${Version} ${db:Status-Abbrev}\n"])
    return {name: version for name, version, status in (line.split(" ", 2) for line in lines.splitlines())
            if status[1:2] == "i"}


def is_installed(name=PACKAGE):
    """Anything of the package on the system (installed, half-installed or its conffiles)."""
    result = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}", name], capture_output=True, text=True)
    return result.returncode == 0 and result.stdout[1:2] not in ("n", "")


def file_tree(*roots):
    """Every path under roots (files, folders, links; links not followed)."""
    paths = set()
    for root in roots:
        for folder, dirs, files in os.walk(root):
            paths.add(folder)
            paths.update(os.path.join(folder, name) for name in dirs + files)
    return paths


class Installation:
    """The system before the install, and the purge that undoes it."""

    def __init__(self, package):
        self.package = package
        self.packages_before = installed_packages()
        self.tree_before = file_tree("/usr", "/etc")
        self.purged = False

    def install(self):
        command = ["apt-get", *APT_OPTIONS, "install", str(self.package)]
        result = subprocess.run(command, capture_output=True, text=True, env=APT_ENV, timeout=1800)
        if result.returncode != 0 and "Unable to locate package" in result.stderr + result.stdout:
            run(["apt-get", "-q", "update"], timeout=900)
            result = subprocess.run(command, capture_output=True, text=True, env=APT_ENV, timeout=1800)
        if result.returncode != 0:
            pytest.fail(f"apt-get install failed:\n{result.stdout}\n{result.stderr}", pytrace=False)
        return result.stdout

    def purge(self):
        self.purged = True
        return run(["apt-get", *APT_OPTIONS, "purge", PACKAGE], timeout=1800, env=APT_ENV)


@pytest.fixture(scope="session")
def installed(package):
    """The package installed with apt-get; purged at the end, whatever happened."""
    require_root()
    installation = Installation(package)
    try:
        installation.install()
        yield installation
    finally:
        if not installation.purged or is_installed():
            subprocess.run(["apt-get", *APT_OPTIONS, "purge", PACKAGE], env=APT_ENV, capture_output=True,
                           timeout=1800)
            subprocess.run(["dpkg", "--purge", PACKAGE], capture_output=True, timeout=600)


def free_id(taken):
    return next(number for number in range(61000, 62000) if number not in taken)


class User:
    """An ordinary user with no entry in /etc/passwd (the test must leave /etc as it was), in the
    dialout group as Debian's serial ports want, with home folders of its own."""

    def __init__(self):
        self.uid = free_id({entry.pw_uid for entry in pwd.getpwall()})
        self.gid = free_id({entry.gr_gid for entry in grp.getgrall()})
        self.dialout = grp.getgrnam("dialout").gr_gid
        self.homes = []

    def new_home(self):
        home = Path(tempfile.mkdtemp(prefix="zelbrim-user-home-"))
        os.chown(home, self.uid, self.gid)
        self.homes.append(home)
        return home

    def as_user(self, home, env, groups=True):
        """argv prefix: run as this user with only the given environment, in a fresh session's manner."""
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}",
                f"--groups={self.dialout}" if groups else "--clear-groups", "--",
                "env", "-i", f"HOME={home}", "USER=zelbrim-test", "LOGNAME=zelbrim-test", "LANG=C.UTF-8", *(f"{name}={value}" for name, value in env.items())]

    def run(self, home, argv, env, timeout=900):
        return run([*self.as_user(home, env), *argv], timeout=timeout, cwd=home)

    def give(self, path):
        os.chown(path, self.uid, self.gid)


@pytest.fixture(scope="session")
def user():
    require_root()
    person = User()
    yield person
    for home in person.homes:
        shutil.rmtree(home, ignore_errors=True)
