#!/usr/bin/env python3
"""Run a command with SIGCHLD and SIGPIPE ignored, as some launchers leave them
(both survive exec):  with_child_signals_ignored.py COMMAND ARGS..."""
import os
import signal
import sys

signal.signal(signal.SIGCHLD, signal.SIG_IGN)
signal.signal(signal.SIGPIPE, signal.SIG_IGN)
os.execvp(sys.argv[1], sys.argv[1:])
