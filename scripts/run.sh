#!/usr/bin/env bash
# Installs what is needed, builds, and starts Zelbrim from the repository root
# (the program works on ./Resources of its working directory).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
PATH="$PWD/.venv/bin:$PATH" exec build/app/zelbrim
