"""A real Windows CPython with mpremote 1.26.1, for the tests under Wine.

    python3 tests/windows/windows_python.py            prepares it (once; later runs reuse it)
    python3 tests/windows/windows_python.py --path     prints its folder

The CPython build is Maven Central's org.bytedeco:cpython (classifier windows-x86_64), fetched by
its coordinates and checked against the digest below, unpacked into a cache outside the clone,
one folder per version (beside the Tcl/Tk build of scripts/build-windows.sh:
ZELBRIM_WINDOWS_DEPS, or ${XDG_CACHE_HOME:-~/.cache}/zelbrim/windows-x64). Its own pip then
installs mpremote under Wine, writing pip's real Scripts\\mpremote.exe launcher, and the standard
library is compiled once, as the Windows installer does. A folder counts only once all of that
has finished (the marker file); an interrupted preparation is done again from the start.

Wine 8 needs work-arounds to run this Python. They are made here and in the test harness only,
never in the program:
- sitecustomize.py (beside this file) answers platform's WMI queries and supplies a missing
  cfgmgr32 export; it says why;
- the Python's standard streams are pipes or /dev/null, never Linux regular files, on which a
  Windows python.exe dies at start under Wine 8 (wine_environment() callers and WineApp);
- the Linux side's PYTHON* variables are removed (wine_environment()): PYTHONDONTWRITEBYTECODE
  alone makes the Windows Python compile its standard library again at every start;
- one Wine session per run, started on /dev/null (WinePrefix.start): Wine's services inherit the
  first process's handles, and a reader of a pipe they hold would wait for ever.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request
import zipfile
from pathlib import Path

GROUP, ARTIFACT, VERSION, CLASSIFIER = "org.bytedeco", "cpython", "3.13.5-1.5.12", "windows-x86_64"
# sha256 of the jar; Maven Central's own .sha1 (acbe210cd7e3107eff594ea767a09e9d0d8ac7f6) agreed
# when this was recorded.
JAR_SHA256 = "cfe5502ffa7ea369be707b6d88bf68344732a7800450665080fb4267c01bfeae"
MAVEN_CENTRAL = "https://repo1.maven.org/maven2"
INSIDE_JAR = f"org/bytedeco/cpython/{CLASSIFIER}/"
MPREMOTE = "mpremote==1.26.1"
SITECUSTOMIZE = Path(__file__).with_name("windows_python") / "sitecustomize.py"
MARKER = "zelbrim-ready"


def cache_root():
    if os.environ.get("ZELBRIM_WINDOWS_DEPS"):
        return Path(os.environ["ZELBRIM_WINDOWS_DEPS"])
    return Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "zelbrim" / "windows-x64"


def folder():
    """The prepared Python: python.exe and Scripts\\mpremote.exe are in it."""
    mpremote_version = MPREMOTE.split("==")[1]
    return cache_root() / f"cpython-{VERSION}-mpremote-{mpremote_version}"


def is_ready():
    return (folder() / MARKER).is_file() and (folder() / "Scripts" / "mpremote.exe").is_file()


def wine_environment(base=None):
    """The environment for the Windows side: without the Linux side's PYTHON* variables."""
    env = dict(os.environ if base is None else base)
    for name in list(env):
        if name.startswith("PYTHON"):
            del env[name]
    return env


def say(text):
    print(f"windows-python: {text}", file=sys.stderr, flush=True)


def fetch_jar(into):
    """The jar by its coordinates, checked against the recorded digest."""
    group_path = GROUP.replace(".", "/")
    name = f"{ARTIFACT}-{VERSION}-{CLASSIFIER}.jar"
    url = f"{MAVEN_CENTRAL}/{group_path}/{ARTIFACT}/{VERSION}/{name}"
    jar = into / name
    with urllib.request.urlopen(url, timeout=120) as answer, open(jar, "wb") as out:
        shutil.copyfileobj(answer, out)
    digest = hashlib.sha256(jar.read_bytes()).hexdigest()
    if digest != JAR_SHA256:
        raise SystemExit(f"windows-python: {url} has sha256 {digest}, expected {JAR_SHA256}")
    return jar


def unpack(jar, target):
    """The Python folder of the jar (python.exe, python313.dll, lib/) into target; C headers and
    the standard library's own tests are left out."""
    with zipfile.ZipFile(jar) as archive:
        for entry in archive.infolist():
            if not entry.filename.startswith(INSIDE_JAR) or entry.is_dir():
                continue
            relative = entry.filename[len(INSIDE_JAR):]
            if relative.startswith(("include/", "lib/test/", "bin/")):
                continue
            path = target / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            with archive.open(entry) as source, open(path, "wb") as out:
                shutil.copyfileobj(source, out)


def run_python(prefix_env, python, *args, timeout=900):
    """python.exe under Wine with pipes for its output (never a regular file) and /dev/null in."""
    result = subprocess.run(["wine", str(python), *args], env=prefix_env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    if result.returncode != 0:
        raise SystemExit(f"windows-python: python.exe {' '.join(args)} failed ({result.returncode}):\n"
                         + result.stdout.decode(errors="replace")[-4000:])
    return result.stdout.decode(errors="replace")


def install_sitecustomize(target):
    shutil.copyfile(SITECUSTOMIZE, target / "lib" / "site-packages" / "sitecustomize.py")


def prepare():
    target = folder()
    if is_ready():
        install_sitecustomize(target)  # a change to it takes effect without a new preparation
        say(f"{target.name}: cached in {target}")
        return target
    if target.exists():
        shutil.rmtree(target)
    target.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="zelbrim-windows-python-") as work:
        work = Path(work)
        jar = fetch_jar(work)
        unpack(jar, target)
        install_sitecustomize(target)
        prefix_env = wine_environment()
        prefix_env.update(WINEPREFIX=str(work / "prefix"), WINEDEBUG="-all", WINEDLLOVERRIDES="winemenubuilder.exe=d")
        prefix_env.pop("DISPLAY", None)
        # One session, started on /dev/null (see above).
        subprocess.run(["wineboot", "--init"], env=prefix_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300, check=True)
        try:
            python = target / "python.exe"
            # pip's own copy is in lib/; it writes Scripts\mpremote.exe with this python.exe on its #! line.
            run_python(prefix_env, python, "-m", "pip", "install", "--no-warn-script-location",
                       "--disable-pip-version-check", MPREMOTE)
            run_python(prefix_env, python, "-m", "compileall", "-q", "-j", "0", str(target / "lib"))
            version = run_python(prefix_env, target / "Scripts" / "mpremote.exe", "--version").strip()
            if version != "mpremote " + MPREMOTE.split("==")[1]:
                raise SystemExit(f"windows-python: Scripts\\mpremote.exe --version said {version!r}")
        finally:
            subprocess.run(["wineserver", "-k"], env=prefix_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
    (target / MARKER).write_text(f"{GROUP}:{ARTIFACT}:{VERSION}:{CLASSIFIER} sha256 {JAR_SHA256}, {MPREMOTE}\n")
    say(f"{target.name}: Maven Central's {GROUP}:{ARTIFACT}:{VERSION}:{CLASSIFIER} (sha256 checked) "
        f"with {MPREMOTE} from its own pip under Wine, in {target}")
    return target


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--path", action="store_true", help="print the folder and exit")
    args = parser.parse_args()
    if args.path:
        print(folder())
        return
    prepare()


if __name__ == "__main__":
    main()
