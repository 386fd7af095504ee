"""Two builds that share one dependency cache, started at once on an empty cache: the second waits
for the first's build of a dependency and then takes it, instead of deleting the folder the first
is building (scripts/dependency_cache.sh, which scripts/build-windows.sh builds every dependency with).

Each build is the cache's own `cached` in a bash of its own, with a builder that holds its build
open until the test lets it finish, so the second build certainly comes while the first is under
way; a throwaway cache folder stands in for ~/.cache/zelbrim.
"""
import subprocess
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
TIMEOUT = 60

BUILD = r'''
set -euo pipefail
deps=$CACHE
. scripts/dependency_cache.sh
say() { echo "$*" >&2; }
die() { say "$*"; exit 1; }
seconds_since() { echo $(( $(date +%s) - $1 )); }
recipe_inputs() { echo "the same recipe for both"; }
slow_builder() {
    echo "$BUILD_NAME" >>"$RECORD/entered"
    touch "$1/begun-by-$BUILD_NAME"
    while [ ! -e "$RECORD/release" ]; do sleep 0.05; done
    touch "$1/finished-by-$BUILD_NAME"
    echo "a builder that waits for the test" >&3
}
cached demo slow_builder
ls "$dependency_folder"
'''


def start_build(name, cache, record):
    return subprocess.Popen(["bash", "-c", BUILD], cwd=REPO, text=True, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env={"PATH": "/usr/bin:/bin", "CACHE": str(cache),
                                                         "RECORD": str(record), "BUILD_NAME": name})


def wait_until(predicate, what):
    deadline = time.monotonic() + TIMEOUT
    while not predicate():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.05)


def lock_waiters(cache):
    """How many processes wait in flock on a lock file in the cache (from /proc/locks' blocked entries)."""
    inodes = {str(path.stat().st_ino) for path in Path(cache).glob("*.lock")}
    return sum(1 for line in Path("/proc/locks").read_text().splitlines()
               if "->" in line and line.split()[-3].rsplit(":", 1)[-1] in inodes)


def test_a_second_build_waits_for_the_first_and_takes_its_dependency(tmp_path):
    cache, record = tmp_path / "cache", tmp_path / "record"
    record.mkdir()
    first = start_build("first", cache, record)
    second = None
    try:
        wait_until(lambda: (record / "entered").exists(), "the first build to start its builder")
        second = start_build("second", cache, record)
        wait_until(lambda: lock_waiters(cache) == 1, "the second build to wait on the lock")
        (record / "release").touch()
        first_out, first_err = first.communicate(timeout=TIMEOUT)
        second_out, second_err = second.communicate(timeout=TIMEOUT)
    finally:
        for build in (first, second):
            if build is not None and build.poll() is None:
                build.kill()
    assert (first.returncode, second.returncode) == (0, 0), (first_err, second_err)
    assert (record / "entered").read_text() == "first\n", "the second build built it again"
    assert first_out.split() == second_out.split() == ["begun-by-first", "finished-by-first"]
    assert "another build is making" in second_err and "cached in" in second_err, second_err
