#!/usr/bin/env bash
# The Windows stage, apart from scripts/test.sh until the Windows build has
# every library the core needs (zstd is missing): cross-builds the core,
# quillmarsh-cli.exe and the portable native tests with mingw-w64, makes a
# fresh headless Wine prefix and runs the tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
bash scripts/setup.sh windows
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-win -j "$jobs"
# A fresh prefix per run, made once before the tests start; the Wine server
# it leaves stays up while test programs keep coming.
export WINEPREFIX="$PWD/build-win/wine-prefix" WINEDEBUG=-all
rm -rf "$WINEPREFIX"
cmake/wine_run.sh cmd /c exit 0
status=0
ctest --test-dir build-win -L native --output-on-failure -j "$jobs" || status=$?
wineserver -k 2>/dev/null || true
exit "$status"
