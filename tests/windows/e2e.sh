#!/usr/bin/env bash
# The player's whole round on Windows: the Linux publishing tool publishes a
# small game and serves it on 127.0.0.1, and quillmarsh-cli.exe under Wine
# installs it into a folder named in non-ASCII letters, plays it, updates it
# (only the changed content fetched, the large file from chunks), updates past
# a spoilt chunk, repairs a damaged file, removes a pack and uninstalls,
# leaving the player's own file.
#   e2e.sh PUBLISH CLI_EXE GAME_EXE WORK_DIR
# GAME_EXE is any Windows program that ends by itself (the tests' qm_print_args).
set -euo pipefail
publish=$1 cli=$2 game_exe=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="$work/wine-prefix" WINEDEBUG="${WINEDEBUG:--all}"
# What an earlier run left goes; its prefix through wine_fresh_prefix.sh,
# which ends that prefix's server first.
mkdir -p "$work"
find "$work" -mindepth 1 -maxdepth 1 ! -name wine-prefix -exec rm -rf {} +
"$here/../../cmake/wine_fresh_prefix.sh"
server_pid=
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "e2e: $*" >&2; exit 1; }

make_game() {  # folder level-text world
  mkdir -p "$1/Data"
  cp "$game_exe" "$1/Game.exe"
  cp "$3" "$1/Data/world.pak"
  printf '%s\n' "$2" >"$1/Data/level1.pak"
}
head -c $((2 * 1024 * 1024)) /dev/urandom >"$work/world.pak"
make_game "$work/build-1.0.0" "The first level." "$work/world.pak"
mkdir -p "$work/harbor/Packs/harbor"
head -c $((512 * 1024)) /dev/urandom >"$work/harbor/Packs/harbor/harbor.pak"
srv=$work/server
"$publish" game -r "$srv" "$("$publish" build -r "$srv" -v 1.0.0 --exe Game.exe "$work/build-1.0.0")"
"$publish" pack -r "$srv" harbor --default --name en=Harbor \
  --manifest "$("$publish" build -r "$srv" -v 1.0.0 --pack harbor "$work/harbor")"

# The log is there before the server opens it: the wait below reads it at once.
: >"$work/server.log"
"$publish" serve -r "$srv" --port 0 >>"$work/server.log" 2>&1 &
server_pid=$!
# A sanitizer build on a busy machine may take a while to listen: until it
# says where, or ends, two minutes at most.
url=
for _ in $(seq 1200); do
  url=$(sed -n 's/^serving .* at \(http:.*\)$/\1/p' "$work/server.log")
  [ -n "$url" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$url" ] || fail "the server was not listening: $(cat "$work/server.log")"
export QUILLMARSH_UPDATE_URL=$url

player() { "$here/../../cmake/wine_run.sh" "$cli" "$@"; }
games="$work/Zoë ゲーム"
mkdir -p "$games"
player set-dir "Z:$games"
dir="$games/Quillmarsh"
player install
[ -f "$dir/Game.exe" ] && [ -f "$dir/Packs/harbor/harbor.pak" ] || fail "install left no game"
cmp -s "$dir/Data/world.pak" "$work/world.pak" || fail "world.pak differs"
player play
mkdir -p "$dir/Saves"
echo "my save" >"$dir/Saves/player.sav"

# The world file gains a member near its start: its chunks after it are the
# old file's, and only those around it are fetched.
{ head -c 4096 "$work/world.pak"; echo "a new member"; tail -c +4097 "$work/world.pak"; } >"$work/world-1.0.1.pak"
make_game "$work/build-1.0.1" "The first level, made better." "$work/world-1.0.1.pak"
"$publish" game -r "$srv" "$("$publish" build -r "$srv" -v 1.0.1 --exe Game.exe "$work/build-1.0.1")"
mark=$(wc -l <"$work/server.log")
player install
fetched=$(tail -n +$((mark + 1)) "$work/server.log" | grep -c '^GET /blobs/' || true)
[ "$fetched" = 1 ] || fail "the update fetched $fetched contents whole, not 1"
grep -q "made better" "$dir/Data/level1.pak" || fail "the update did not land"
cmp -s "$dir/Data/world.pak" "$work/world-1.0.1.pak" || fail "the world file was not rebuilt"
chunk_bytes=$(tail -n +$((mark + 1)) "$work/server.log" | awk -v srv="$srv" '
  $1 == "GET" && $3 == 200 && $2 ~ /^\/(chunks|indexes)\// {
    cmd = "stat -c %s \"" srv $2 "\""; cmd | getline size; close(cmd); total += size
  }
  END { print total + 0 }')
world_bytes=$(stat -c %s "$work/world-1.0.1.pak")
echo "e2e: the update fetched $chunk_bytes bytes of chunks for a world file of $world_bytes"
[ "$chunk_bytes" -gt 0 ] && [ $((chunk_bytes * 2)) -lt "$world_bytes" ] ||
  fail "the world file took $chunk_bytes bytes of chunks, of $world_bytes"

# A chunk of the next build spoilt on the server: the rebuild falls back to
# the whole blob and the file still lands.
{ head -c 600000 "$work/world-1.0.1.pak"; echo "another member"; tail -c +600001 "$work/world-1.0.1.pak"; } >"$work/world-1.0.2.pak"
make_game "$work/build-1.0.2" "The first level, made better." "$work/world-1.0.2.pak"
(cd "$srv" && find chunks -type f | sort) >"$work/chunks-1.0.1"
"$publish" game -r "$srv" "$("$publish" build -r "$srv" -v 1.0.2 --exe Game.exe "$work/build-1.0.2")"
spoilt=$(cd "$srv" && find chunks -type f | sort | comm -13 "$work/chunks-1.0.1" - | head -n 1)
[ -n "$spoilt" ] || fail "1.0.2 made no new chunk"
head -c "$(stat -c %s "$srv/$spoilt")" /dev/urandom >"$srv/$spoilt"
mark=$(wc -l <"$work/server.log")
player install
cmp -s "$dir/Data/world.pak" "$work/world-1.0.2.pak" || fail "past a bad chunk, the world file did not land"
world_blob=$(sha256sum "$work/world-1.0.2.pak" | cut -c1-64)
tail -n +$((mark + 1)) "$work/server.log" | grep -q "^GET /blobs/${world_blob:0:2}/$world_blob" ||
  fail "past a bad chunk, the world file's blob was not fetched"

head -c 1000 /dev/zero >"$dir/Data/world.pak"
player repair
cmp -s "$dir/Data/world.pak" "$work/world-1.0.2.pak" || fail "repair left world.pak damaged"

player pack remove harbor --yes
[ ! -e "$dir/Packs/harbor/harbor.pak" ] || fail "the pack is still there"
player uninstall --yes
[ ! -e "$dir/Game.exe" ] && [ ! -e "$dir/Data" ] || fail "uninstall left game files"
[ "$(cat "$dir/Saves/player.sav")" = "my save" ] || fail "the player's file is gone"
[ "$(cd "$dir" && find . -mindepth 1 | sort | tr '\n' ' ')" = "./Saves ./Saves/player.sav " ] ||
  fail "uninstall left more than the player's file: $(cd "$dir" && find . -mindepth 1)"
echo "e2e: install, play, update, repair, pack removal and uninstall passed"
