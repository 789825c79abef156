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

fuzz_seconds=20
echo "== Fuzzing (each target $fuzz_seconds s from its seed corpus)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DQM_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz
# The corpus grows in a copy, so the repository stays as it is; a finding's
# input stays in build-fuzz/findings/.
fuzz_tmp=$(mktemp -d)
trap 'rm -rf "$fuzz_tmp"' EXIT
mkdir -p build-fuzz/findings
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  cp -r "$corpus" "$fuzz_tmp/$name"
  dict=()
  [ "$name" = version ] || [ "$name" = path ] || dict=(-dict=fuzz/json.dict)
  if ! build-fuzz/fuzz/fuzz_"$name" -max_total_time="$fuzz_seconds" -timeout=10 "${dict[@]}" \
      -artifact_prefix="build-fuzz/findings/$name-" "$fuzz_tmp/$name" >"$fuzz_tmp/$name.log" 2>&1; then
    tail -n 60 "$fuzz_tmp/$name.log"
    echo "fuzz_$name found a fault; its input is in build-fuzz/findings/"
    exit 1
  fi
  grep -E "^Done [0-9]+ runs" "$fuzz_tmp/$name.log" | sed "s/^/fuzz_$name: /" || true
done

echo "== ThreadSanitizer (sync engine)"
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=thread -DQM_BUILD_WINDOW=OFF
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs"

echo "== Full suite"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$jobs"
