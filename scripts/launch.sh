#!/usr/bin/env bash
# Starts the launcher of a build (build/ or $BUILD_DIR), as scripts/run.sh does after it.
#
# A build that names its servers (ZORVANEL_API_BASE_URL, ZORVANEL_LAUNCHER_BASE_URL) starts
# the real launcher. A plain checkout has none, so it starts the launcher's test build
# against a stand-in world on 127.0.0.1: the faked game and launcher servers of the
# end-to-end Play test, with a chat and a stand-in game that plays for a few seconds and
# ends by itself. Everything of the stand-in stays in build/stand-in: the launcher's data
# folder (zorvanel/, beside its copy of the executable), its key file (xdg-data/, as
# XDG_DATA_HOME) and the players the world knows (accounts.json). The world ends when the
# launcher does.
#
# Options: --game-seconds N (how long the stand-in game plays, default 15).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"

game_seconds=15
while [[ $# -gt 0 ]]; do
  case "$1" in
    --game-seconds) game_seconds="$2"; shift 2 ;;
    *) echo "usage: $0 [--game-seconds N]" >&2; exit 2 ;;
  esac
done

if [[ ! -f "$build/launch.env" ]]; then
  echo "$build/launch.env is missing: build first (scripts/build.sh)" >&2
  exit 1
fi
build="$(cd "$build" && pwd)"  # absolute: a relative XDG_DATA_HOME would be ignored
servers_configured=0 launcher='' stand_in_launcher='' stand_in_world=''
# shellcheck source=/dev/null
. "$build/launch.env"

if [[ "$servers_configured" == 1 ]]; then
  exec "$launcher"
fi
if [[ -z "$stand_in_launcher" || ! -x "$stand_in_launcher" || ! -x "$stand_in_world" ]]; then
  echo "This build names no servers, and the stand-in world needs the test build (ZORVANEL_BUILD_TESTS=ON):" >&2
  echo "starting the launcher as it is; it can reach no server." >&2
  exec "$launcher"
fi

stand_in="$build/stand-in"
mkdir -p "$stand_in/xdg-data"
# A copy of its own, so that its data folder (beside the executable) is the stand-in's.
if ! cmp -s "$stand_in_launcher" "$stand_in/zorvanel-launcher"; then
  cp "$stand_in_launcher" "$stand_in/zorvanel-launcher.new"
  mv -f "$stand_in/zorvanel-launcher.new" "$stand_in/zorvanel-launcher"
fi
rm -f "$stand_in/world.json"

coproc world {
  exec "$stand_in_world" "$stand_in/world.json" --game-seconds "$game_seconds" --accounts "$stand_in/accounts.json"
}
world_out=${world[0]} world_in=${world[1]} world_pid=$world_PID
if ! read -r ready <&"$world_out" || [[ "$ready" != ready ]]; then
  echo "the stand-in world did not start" >&2
  exit 1
fi

cat >&2 <<EOF
This build names no servers: the launcher starts against a stand-in world on 127.0.0.1
(its data in $stand_in). Sign up with any name (3-16 letters, digits or _) and a password
of 10 characters or more, press Play, open the logs and the chat.
For the real servers, build with -DZORVANEL_API_BASE_URL=... -DZORVANEL_LAUNCHER_BASE_URL=... (see README.md).
EOF
status=0
ZORVANEL_E2E_WORLD="$stand_in/world.json" XDG_DATA_HOME="$stand_in/xdg-data" \
  "$stand_in/zorvanel-launcher" {world_in}>&- {world_out}<&- || status=$?
# The world's standard input ends: it stops.
exec {world_in}>&-
wait "$world_pid" || true
exit "$status"
