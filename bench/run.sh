#!/usr/bin/env bash
# Builds the release command-line tool and the C floors, generates sample
# builds, serves them with nginx on 127.0.0.1 and measures the sync engine
# against plain tools. Everything it writes lives in one temporary folder that
# is removed at the end.
#
#   BENCH_SCALE=0.1   smaller builds for a quick try (default 1: 20,000 small
#                     files, 2 GiB of large files, 100,000 recorded files)
#   BENCH_REPS=3      runs of each measurement; the report shows the median
#   BENCH_ONLY=small,mixed,game,large,repair,many,link,cap,tls   a subset of the groups
#   BENCH_LINKS=100mbit,1gbit   also install through links of these rates (as
#                     root: a network namespace whose loopback has a token bucket)
#   BENCH_TLS=1       also install over https, HTTP/1.1 against HTTP/2, with a
#                     second build in build-bench-tls/ whose only root is an
#                     authority of its own (made there once, never shipped)
#   BENCH_PEERS=curl,wget2   a subset of the peers (default: curl, wget2, aria2)
#   BENCH_TMPDIR=/var/tmp   where the temporary folder goes
#   BENCH_SERVER=DIR  keep the generated server tree in DIR and reuse it next time
#   BENCH_OUT=FILE    also write the report to FILE (and FILE.json)
#   BENCH_QUIET_LOAD=1.0 BENCH_QUIET_WAIT=600   wait (bounded) for a quiet machine
#   BENCH_SKIP_SETUP=1   do not run scripts/setup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PATH:/usr/sbin:/sbin"

scale=${BENCH_SCALE:-1}
reps=${BENCH_REPS:-3}
tmp_parent=${BENCH_TMPDIR:-/var/tmp}

if [ -z "${BENCH_SKIP_SETUP:-}" ]; then
  bash scripts/setup.sh
fi

for tool in /usr/bin/time nginx curl wget2 aria2c sha256sum cc; do
  if ! command -v "$tool" >/dev/null; then
    echo "missing $tool (Debian packages: time nginx curl wget2 aria2 coreutils gcc)" >&2
    exit 1
  fi
done

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQM_BUILD_WINDOW=OFF -DBUILD_TESTING=OFF >/dev/null
mkdir -p build-bench/bench
if ! ninja -C build-bench -j2 quillmarsh-cli >build-bench/bench/build.log 2>&1; then
  tail -40 build-bench/bench/build.log >&2
  exit 1
fi
# The publishing tool lays out the server tree when it builds; gen.py otherwise.
publish=""
if ninja -C build-bench -j2 quillmarsh-publish >/dev/null 2>&1; then
  publish="$PWD/build-bench/tools/quillmarsh-publish"
fi
tls_args=()
if [ -n "${BENCH_TLS:-}" ]; then
  ca=build-bench-tls/ca
  if [ ! -f "$ca/ca.pem" ]; then
    mkdir -p "$ca"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
      -keyout "$ca/ca.key" -out "$ca/ca.pem" -subj "/CN=Quillmarsh bench authority" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      2>/dev/null
  fi
  cmake -S . -B build-bench-tls -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_WINDOW=OFF \
    -DBUILD_TESTING=OFF -DQM_HTTP2=ON -DQM_CA_BUNDLE="$PWD/$ca/ca.pem" >/dev/null
  if ! ninja -C build-bench-tls -j2 quillmarsh-cli >build-bench/bench/build-tls.log 2>&1; then
    tail -40 build-bench/bench/build-tls.log >&2
    exit 1
  fi
  tls_args=(--tls-cli "$PWD/build-bench-tls/quillmarsh-cli" --tls-ca "$PWD/$ca")
fi
cc -O2 -Wall -o build-bench/bench/statloop bench/statloop.c
cc -O2 -Wall -o build-bench/bench/hashloop bench/hashloop.c -lcrypto

# Builds and server tree while publishing, then the tree, two installs and one
# peer download at a time: about 14 GB at scale 1.
need_kib=$(python3 -c "print(int((14 * $scale + 0.5) * 1024 * 1024))")
free_kib=$(df -Pk "$tmp_parent" | awk 'NR==2 {print $4}')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "need $((need_kib / 1024)) MiB free in $tmp_parent, have $((free_kib / 1024)) MiB" >&2
  exit 1
fi

work=$(mktemp -d "$tmp_parent/qm-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "working in $work; load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

python3 bench/bench.py --work "$work" --scale "$scale" --reps "$reps" --server "${BENCH_SERVER:-}" \
  --cli "$PWD/build-bench/quillmarsh-cli" \
  --statloop "$PWD/build-bench/bench/statloop" --hashloop "$PWD/build-bench/bench/hashloop" \
  --publish "$publish" --only "${BENCH_ONLY:-}" --links "${BENCH_LINKS:-}" --peers "${BENCH_PEERS:-}" --out "${BENCH_OUT:-}" \
  --quiet-load "${BENCH_QUIET_LOAD:-0}" --quiet-wait "${BENCH_QUIET_WAIT:-0}" "${tls_args[@]}"
