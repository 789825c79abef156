#!/usr/bin/env bash
# Installs what building, testing and the demo need, and only what is missing.
# With "windows": what cross-building for Windows and testing under Wine need.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev libbrotli-dev brotli nlohmann-json3-dev libzstd-dev
  libgtest-dev libcli11-dev libcpp-httplib-dev ca-certificates openssl
  libwebkit2gtk-4.1-dev
  # the fuzz targets: clang and its libFuzzer (in Debian's compiler runtime package)
  clang-14 libclang-rt-14-dev
  # page tests and the window's end-to-end test
  chromium xvfb xdotool imagemagick libgl1-mesa-dri openbox x11-utils
  # sample servers and tools the tests and benchmarks run
  nginx python3 curl wget2 aria2 pciutils
  # the font check (and the asset scripts)
  python3-fonttools python3-brotli python3-pil python3-numpy
)

if [ "${1:-}" = "windows" ]; then
  # The mingw-w64 compiler with the posix thread model, Wine, libgcrypt's
  # mingw build, the sources of GoogleTest and the header libraries the
  # Windows build compiles itself, dpkg-source for zstd's (below), and Python
  # for the HTTP tests' server.
  packages=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 libgcrypt-mingw-w64-dev
            googletest nlohmann-json3-dev libcli11-dev ca-certificates dpkg-dev
            python3 python3-cryptography)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The machine image may bring its own Node.js (with npm inside); Debian's only when absent.
if [ "${1:-}" != "windows" ]; then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian has no zstd for mingw-w64: the Windows build compiles Debian's source.
if [ "${1:-}" = "windows" ]; then
  bash "$(dirname "$0")/fetch_zstd.sh"
fi
