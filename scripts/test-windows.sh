#!/usr/bin/env bash
# Cross-builds the launcher's core, quillmarsh-cli.exe and the portable native
# tests for 64-bit Windows with mingw-w64, and runs the tests under Wine.
# A fresh Wine prefix is made for each run inside the build folder, headless,
# with a Wine server kept alive while the tests run (each test program starts
# in a tenth of a second instead of several).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
dir=${BUILD_DIR:-build-win}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
fi

start=$SECONDS
echo "== Windows: setup"
bash scripts/setup.sh windows

echo "== Windows: cross-build"
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_WERROR=$werror "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"

echo "== Windows: Wine prefix"
export WINEPREFIX="$PWD/$dir/wine-prefix" WINEDEBUG=-all
rm -rf "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true' EXIT
# Made once here, not by the first tests at once; the server it leaves
# stays up while programs keep coming.
cmake/wine_run.sh cmd /c exit 0

echo "== Windows: native tests under Wine"
ctest --test-dir "$dir" -L native --output-on-failure -j "$jobs"
echo "-- Windows stage: $((SECONDS - start)) s"
