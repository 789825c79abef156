#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test once,
# the fastest answer first: every native test under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows build's tests under Wine with the
# player's round against the sanitizer build's publishing tool
# (scripts/test-windows.sh), the fuzz targets, the sync engine under
# ThreadSanitizer, then what needs a release build (the page, the window, the
# crash soak). The last stage's ctest summary closes the run.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/build_options.sh

times=()
stage_name=
stage() {  # closes the running stage's clock; opens the next one if named
  if [ -n "$stage_name" ]; then
    local took=$((SECONDS - stage_start))
    times+=("$(printf '%-46s %5d s' "$stage_name" "$took")")
    echo "-- $stage_name: $took s"
  fi
  stage_name=${1:-}
  stage_start=$SECONDS
  [ -z "$stage_name" ] || echo "== $stage_name"
}

configure() {  # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQM_WERROR=$werror "${launcher[@]}" "$@" >/dev/null
}

stage "Setup"
bash scripts/setup.sh
# Page tests drive a real browser through playwright-core.
if [ -f tests/ui/package-lock.json ]; then
  npm ci --prefix tests/ui --no-audit --no-fund --loglevel=error
fi

stage "AddressSanitizer + UBSan: build"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=address,undefined -DQM_BUILD_WINDOW=OFF
cmake --build build-asan -j "$jobs"

stage "AddressSanitizer + UBSan: every native test"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan -L native --output-on-failure -j "$jobs"

stage "Windows: cross-build, tests under Wine, e2e"
bash scripts/test-windows.sh

fuzz_seconds=20
stage "Fuzzing: build"
configure build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DQM_FUZZ=ON
cmake --build build-fuzz -j "$jobs" --target fuzz

stage "Fuzzing: each target $fuzz_seconds s, $jobs at a time"
# The corpus grows in a copy, so the repository stays as it is; a finding's
# input stays in build-fuzz/findings/.
fuzz_tmp=$(mktemp -d)
trap 'rm -rf "$fuzz_tmp"' EXIT
mkdir -p build-fuzz/findings
fuzz_one() {  # name: runs it, then prints its log's verdict; fails on a finding
  local name=$1 dict=()
  cp -r "fuzz/corpus/$name" "$fuzz_tmp/$name"
  [ "$name" = version ] || [ "$name" = path ] || dict=(-dict=fuzz/json.dict)
  if ! build-fuzz/fuzz/fuzz_"$name" -max_total_time="$fuzz_seconds" -timeout=10 "${dict[@]}" \
      -artifact_prefix="build-fuzz/findings/$name-" "$fuzz_tmp/$name" >"$fuzz_tmp/$name.log" 2>&1; then
    tail -n 60 "$fuzz_tmp/$name.log"
    echo "fuzz_$name found a fault; its input is in build-fuzz/findings/"
    return 1
  fi
  grep -E "^Done [0-9]+ runs" "$fuzz_tmp/$name.log" | sed "s/^/fuzz_$name: /" || true
}
export -f fuzz_one
export fuzz_seconds fuzz_tmp
ls fuzz/corpus | xargs -P "$jobs" -I{} bash -c 'fuzz_one {}'

stage "ThreadSanitizer: build (sync engine)"
configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=thread -DQM_BUILD_WINDOW=OFF
cmake --build build-tsan -j "$jobs" --target quillmarsh_tests

stage "ThreadSanitizer: sync engine tests"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L native -E '^floor' \
  --output-on-failure -j "$jobs"

stage "Release: build (the window and the programs)"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what the page, window, soak and fault tests run: the native tests ran above.
cmake --build build -j "$jobs" --target quillmarsh-cli quillmarsh-publish quillmarsh-sample-game \
  quillmarsh-launcher quillmarsh-shell-probe qm_fault_inject

stage "Release: page, window, crash soak and fault sweep tests"
set +e
ctest --test-dir build -L 'ui|window|soak|faults' --output-on-failure -j "$jobs" | tee "$fuzz_tmp/last.log"
status=${PIPESTATUS[0]}
set -e
stage

echo "== Wall time of each stage"
printf '%s\n' "${times[@]}"
printf '%-46s %5d s\n' "Total" "$SECONDS"
# The run closes on the last stage's ctest summary.
echo
sed -n '/% tests passed, /,$p' "$fuzz_tmp/last.log"
exit "$status"
