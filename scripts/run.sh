#!/usr/bin/env bash
# The launcher's main job on a fresh Debian 12 machine: installs what is
# missing, builds, and runs the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
build/quillmarsh-cli call get_status
