#!/usr/bin/env bash
# The whole road from a fresh clone, on this machine only: builds the tools,
# publishes a small sample game with two packs, serves it on 127.0.0.1,
# installs and starts it with the player commands, then publishes an update
# and installs it again, showing that only what changed is downloaded.
#
# Everything happens in a temporary folder with its own HOME and XDG folders,
# so the player's real settings are never touched. Needs the packages that
# scripts/setup.sh installs. DEMO_KEEP=1 keeps the folder afterwards;
# BUILD_DIR chooses the build folder (default build-demo). DEMO_WINDOW=1 ends
# by opening the launcher window on the same server (under Xvfb when there is
# no display).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-demo}
step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-demo.XXXXXX")

# The demo's studio key: every document is signed with it, and the demo's
# launcher is built to trust this key only.
openssl genpkey -algorithm ed25519 -out "$work/studio.pem" 2>/dev/null
echo "ed25519 $(openssl pkey -in "$work/studio.pem" -pubout -outform DER | tail -c 32 | base64)" \
  >"$work/keys.txt"

step "Building the launcher's command-line tool, the publishing tool and the sample game"
window=OFF
targets=(quillmarsh-cli quillmarsh-publish quillmarsh-sample-game)
if [ "${DEMO_WINDOW:-}" = 1 ]; then window=ON; targets+=(quillmarsh-launcher); fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_WINDOW=$window \
  -DBUILD_TESTING=OFF -DQM_RELEASE_KEYS="$work/keys.txt" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
cli=$(pwd)/$build/quillmarsh-cli
publish=$(pwd)/$build/tools/quillmarsh-publish
sample=$(pwd)/$build/tools/quillmarsh-sample-game

server_pid=
xvfb_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if [ "${DEMO_KEEP:-}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
srv=$work/server
# Publishing commands that write a document sign it.
signed() { "$publish" "$@" --key "$work/studio.pem"; }

# The player's side runs with its own home, so nothing of the real one is read or written.
player() {
  HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data \
    QUILLMARSH_UPDATE_URL=$url "$cli" "$@"
}

# The game's large archive: 24 MiB of records, maps and sounds; from its
# second edition on, a new member near its start.
world_pak() {  # file edition
  python3 - "$1" "$2" <<'PY'
import random, sys
rng = random.Random(7)
rows = [bytes((x + k + x * k // 97) & 255 for x in range(4096)) for k in range(16)]
members = []
for i in range(96):
    kind = i % 3
    n = 256 * 1024
    if kind == 0:
        data = "".join("npc %d at %d,%d says %s\n" % (rng.randrange(900), rng.randrange(4096), rng.randrange(4096), rng.choice(["hello", "well met", "begone", "the tide turns"])) for _ in range(n // 30)).encode()
    elif kind == 1:
        data = b"".join(rng.choice(rows) + rng.randbytes(256) for _ in range(n // 4352 + 1))
    else:
        data = rng.randbytes(n // 2) + bytes(n // 2)
    members.append(b"MEMBER%04d" % i + data[:n])
if sys.argv[2] != "1":
    members.insert(2, b"MEMBERnew!" + b"a hidden door behind the fountain\n" * 2000)
open(sys.argv[1], "wb").write(b"".join(members))
PY
}
# Bytes the server sent for the contents requested since line $1 of its log.
sent_since() {
  tail -n +$(($1 + 1)) "$work/server.log" | awk -v srv="$srv" '
    $1 == "GET" && ($3 == 200 || $3 == 206) && $2 ~ /^\/(blobs|chunks|indexes)\// {
      cmd = "stat -c %s \"" srv $2 "\""; cmd | getline size; close(cmd)
      from = 0; if ($4 ~ /^bytes=/) { split(substr($4, 7), r, "-"); from = r[1] }
      total += size - from
    }
    END { print total + 0 }'
}

make_game() {  # folder version level-text world-edition
  mkdir -p "$1/Data"
  cp "$sample" "$1/SampleGame"
  printf '%s' "$2" >"$1/version.txt"
  world_pak "$1/Data/world.pak" "$4"
  printf '%s\n' "$3" >"$1/Data/level1.pak"
}

step "Making the sample game 1.0.0 and two packs"
make_game "$work/build-1.0.0" 1.0.0 "The first level." 1
mkdir -p "$work/harbor/Packs/harbor" "$work/market/Packs/market"
head -c $((4 * 1024 * 1024)) /dev/urandom >"$work/harbor/Packs/harbor/harbor.pak"
head -c $((2 * 1024 * 1024)) /dev/urandom >"$work/market/Packs/market/market.pak"

step "Publishing"
game=$(signed build -r "$srv" -v 1.0.0 --exe SampleGame "$work/build-1.0.0")
signed game -r "$srv" "$game"
harbor=$(signed build -r "$srv" -v 1.0.0 --pack harbor "$work/harbor")
signed pack -r "$srv" harbor --manifest "$harbor" --default \
  --name en=Harbor --name fr=Port --name es=Puerto --name de=Hafen --name ru=Гавань \
  --description "en=The docks and the fish market." --description "fr=Les quais et la criée." \
  --description "es=Los muelles y la lonja." --description "de=Die Docks und der Fischmarkt." \
  --description "ru=Доки и рыбный рынок."
market=$(signed build -r "$srv" -v 1.0.0 --pack market "$work/market")
signed pack -r "$srv" market --manifest "$market" \
  --name en=Market --name fr=Marché --name es=Mercado --name de=Markt --name ru=Рынок \
  --description "en=Stalls, traders and their wares." --description "fr=Étals, marchands et marchandises." \
  --description "es=Puestos, comerciantes y mercancías." --description "de=Stände, Händler und Waren." \
  --description "ru=Прилавки, торговцы и их товары."
signed note -r "$srv" 1.0.0 --date 2026-03-01 --title "First light" \
  --item "The city opens its gates." --item "Two districts to explore." \
  --title-in "fr=Premières lueurs" --item-in "fr=La ville ouvre ses portes." --item-in "fr=Deux quartiers à explorer." \
  --title-in "es=Primera luz" --item-in "es=La ciudad abre sus puertas." --item-in "es=Dos barrios por explorar." \
  --title-in "de=Erstes Licht" --item-in "de=Die Stadt öffnet ihre Tore." --item-in "de=Zwei Viertel zum Erkunden." \
  --title-in "ru=Первый свет" --item-in "ru=Город открывает ворота." --item-in "ru=Два района для прогулок."
signed message -r "$srv" "Welcome to the sample server."
signed link -r "$srv" site "https://example.org/"
"$publish" check -r "$srv" --public-key "$work/keys.txt"

step "Serving $srv on 127.0.0.1"
"$publish" serve -r "$srv" --port 0 >"$work/server.log" 2>&1 &
server_pid=$!
url=
for _ in $(seq 100); do
  url=$(sed -n 's/^serving .* at \(http:.*\)$/\1/p' "$work/server.log")
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { cat "$work/server.log"; echo "the server did not start" >&2; exit 1; }
echo "update address: $url"

step "Player: choose a folder, look, install, play"
player set-dir "$work/games"
player status
player packs
player install
player play
saves=$work/games/Quillmarsh/Saves/sample_game.log
for _ in $(seq 50); do [ -s "$saves" ] && break; sleep 0.1; done
echo "the game wrote: $(tail -n 1 "$saves")"

step "Publishing 1.1.0: one level changes, the big world file gains a member"
make_game "$work/build-1.1.0" 1.1.0 "The first level, with a hidden door." 2
game=$(signed build -r "$srv" -v 1.1.0 --exe SampleGame "$work/build-1.1.0")
signed game -r "$srv" "$game"
signed note -r "$srv" 1.1.0 --date 2026-04-01 --title "A hidden door" --item "Look behind the fountain." \
  --title-in "fr=Une porte cachée" --item-in "fr=Regardez derrière la fontaine." \
  --title-in "es=Una puerta oculta" --item-in "es=Mira detrás de la fuente." \
  --title-in "de=Eine verborgene Tür" --item-in "de=Schau hinter den Brunnen." \
  --title-in "ru=Потайная дверь" --item-in "ru=Загляните за фонтан."
"$publish" check -r "$srv" --public-key "$work/keys.txt"

step "Player: update"
player status
mark=$(wc -l <"$work/server.log")
player install
fetched=$(tail -n +$((mark + 1)) "$work/server.log" | grep -c '^GET /blobs/' || true)
echo "contents downloaded whole by the update: $fetched (of $(grep -c '"p"' "$srv/$game") files in the build)"
tail -n +$((mark + 1)) "$work/server.log" | grep '^GET /blobs/' | sed 's/^/  /'
chunks=$(tail -n +$((mark + 1)) "$work/server.log" | grep -c '^GET /chunks/' || true)
echo "chunks downloaded: $chunks"
echo "bytes downloaded: $(sent_since "$mark"), where whole files would take" \
  "$(( $(stat -c %s "$work/build-1.1.0/Data/world.pak") + $(stat -c %s "$work/build-1.1.0/Data/level1.pak") + $(stat -c %s "$work/build-1.1.0/version.txt") ))"
player install
player play
for _ in $(seq 50); do [ "$(grep -c . "$saves")" -ge 2 ] && break; sleep 0.1; done
echo "the game wrote: $(tail -n 1 "$saves")"

if [ "${DEMO_WINDOW:-}" = 1 ]; then
  step "The launcher window on the same server"
  launch() {
    HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data \
      QUILLMARSH_UPDATE_URL=$url "$(pwd)/$build/quillmarsh-launcher"
  }
  if [ -n "${DISPLAY:-}" ]; then
    echo "Close the window to end the demo."
    launch || true
  else
    shot=$(pwd)/$build/demo-window.png
    echo "There is no display: the window runs under Xvfb; a screenshot goes to $shot."
    # A free display number, which Xvfb tells once it listens.
    exec 8< <(Xvfb -displayfd 1 -noreset -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
    xvfb_pid=$!
    read -r -t 60 number <&8 || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=:$number
    # The launcher creates this file once its page is on the screen; a fresh
    # machine may take a while to draw it first.
    painted=$work/painted
    QUILLMARSH_PAINTED_FILE=$painted launch &
    launcher_pid=$!
    for _ in $(seq 600); do
      [ -e "$painted" ] && break
      kill -0 "$launcher_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -e "$painted" ] || echo "the page was not on the screen within 60 s; the picture shows what there is"
    import -window root "$shot" || true
    kill "$launcher_pid" 2>/dev/null || true
    wait "$launcher_pid" 2>/dev/null || true
    echo "saved $shot"
  fi
fi

step "Done"
