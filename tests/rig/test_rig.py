"""Checks that fakeboards.py shows libserialport and pyserial the boards we
ask for, lets the pty be reached through /dev/NAME, and leaves the host as
it was."""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import tty
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
RIG = HERE / "fakeboards.py"
SKIPPED = 77
GUARD_SECONDS = 30


def run_rig(ports, command, **options):
    """Runs the rig as root; a skip from the rig skips the test."""
    arguments = [sys.executable, str(RIG)]
    for port in ports:
        arguments += ["--port", port]
    result = subprocess.run(arguments + ["--", *command], capture_output=True,
                            text=True, timeout=GUARD_SECONDS, **options)
    if result.returncode == SKIPPED:
        pytest.skip(result.stderr.strip())
    return result


@pytest.fixture(scope="session")
def list_ports(tmp_path_factory):
    """The libserialport lister, built against the system's libserialport."""
    if not shutil.which("gcc") or not shutil.which("pkg-config"):
        pytest.skip("gcc and pkg-config are needed to build list_ports.c")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libserialport"],
                           capture_output=True, text=True, check=True).stdout.split()
    binary = tmp_path_factory.mktemp("list_ports") / "list_ports"
    subprocess.run(["gcc", "-Wall", "-Werror", "-o", str(binary), str(HERE / "list_ports.c"),
                    *flags], check=True)
    return str(binary)


@pytest.fixture
def make_pty():
    """Returns (master fd, slave path) of a raw pty; the slave stays open."""
    opened = []

    def make():
        master, slave = os.openpty()
        tty.setraw(slave)
        opened.extend((master, slave))
        return master, os.ttyname(slave)

    yield make
    for descriptor in opened:
        os.close(descriptor)


def read_exactly(master, count):
    data = b""
    deadline = time.monotonic() + GUARD_SECONDS
    while len(data) < count and time.monotonic() < deadline:
        if select.select([master], [], [], 0.5)[0]:
            data += os.read(master, count - len(data))
    return data


def listed_ports(result):
    assert result.returncode == 0, result.stderr
    return [line.split("\t") for line in result.stdout.splitlines()]


# Rows: name, transport, vid:pid, bus.address, manufacturer, product, serial.
@pytest.mark.parametrize("specs, expected_rows", [
    pytest.param(
        ["ttyACM0:239a:80f2:{pty}", "ttyACM1:2e8a:0005:{pty}", "ttyS0:none"],
        [["/dev/ttyACM0", "usb", "239a:80f2", "1.2", "-", "-", "-"],
         ["/dev/ttyACM1", "usb", "2e8a:0005", "1.3", "-", "-", "-"],
         ["/dev/ttyS0", "native", "-", "-", "-", "-", "-"]],
        id="two-boards-then-mainboard-port"),
    pytest.param(
        ["ttyS0:none", "ttyACM1:2E8A:5:{pty}", "ttyACM0:239a:80f2:{pty}"],
        [["/dev/ttyS0", "native", "-", "-", "-", "-", "-"],
         ["/dev/ttyACM1", "usb", "2e8a:0005", "1.2", "-", "-", "-"],
         ["/dev/ttyACM0", "usb", "239a:80f2", "1.3", "-", "-", "-"]],
        id="order-is-the-command-line-not-the-names"),
    pytest.param(
        ["ttyUSB0:0403:6001:{pty}:serial=A10K", "ttyACM0:2e8a:0005::manufacturer=Raspberry Pi"
         ":product=Board in FS mode"],
        [["/dev/ttyUSB0", "usb", "0403:6001", "1.2", "-", "-", "A10K"],
         ["/dev/ttyACM0", "usb", "2e8a:0005", "1.3", "Raspberry Pi", "Board in FS mode", "-"]],
        id="converter-ids-two-levels-up-and-usb-strings"),
])
def test_libserialport_lists_given_ports_in_order_with_ids(list_ports, make_pty, specs,
                                                           expected_rows):
    ports = [spec.format(pty=make_pty()[1]) for spec in specs]
    assert listed_ports(run_rig(ports, [list_ports])) == expected_rows


def test_ports_plugged_in_and_unplugged_while_the_command_runs(list_ports):
    """The command sees ttyACM0 alone at first, then ttyACM1 alone: one unplugged, the other plugged in."""
    watch = f"""
import subprocess, time
def names():
    lines = subprocess.run([{list_ports!r}], capture_output=True, text=True, check=True).stdout.splitlines()
    return [line.split("\\t")[0] for line in lines]
seen = [names()]
while seen[-1] != ["/dev/ttyACM1"] and len(seen) < 2000:
    time.sleep(0.01)
    if names() != seen[-1]:
        seen.append(names())
print(seen[0], seen[-1])
"""
    result = subprocess.run([sys.executable, str(RIG), "--port", "ttyACM0:239a:80f2", "--port", "ttyACM1:2e8a:0005",
                             "--unplug-after", "ttyACM0:1", "--plug-after", "ttyACM1:1.5", "--",
                             sys.executable, "-c", watch], capture_output=True, text=True, timeout=GUARD_SECONDS)
    if result.returncode == SKIPPED:
        pytest.skip(result.stderr.strip())
    assert result.stdout == "['/dev/ttyACM0'] ['/dev/ttyACM1']\n", result.stderr


def test_pyserial_sees_usb_ids_and_location(make_pty):
    _, slave = make_pty()
    show = ("import serial.tools.list_ports as lp\n"
            "for p in sorted(lp.comports()): print(p.device, p.subsystem, p.hwid)")
    result = run_rig([f"ttyACM0:239a:80f2:{slave}"], [sys.executable, "-c", show])
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "/dev/ttyACM0 usb USB VID:PID=239A:80F2 LOCATION=1-1:1.0"]


def test_writes_to_dev_node_reach_the_pty_master(make_pty):
    master, slave = make_pty()
    write = "import os; os.write(os.open('/dev/ttyACM0', os.O_WRONLY | os.O_NOCTTY), b'hello')"
    result = run_rig([f"ttyACM0:239a:80f2:{slave}"], [sys.executable, "-c", write])
    assert result.returncode == 0, result.stderr
    assert read_exactly(master, 5) == b"hello"


def test_pyserial_exclusive_open_talks_both_ways(make_pty):
    master, slave = make_pty()
    talk = ("import serial\n"
            "port = serial.Serial('/dev/ttyACM0', 115200, exclusive=True, timeout=20)\n"
            "port.write(b'ping')\n"
            "print(port.read(4).decode())\n")
    arguments = [sys.executable, str(RIG), "--port", f"ttyACM0:2e8a:0005:{slave}",
                 "--", sys.executable, "-c", talk]
    with subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True) as rig:
        heard = read_exactly(master, 4)
        if heard == b"ping":
            os.write(master, b"pong")
        out, err = rig.communicate(timeout=GUARD_SECONDS)
    if rig.returncode == SKIPPED:
        pytest.skip(err.strip())
    assert heard == b"ping", err
    assert (rig.returncode, out) == (0, "pong\n"), err


def test_dev_holds_only_fake_serial_nodes_and_still_works(make_pty):
    _, slave = make_pty()
    probe = ("import glob, os, pty\n"
             "print(sorted(glob.glob('/dev/tty[SUA]*') + glob.glob('/dev/serial')))\n"
             "pty.openpty()\n"
             "os.write(os.open('/dev/null', os.O_WRONLY), b'x')\n"
             "print(len(os.read(os.open('/dev/urandom', os.O_RDONLY), 8)))\n"
             "print(os.readlink('/dev/fd'))\n")
    result = run_rig([f"ttyACM0:239a:80f2:{slave}", "ttyS0:none"],
                     [sys.executable, "-c", probe])
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["['/dev/ttyACM0']", "8", "/proc/self/fd"]


def host_snapshot(temporary_folder):
    dev = {entry.name: (entry.stat(follow_symlinks=False).st_mode,
                        entry.stat(follow_symlinks=False).st_rdev)
           for entry in os.scandir("/dev")}
    tty_class = {name: os.readlink(f"/sys/class/tty/{name}")
                 for name in os.listdir("/sys/class/tty")}
    workspaces = sorted(name for name in os.listdir(temporary_folder)
                        if name.startswith("fakeboards-"))
    return Path("/proc/self/mountinfo").read_text(), tty_class, dev, workspaces


@pytest.mark.parametrize("command", [["true"], ["sh", "-c", "exit 9"],
                                     ["sh", "-c", "kill -KILL $$"]],
                         ids=["success", "failure", "killed"])
def test_host_is_unchanged_after_the_rig_exits(make_pty, command, tmp_path):
    # The rig's workspace goes into a folder of this test's own, so other rigs
    # running on the machine at the same time cannot change what is compared.
    _, slave = make_pty()
    before = host_snapshot(tmp_path)
    run_rig([f"ttyACM0:239a:80f2:{slave}", "ttyS0:none"], command,
            env=dict(os.environ, TMPDIR=str(tmp_path)))
    assert host_snapshot(tmp_path) == before


def test_no_mount_leaks_into_a_host_whose_mounts_propagate(make_pty):
    # systemd hosts mount / shared: without the rig going private first,
    # its /dev and /sys mounts would appear on the host. Play such a host in
    # a throwaway namespace of our own.
    if not shutil.which("unshare"):
        pytest.skip("needs unshare")
    _, slave = make_pty()
    host = ("import pathlib, subprocess, sys\n"
            "mounts = pathlib.Path('/proc/self/mountinfo').read_text\n"
            "before = mounts()\n"
            "rig = subprocess.run(sys.argv[1:])\n"
            "sys.exit(rig.returncode if rig.returncode else (mounts() != before) * 99)\n")
    result = subprocess.run(
        ["unshare", "--mount", "sh", "-c", 'mount --make-rshared / && exec "$@"', "host",
         sys.executable, "-c", host, sys.executable, str(RIG),
         "--port", f"ttyACM0:239a:80f2:{slave}", "--", "true"],
        capture_output=True, text=True, timeout=GUARD_SECONDS)
    if result.returncode == SKIPPED or "unshare failed" in result.stderr:
        pytest.skip(result.stderr.strip())
    assert result.returncode == 0, "mounts leaked" if result.returncode == 99 else result.stderr


@pytest.mark.parametrize("command, expected_status", [
    (["sh", "-c", "exit 3"], 3),
    (["sh", "-c", "kill -TERM $$"], 128 + 15),
    (["no-such-command-for-fakeboards"], 127),
])
def test_exit_status_of_the_command_is_passed_through(command, expected_status):
    assert run_rig(["ttyS0:none"], command).returncode == expected_status


def test_command_keeps_environment_and_working_directory(tmp_path):
    show = "import os; print(os.environ['FAKEBOARDS_PROBE'], os.getcwd())"
    result = run_rig([], [sys.executable, "-c", show], cwd=tmp_path,
                     env={**os.environ, "FAKEBOARDS_PROBE": "kept"})
    assert result.stdout == f"kept {tmp_path}\n", result.stderr


@pytest.mark.parametrize("spec", [
    "ttyACM0:239a",
    "ttyACM0:zz9a:80f2",
    "ttyACM0:12345:80f2",
    "ttyACM0:239a:80f2:/nonexistent/pts/9",
    "ttyACM0:239a:80f2:/dev/null:colour=red",
    "ttyS0:none:/dev/null:extra",
    "../evil:none",
])
def test_bad_port_is_rejected_before_anything_runs(spec, tmp_path):
    marker = tmp_path / "ran"
    result = subprocess.run([sys.executable, str(RIG), "--port", spec, "--",
                             "touch", str(marker)],
                            capture_output=True, text=True, timeout=GUARD_SECONDS)
    assert result.returncode == 2, result.stderr
    assert not marker.exists()


def test_same_port_twice_is_rejected():
    result = subprocess.run([sys.executable, str(RIG), "--port", "ttyS0:none",
                             "--port", "ttyS0:none", "--", "true"],
                            capture_output=True, text=True, timeout=GUARD_SECONDS)
    assert (result.returncode, "ttyS0" in result.stderr) == (2, True)


@pytest.fixture
def rig_readable_by_nobody():
    """A copy of the rig that an unprivileged user can read and run."""
    python = "/usr/bin/python3"
    if not os.access(python, os.X_OK) or not shutil.which("setpriv"):
        pytest.skip("needs /usr/bin/python3 and setpriv")
    directory = Path(tempfile.mkdtemp(prefix="rig-copy-"))
    directory.chmod(0o755)
    for source in HERE.glob("*.py"):
        shutil.copy(source, directory)
    yield [python, str(directory / RIG.name)]
    shutil.rmtree(directory)


@pytest.mark.parametrize("drop_privileges", [
    ["--reuid=65534", "--regid=65534", "--clear-groups"],
    ["--bounding-set=-sys_admin"],
], ids=["not-root", "root-without-cap-sys-admin"])
def test_reports_skip_when_it_cannot_fake(rig_readable_by_nobody, drop_privileges):
    if os.geteuid() != 0:
        pytest.skip("needs root to drop privileges from")
    with tempfile.TemporaryDirectory() as directory:
        os.chmod(directory, 0o777)
        marker = Path(directory) / "ran"
        result = subprocess.run(["setpriv", *drop_privileges, *rig_readable_by_nobody,
                                 "--port", "ttyS0:none", "--", "touch", str(marker)],
                                capture_output=True, text=True, timeout=GUARD_SECONDS)
        assert result.returncode == SKIPPED, result.stderr
        assert "skipped" in result.stderr
        assert not marker.exists()


def test_user_namespace_fakes_the_same_boards_for_an_ordinary_user(rig_readable_by_nobody, list_ports,
                                                                    make_pty, request):
    # No mknod, no host ids and no root inside: devices are binds, ptys come
    # from a devpts of the rig's own, and the command runs as the caller.
    if os.geteuid() != 0:
        pytest.skip("needs root to drop privileges from")
    nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    if subprocess.run([*nobody, "unshare", "--user", "--map-root-user", "--mount", "true"],
                      capture_output=True, timeout=GUARD_SECONDS).returncode != 0:
        pytest.skip("this kernel does not let users create user namespaces")
    lister = shutil.copy(list_ports, Path(rig_readable_by_nobody[1]).parent)
    master, slave = make_pty()
    os.chown(slave, 65534, 65534)
    probe = ("import glob, os, pty, subprocess, sys\n"
             "print(os.getuid())\n"
             "print(subprocess.run([sys.argv[1]], capture_output=True, text=True).stdout, end='')\n"
             "print(sorted(glob.glob('/dev/tty[SUA]*')))\n"
             "pty.openpty()\n"
             "os.write(os.open('/dev/null', os.O_WRONLY), b'x')\n"
             "os.write(os.open('/dev/ttyACM0', os.O_WRONLY | os.O_NOCTTY), b'hello')\n")
    # A temporary folder of this rig's own, which nobody may write (see host_snapshot).
    own_temporary = Path(tempfile.mkdtemp(prefix="rig-nobody-"))
    own_temporary.chmod(0o1777)
    request.addfinalizer(lambda: shutil.rmtree(own_temporary, ignore_errors=True))
    before = host_snapshot(own_temporary)
    result = subprocess.run([*nobody, *rig_readable_by_nobody, "--user-namespace",
                             "--port", f"ttyACM0:239a:80f2:{slave}", "--port", "ttyS0:none",
                             "--", "/usr/bin/python3", "-c", probe, lister],
                            capture_output=True, text=True, timeout=GUARD_SECONDS,
                            env=dict(os.environ, TMPDIR=str(own_temporary)))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "65534",
        "/dev/ttyACM0\tusb\t239a:80f2\t1.2\t-\t-\t-",
        "/dev/ttyS0\tnative\t-\t-\t-\t-\t-",
        "['/dev/ttyACM0']"]
    assert read_exactly(master, 5) == b"hello"
    assert host_snapshot(own_temporary) == before
