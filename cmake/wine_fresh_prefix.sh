#!/usr/bin/env bash
# Makes the prefix WINEPREFIX names anew, boots it and checks that a program
# runs in it. Wine finds a prefix's server by the folder's device and inode,
# and a folder made again at the same path often gets the same inode: a
# server the old prefix left would serve the new one from a deleted folder
# ("could not load kernel32.dll"). So that server is ended, and waited for,
# before the folder goes.
set -u
: "${WINEPREFIX:?WINEPREFIX names the prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
if [ -d "$WINEPREFIX" ]; then
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
fi
rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
if ! "$(dirname "$0")/wine_run.sh" cmd /c exit 0; then
  echo "a program does not run in the new Wine prefix $WINEPREFIX" >&2
  exit 1
fi
