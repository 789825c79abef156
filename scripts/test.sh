#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test:
# sanitizer builds first, then the full suite (its ctest summary closes the run).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

# Page tests drive a real browser through playwright-core.
if [ -f tests/ui/package-lock.json ]; then
  npm ci --prefix tests/ui --no-audit --no-fund --loglevel=error
fi

build() {  # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQM_WERROR=$werror "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=address,undefined -DQM_BUILD_WINDOW=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan -L native --output-on-failure -j "$jobs"

echo "== ThreadSanitizer (sync engine)"
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=thread -DQM_BUILD_WINDOW=OFF
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs"

echo "== Full suite"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$jobs"
