"""The set-up scripts' package step waits for another apt instead of failing on its lock.

apt-get, dpkg-query and sleep are stand-ins on PATH that log their calls: the test must not
install anything, and the waits cost no time.
"""
import os
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]

STAND_INS = {
    # Installed: only "present"; everything else is missing.
    "dpkg-query": 'if [ "${@: -1}" = present ]; then echo "install ok installed"; else exit 1; fi',
    # update fails as the real one does while the lock is held, for as many calls as the counter file says.
    "apt-get": '''echo "apt-get $*" >>"$LOG"
case " $* " in
  *" update "*)
    left=$(cat "$LOCKED_UPDATES")
    if [ "$left" -gt 0 ]; then
      echo $((left - 1)) >"$LOCKED_UPDATES"
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
      echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
      exit 100
    fi
    [ -n "${UPDATE_FAILS:-}" ] && { echo "E: Failed to fetch something" >&2; exit 100; }
    ;;
esac
exit 0''',
    "sleep": 'echo "sleep $*" >>"$LOG"',
    "id": 'echo 0',
}


def run_apt_install(tmp_path, locked_updates, *packages, update_fails=False):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, body in STAND_INS.items():
        (bin_dir / name).write_text("#!/bin/bash\n" + body + "\n")
        (bin_dir / name).chmod(0o755)
    log = tmp_path / "log"
    log.touch()
    (tmp_path / "locked").write_text(str(locked_updates))
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", LOG=str(log),
               LOCKED_UPDATES=str(tmp_path / "locked"))
    if update_fails:
        env["UPDATE_FAILS"] = "1"
    script = f'set -euo pipefail; . scripts/apt_install.sh; apt_install {" ".join(packages)}'
    result = subprocess.run(["bash", "-c", script], cwd=REPO, env=env, capture_output=True, text=True, timeout=60)
    return result, log.read_text().splitlines()


def test_a_held_lock_is_waited_for_then_the_missing_packages_are_installed(tmp_path):
    result, calls = run_apt_install(tmp_path, 3, "present", "missing-one", "missing-two")
    assert result.returncode == 0, result.stderr
    updates = [call for call in calls if call.startswith("apt-get") and " update" in call]
    assert len(updates) == 4
    assert calls.count("sleep 5") == 3
    install = calls[-1]
    assert install.startswith("apt-get -o DPkg::Lock::Timeout=900 install")
    assert install.endswith(" missing-one missing-two")
    assert "present" not in install.split()
    assert "waiting for it" in result.stderr


def test_nothing_missing_runs_no_apt(tmp_path):
    result, calls = run_apt_install(tmp_path, 0, "present")
    assert result.returncode == 0, result.stderr
    assert calls == []


@pytest.mark.parametrize("locked_updates, update_fails, expected_waits", [
    (0, True, 0),     # any other failure is not waited out
    (1000, False, 180),  # a lock held for good: 15 minutes of waiting, then a failure
])
def test_update_failures_stop_the_set_up(tmp_path, locked_updates, update_fails, expected_waits):
    result, calls = run_apt_install(tmp_path, locked_updates, "missing-one", update_fails=update_fails)
    assert result.returncode != 0
    assert calls.count("sleep 5") == expected_waits
    assert not any(" install " in call for call in calls)
    assert "E: " in result.stderr
