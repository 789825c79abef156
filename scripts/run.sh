#!/usr/bin/env bash
# The launcher's main job on a fresh Debian 12 machine: installs what is
# missing, builds, publishes a sample game to a server on 127.0.0.1, installs,
# plays and updates it with the player commands, then opens the launcher
# window on the same server (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
DEMO_WINDOW=1 bash scripts/demo.sh
