#!/usr/bin/env bash
# The bare loop: the mpremote commands zelbrim runs for an upload, typed back
# to back, plus the same pause after the reset. The yardstick for bench/upload.py.
#
#   bare_upload.sh MPREMOTE PORT LOG FILE...
#
# Copies each FILE to the board under its own name, resets the board, waits
# 0.4 s. mpremote's output goes to LOG. Prints the time (seconds since the
# epoch) before the first command and after each command and the pause.
set -u
mpremote=$1 port=$2 log=$3
shift 3
{
    stamps=("$EPOCHREALTIME")
    for path in "$@"; do
        "$mpremote" connect "$port" fs cp "$path" ":${path##*/}" || { echo "copy of $path failed" >&2; exit 1; }
        stamps+=("$EPOCHREALTIME")
    done
    "$mpremote" connect "$port" reset
    stamps+=("$EPOCHREALTIME")
    sleep 0.4
    stamps+=("$EPOCHREALTIME")
} >"$log"
echo "${stamps[@]}"
