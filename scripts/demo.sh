#!/usr/bin/env bash
# Try Zelbrim without a board: the real program opens on your display against
# a simulated RP2040 (tests/simboard: a pseudo-terminal that answers like
# MicroPython, with the real mpremote talking to it). A private mount
# namespace (tests/rig/fakeboards.py) shows that pseudo-terminal to the
# program as a USB board at /dev/ttyACM0; nothing changes outside it.
#
#   bash scripts/demo.sh
#
# Works as root, or as an ordinary user where the kernel allows user
# namespaces. The program runs on a working copy of Resources/ in a new
# temporary folder, so the repository's sample files stay as they are; the
# board's file system is a folder there too, left for you to look at.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

say() { printf 'demo: %s\n' "$*" >&2; }

if [ -z "${DISPLAY:-}" ]; then
    say "no DISPLAY: run this in a desktop session; the demo opens Zelbrim's window on your screen."
    exit 1
fi
if [ "$(id -u)" -ne 0 ] && ! unshare --user --map-root-user --mount true 2>/dev/null; then
    say "cannot show a simulated board to the program here: that needs root, or a kernel that lets"
    say "ordinary users create user namespaces ('unshare --user --map-root-user --mount true' fails)."
    say "Run it with sudo, or allow them (e.g. sysctl kernel.apparmor_restrict_unprivileged_userns=0"
    say "on Ubuntu, kernel.unprivileged_userns_clone=1 on older Debian)."
    exit 1
fi

scripts/setup.sh

python="$repo/.venv/bin/python"
demo=$(mktemp -d "${TMPDIR:-/tmp}/zelbrim-demo.XXXXXX")
cp -R Resources "$demo/Resources"
mkdir "$demo/board"

"$python" tests/simboard/simboard.py --fs "$demo/board" --link "$demo/board-port" \
    --log "$demo/board-events.jsonl" >"$demo/simboard.out" 2>"$demo/simboard.err" &
board=$!
trap 'kill "$board" 2>/dev/null || true; wait "$board" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    grep -qx READY "$demo/simboard.out" && break
    kill -0 "$board" 2>/dev/null || { say "the simulated board did not start: $(cat "$demo/simboard.err")"; exit 1; }
    sleep 0.1
done
grep -qx READY "$demo/simboard.out" || { say "the simulated board did not start in 10 s"; exit 1; }
pty=$(readlink "$demo/board-port")

cat <<EOF

Zelbrim is starting against a simulated RP2040 board:
  - the window says "RP2040 detected on /dev/ttyACM0";
  - the settings come from the sample config.json ($demo/Resources/RP2040);
  - click "Upload Files": every file is copied onto the board, the board is reset,
    and "All files uploaded successfully!" appears;
  - close the window to end the demo.
The simulated board's files are in $demo/board

EOF

status=0
(cd "$demo" && PATH="$repo/.venv/bin:$PATH" "$python" "$repo/tests/rig/fakeboards.py" --user-namespace \
    --port "ttyACM0:239a:80f2:$pty" -- "$repo/build/app/zelbrim") || status=$?
if [ "$status" -eq 77 ]; then
    say "the namespace that shows the simulated board could not be made (see the message above)."
    exit 1
fi

echo
echo "On the simulated board ($demo/board):"
"$python" - "$demo/board" "$demo/board-events.jsonl" <<'EOF'
import json, os, sys
board, log = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(board)):
    print(f"  {name:<20} {os.path.getsize(os.path.join(board, name)):>7} bytes")
events = [json.loads(line)["event"] for line in open(log, encoding="utf-8")] if os.path.exists(log) else []
print(f"  {events.count('write')} file(s) written, {events.count('reset')} reset(s); "
      f"the board's log: {log}")
EOF
echo "Remove the demo folder with: rm -r $demo"
exit "$status"
