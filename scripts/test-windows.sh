#!/usr/bin/env bash
# The Windows stage of scripts/test.sh, also run alone: cross-builds the core,
# quillmarsh-cli.exe and the portable native tests with mingw-w64, makes a
# fresh headless Wine prefix and runs the tests under Wine, then the player's
# whole round (tests/windows/e2e.sh) against the Linux publishing tool, taken
# from build-asan (PUBLISH names another).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build_options.sh
publish=${PUBLISH:-$PWD/build-asan/tools/quillmarsh-publish}

bash scripts/setup.sh windows
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_WERROR=$werror "${launcher[@]}" >/dev/null
cmake --build build-win -j "$jobs"

# A fresh prefix per run, made and booted once before the tests start; the
# Wine server it leaves stays up while test programs keep coming.
# WINEDEBUG=err+all, say, tells why a test program ended before its first line.
export WINEPREFIX="$PWD/build-win/wine-prefix" WINEDEBUG="${WINEDEBUG:--all}"
cmake/wine_fresh_prefix.sh
status=0
ctest --test-dir build-win -L native --output-on-failure -j "$jobs" || status=$?
# Gone before the next run makes its prefix (wine_fresh_prefix.sh says why).
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
unset WINEPREFIX
[ "$status" = 0 ] || exit "$status"

if [ ! -x "$publish" ]; then
  echo "no publishing tool at $publish: build build-asan first, or set PUBLISH" >&2
  exit 1
fi
# The sanitizer build's tool: what it leaves unfreed at exit is no failure here.
ASAN_OPTIONS=detect_leaks=0 bash tests/windows/e2e.sh "$publish" "$PWD/build-win/quillmarsh-cli.exe" \
  "$PWD/build-win/tests/qm_print_args.exe" "$PWD/build-win/e2e"
