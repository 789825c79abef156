#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in the prefix WINEPREFIX
# names (default: wine-prefix in the working folder). The first call
# makes the prefix; a Wine server is kept running so that each later program
# starts in a tenth of a second rather than several seconds.
set -u
export WINEPREFIX="${WINEPREFIX:-$PWD/wine-prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No crash dialog (a crashed test would wait for a click), no Mono or Gecko
# installer, no display.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winedbg.exe=d;mscoree=d;mshtml=d}"
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Several tests may start at once; one of them makes the prefix.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init >/dev/null 2>&1
    wineserver -w
  fi
  flock -u 9
  exec 9>&-
fi
# Its own output elsewhere: a server that kept the test's pipes open would
# hold ctest waiting for it to end. The first program a new server runs
# starts Wine's own services, which live as long as the server and would
# keep that program's output open as well: a quiet program starts them.
wineserver -p30 </dev/null >/dev/null 2>&1 || true
"$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
status=0
"$wine" "$@" || status=$?
# A program that dies before it writes a line (no crash dialog, output still
# in its buffers) would fail with nothing to read: its status at least.
[ "$status" = 0 ] || echo "wine_run.sh: $1 ended with status $status" >&2
exit "$status"
