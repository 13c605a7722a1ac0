#!/usr/bin/env bash
# Starts the launcher of a build (build/ or $BUILD_DIR), as scripts/run.sh does after it.
#
# A build that names its servers (ZORVANEL_API_BASE_URL, ZORVANEL_LAUNCHER_BASE_URL) starts
# the real launcher. A plain checkout has none, so it starts the launcher's test build
# against a stand-in world on 127.0.0.1: the faked game and launcher servers of the
# end-to-end Play test, with a chat, a stand-in Telegram (confirm pages on plain http,
# whose addresses the launcher prints) and a stand-in game that plays for a few seconds
# and ends by itself. Everything of the stand-in stays in build/stand-in: the launcher's
# data folder (zorvanel/, beside its copy of the executable), its key file (xdg-data/, as
# XDG_DATA_HOME), the players the world knows (accounts.json) and their Telegram links
# (telegram.json). The world ends when the last launcher does.
#
# Options: --game-seconds N (how long the stand-in game plays, default 15);
# --second-device (a second launcher beside the first, another device with a data folder
# and key of its own in build/stand-in/second-device: claim the account there with a
# one-time password of the first, or sign in with Telegram).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"

game_seconds=15 second_device=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --game-seconds) game_seconds="$2"; shift 2 ;;
    --second-device) second_device=1; shift ;;
    *) echo "usage: $0 [--game-seconds N] [--second-device]" >&2; exit 2 ;;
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
devices=("$stand_in")
[[ "$second_device" == 0 ]] || devices+=("$stand_in/second-device")
for device in "${devices[@]}"; do
  mkdir -p "$device/xdg-data"
  # A copy of its own, so that its data folder (beside the executable) is the device's.
  if ! cmp -s "$stand_in_launcher" "$device/zorvanel-launcher"; then
    cp "$stand_in_launcher" "$device/zorvanel-launcher.new"
    mv -f "$device/zorvanel-launcher.new" "$device/zorvanel-launcher"
  fi
done
rm -f "$stand_in/world.json"

coproc world {
  exec "$stand_in_world" "$stand_in/world.json" --game-seconds "$game_seconds" \
    --accounts "$stand_in/accounts.json" --telegram "$stand_in/telegram.json"
}
world_out=${world[0]} world_in=${world[1]} world_pid=$world_PID
if ! read -r ready <&"$world_out" || [[ "$ready" != ready ]]; then
  echo "the stand-in world did not start" >&2
  exit 1
fi

cat >&2 <<EOF
This build names no servers: the launcher starts against a stand-in world on 127.0.0.1
(its data in $stand_in). Sign up with any name (3-16 letters, digits or _) and a password
of 10 characters or more, press Play, open the logs and the chat. Telegram is stood in for
by pages of the world: the launcher prints their addresses here ("open in a browser: ...")
and in its log. $([[ "$second_device" == 1 ]] && echo "Two devices: claim the account on the second with a
one-time password of the first, or sign in there with Telegram." || echo "A second device beside this one: ./scripts/run.sh --second-device.")
For the real servers, build with -DZORVANEL_API_BASE_URL=... -DZORVANEL_LAUNCHER_BASE_URL=... (see README.md).
EOF
start_device() {
  ZORVANEL_E2E_WORLD="$stand_in/world.json" XDG_DATA_HOME="$1/xdg-data" "$1/zorvanel-launcher" {world_in}>&- {world_out}<&-
}
# The second device beside the first, which runs in the foreground (Ctrl-C ends it); the
# second ends with this script. The world stays until the last launcher has closed.
second_pid=''
if [[ "${#devices[@]}" -gt 1 ]]; then
  start_device "${devices[1]}" &
  second_pid=$!
  trap 'kill "$second_pid" 2>/dev/null || true' EXIT
fi
status=0
start_device "${devices[0]}" || status=$?
[[ -z "$second_pid" ]] || wait "$second_pid" || true
# The world's standard input ends: it stops.
exec {world_in}>&-
wait "$world_pid" || true
exit "$status"
