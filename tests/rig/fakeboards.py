#!/usr/bin/env python3
"""Run a command that sees fake USB serial boards, leaving the host untouched.

    fakeboards.py [--user-namespace] \\
                  --port ttyACM0:239a:80f2:/dev/pts/5 \\
                  --port ttyACM1:2e8a:0005:/dev/pts/6 \\
                  --port ttyS0:none [--plug-after ttyACM1:3] [--unplug-after ttyACM0:5] \\
                  -- COMMAND ARGS...

Inside a private mount namespace, /sys/class/tty lists exactly the given
ports, in the given order, with USB ids where the kernel keeps them, and
/dev/NAME is the given node (usually a pty slave). Port descriptions:

  NAME:VID:PID[:NODE[:key=value...]]  a USB board, ids in hex; keys are
                                      manufacturer, product and serial
  NAME:none[:NODE]                    a serial port on the mainboard

Without NODE, /dev/NAME does not exist; the host's own serial devices are
hidden. With --plug-after NAME:SECONDS the port NAME is left out of
/sys/class/tty until SECONDS after the fake tree is built (about when the
command starts), and then listed: a board plugged in while the command
runs. --unplug-after NAME:SECONDS takes it out of the list then, as a board
unplugged (its /dev node stays). --plug-when and --unplug-when NAME:FILE do
the same once FILE exists on the host: whoever runs the rig plugs and
unplugs as a user would, in step with what the command does. The command gets the caller's environment, working directory and
standard streams; its exit status is passed through (128+N if killed by
signal N). Needs root; the host sees only an empty /tmp/fakeboards-* while
the command runs.

With --user-namespace an ordinary user can run it too, where the kernel
lets users create user namespaces (`unshare -r -m true` works): the mounts
are made in a user namespace of its own, and the command runs as the same
user as before. Inside, /dev holds binds of the host's devices and a devpts
of its own. As root the option changes nothing.

Exit statuses of the rig itself:
  77   skipped: not root (and no user namespace allowed, or not asked for),
       or no private mount namespace can be made here
  2    bad arguments
  70   the fake tree could not be built
  126  COMMAND cannot be executed, 127 COMMAND not found
"""

import argparse
import os
import signal
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig_devfs  # noqa: E402
import rig_mounts  # noqa: E402
import rig_ports  # noqa: E402
import rig_sysfs  # noqa: E402

SKIPPED = 77
USAGE = 2
SETUP_FAILED = 70
CANNOT_EXECUTE = 126
NOT_FOUND = 127


class Skip(Exception):
    pass


def _say(message):
    print(f"fakeboards: {message}", file=sys.stderr, flush=True)


def _parse(argv):
    parser = argparse.ArgumentParser(
        prog="fakeboards.py",
        usage="%(prog)s [--port SPEC]... -- COMMAND [ARGS...]",
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", action="append", default=[], metavar="SPEC",
                        help="NAME:VID:PID[:NODE[:key=value...]] or NAME:none[:NODE]")
    parser.add_argument("--user-namespace", action="store_true",
                        help="without root, work in a user namespace of our own")
    parser.add_argument("--plug-after", action="append", default=[], metavar="NAME:SECONDS",
                        help="list port NAME only SECONDS after the start")
    parser.add_argument("--unplug-after", action="append", default=[], metavar="NAME:SECONDS",
                        help="stop listing port NAME SECONDS after the start")
    parser.add_argument("--plug-when", action="append", default=[], metavar="NAME:FILE",
                        help="list port NAME only once FILE exists")
    parser.add_argument("--unplug-when", action="append", default=[], metavar="NAME:FILE",
                        help="stop listing port NAME once FILE exists")
    split = argv.index("--") if "--" in argv else len(argv)
    options, command = parser.parse_args(argv[:split]), argv[split + 1:]
    if not command:
        parser.error("missing -- COMMAND")
    try:
        ports = rig_ports.parse_ports(options.port)
    except rig_ports.PortSpecError as error:
        parser.error(str(error))
    changes = []  # (name, seconds or trigger file, plugged in)
    for option, specs, plugged in (("--plug-after", options.plug_after, True),
                                   ("--unplug-after", options.unplug_after, False),
                                   ("--plug-when", options.plug_when, True),
                                   ("--unplug-when", options.unplug_when, False)):
        for spec in specs:
            name, _, when = spec.partition(":")
            if name not in {port.name for port in ports} or not when:
                parser.error(f"{option} {spec!r}: no --port named {name!r}")
            if option.endswith("-after"):
                try:
                    when = float(when)
                except ValueError:
                    parser.error(f"{option} {spec!r}: SECONDS must be a number")
            changes.append((name, when, plugged))
    return ports, changes, command, options.user_namespace


def _make_workspace():
    """An empty directory whose path cannot be mistaken for a device class."""
    for _ in range(10):
        workspace = tempfile.mkdtemp(prefix="fakeboards-")
        if not any(word in workspace for word in rig_sysfs.CLASSIFYING_WORDS):
            return workspace
        os.rmdir(workspace)
    raise RuntimeError(f"no temporary directory free of {rig_sysfs.CLASSIFYING_WORDS}")


def _enter_private_namespace(as_user):
    if as_user:
        try:
            rig_mounts.unshare_user_and_mount_namespace()
        except OSError as error:
            raise Skip(f"cannot create a user namespace: {error.strerror} (the kernel does not let "
                       "users create them: see sysctl user.max_user_namespaces, "
                       "kernel.unprivileged_userns_clone or kernel.apparmor_restrict_unprivileged_userns)"
                       ) from error
    try:
        if not as_user:
            rig_mounts.unshare_mount_namespace()
        rig_mounts.make_everything_private()
    except OSError as error:
        raise Skip(f"cannot create a private mount namespace: {error.strerror}") from error


def _build_fake_world(ports, workspace, as_user):
    # The workspace becomes namespace-private memory; the host only ever
    # sees the empty directory.
    rig_mounts.mount_tmpfs(workspace)
    node_fds = {port.name: os.open(port.node, os.O_PATH)
                for port in ports if port.node}
    class_dir = rig_sysfs.build(os.path.join(workspace, "sys"), ports)
    rig_mounts.bind(class_dir, "/sys/class/tty")
    stash = os.path.join(workspace, "host-dev")
    os.mkdir(stash)
    rig_devfs.rebuild(stash, node_fds, make_nodes=not as_user)
    os.rmdir(stash)
    for descriptor in node_fds.values():
        os.close(descriptor)


def _unplugged_link(workspace, name):
    """Where a late port's class link waits, on the workspace's tmpfs beside the class folder."""
    return os.path.join(workspace, "unplugged", name)


def _plug_later(pid, workspace, name, when, plugged):
    """Moves a port's class link into the class folder of the command's namespace (plugged) or out
    of it, `when` seconds after the fake tree was built or, for a path, once that file exists. The
    namespace is reached from outside through /proc/PID/root."""
    inside = f"/proc/{pid}/root"
    listed, unplugged = os.path.join(_class_dir(workspace), name), _unplugged_link(workspace, name)
    source, target = (unplugged, listed) if plugged else (listed, unplugged)
    ready = inside + os.path.dirname(unplugged)  # made once the tree is built
    deadline = time.monotonic() + 60
    while not os.path.isdir(ready):
        if time.monotonic() > deadline or not os.path.exists(f"/proc/{pid}"):
            return
        time.sleep(0.02)
    if isinstance(when, str):
        while not os.path.exists(when):
            if not os.path.exists(f"/proc/{pid}"):
                return
            time.sleep(0.02)
    else:
        time.sleep(when)
    try:
        os.rename(inside + source, inside + target)
    except OSError as error:
        _say(f"could not {'plug in' if plugged else 'unplug'} {name}: {error.strerror}")


def _exec_command(command):
    # Python ignores these two; a normal program expects the defaults.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    try:
        os.execvp(command[0], command)
    except FileNotFoundError:
        _say(f"{command[0]}: command not found")
        return NOT_FOUND
    except OSError as error:
        _say(f"{command[0]}: {error.strerror}")
        return CANNOT_EXECUTE


def _class_dir(workspace):
    """The folder rig_sysfs.build makes for /sys/class/tty."""
    return os.path.join(workspace, "sys", "class", "tty")


def _child(ports, changes, command, workspace, as_user):
    """Runs in the forked child; returns an exit status only on failure."""
    try:
        _enter_private_namespace(as_user)
        _build_fake_world(ports, workspace, as_user)
        # The folder of unplugged ports appears whole, when the tree is complete: the parent waits for it.
        unplugged = os.path.dirname(_unplugged_link(workspace, "-"))
        os.mkdir(unplugged + ".new")
        for name in {name for name, _, plugged in changes if plugged}:
            os.rename(os.path.join(_class_dir(workspace), name), os.path.join(unplugged + ".new", name))
        os.rename(unplugged + ".new", unplugged)
    except Skip as skip:
        _say(f"skipped: {skip}")
        return SKIPPED
    except PermissionError as error:
        _say(f"skipped: mounting is not permitted here: {error}")
        return SKIPPED
    except Exception as error:  # report, never run the command half-faked
        _say(f"cannot build the fake boards: {error}")
        return SETUP_FAILED
    return _exec_command(command)


def _wait_status(pid):
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status)
    return os.WEXITSTATUS(status)


def _run(ports, changes, command, workspace, as_user):
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        status = SETUP_FAILED
        try:
            status = _child(ports, changes, command, workspace, as_user)
        finally:
            os._exit(status)
    for change in changes:
        threading.Thread(target=_plug_later, args=(pid, workspace, *change), daemon=True).start()
    # Like a shell with a foreground job: the terminal's Ctrl-C already
    # reaches the command; signals sent to the rig alone are passed on.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGQUIT, signal.SIG_IGN)
    for forwarded in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(forwarded, lambda number, _frame: os.kill(pid, number))
    return _wait_status(pid)


def main(argv):
    ports, changes, command, user_namespace = _parse(argv)
    as_user = os.geteuid() != 0
    if as_user and not user_namespace:
        _say(f"skipped: needs root to build a mount namespace (euid {os.geteuid()}); "
             "--user-namespace works without root where the kernel allows it")
        return SKIPPED
    workspace = _make_workspace()
    try:
        return _run(ports, changes, command, workspace, as_user)
    finally:
        try:
            os.rmdir(workspace)
        except OSError as error:
            _say(f"could not remove {workspace}: {error.strerror}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
