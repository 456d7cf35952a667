#!/usr/bin/env bash
# The product as its users meet it, on this machine: the online service's
# double on loopback (HTTPS with its own test CA, the relay on the same
# origin) and two launchers with data folders of their own, Ann's (the
# Controller) and Bob's (the Host). The demo signs both in with the
# double's one-time codes and sets Bob's access settings to accept Ann
# without asking. Bob's launcher runs on a virtual display of its own with
# a few X clients, which is the desktop his Host shares.
#
# With DISPLAY set, Ann's launcher opens on that display and the demo tells
# how to connect (type Bob's Remote ID, press Connect); the viewer then
# shows Bob's desktop. Ctrl+C ends the demo, as does Ann's launcher ending
# (Exit in its tray menu, or its window closed without a tray). Without one, Ann's
# launcher runs on a second virtual display, the demo connects by itself
# and saves screenshots of both displays (TELVO_DEMO_SHOTS, default
# build/demo-screenshots).
#
#   bash scripts/demo.sh                  # the two launchers
#   TELVO_DEMO_HEADLESS=1 bash scripts/demo.sh
#   TELVO_DIRECT_TCP=false bash scripts/demo.sh   # the session through the relay
#   bash scripts/demo.sh --cli            # Host and Controller from the command line
#   bash scripts/demo.sh --presentation   # a presentation (scripts/demo-presentation.sh)
#
# --cli: a Host on a virtual display with `telvo_cli host --tls` and the
# Controller connected over loopback TLS with the Host's pinned
# certificate; the viewer opens on DISPLAY when set (close it to end),
# otherwise the Controller runs headless for TELVO_DEMO_FRAMES (150)
# frames and prints its rate lines.
#
# Installs the dependencies and builds what it runs when needed; every
# process it starts is ended on the way out.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TELVO_BUILD_DIR:-$top/build}
cli=$build/client/core/client_cli/telvo_cli
service_program=$build/tests/service/signaling_double/telvo_signaling_double_server
setup_program=$build/tests/service/signaling_double/telvo_demo_setup
frames=${TELVO_DEMO_FRAMES:-150}
user_display=${DISPLAY:-}
[ -n "${TELVO_DEMO_HEADLESS:-}" ] && user_display=
mode=launchers
case "${1:-}" in
  "") ;;
  --cli) mode=cli ;;
  --presentation) exec bash "$top/scripts/demo-presentation.sh" ;;
  *) echo "usage: bash scripts/demo.sh [--cli|--presentation]" >&2; exit 2 ;;
esac

if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null || ! command -v Xvfb >/dev/null \
   || ! command -v xclock >/dev/null || ! command -v xdotool >/dev/null || ! command -v import >/dev/null; then
  bash "$top/scripts/install-deps.sh"
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
if [ "$mode" = cli ]; then
  cmake --build "$build" -j "$(nproc)" --target telvo_cli
else
  cmake --build "$build" -j "$(nproc)" --target telvo_cli telvo_signaling_double_server telvo_demo_setup
fi

# Everything the programs write stays in the demo's folder. The user's own
# display keeps its authority file.
user_xauthority=${XAUTHORITY:-$HOME/.Xauthority}
source "$top/scripts/private-home.sh"
work_area demo

# The Host's display, on a number the server picks, with something to look
# at: a clock, eyes and a terminal that keeps printing.
source "$top/scripts/xvfb-start.sh"
xvfb_start 1280x720x24
pids+=("$XVFB_PID")
demo_display=$XVFB_DISPLAY
DISPLAY=$demo_display xclock -update 1 -geometry 220x220+40+40 >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$demo_display xeyes -geometry 200x150+300+60 >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$demo_display xterm -geometry 80x20+300+260 -e bash -c 'while :; do date; sleep 0.2; done' \
  >/dev/null 2>&1 &
pids+=($!)

cli_demo() {
  local password=${TELVO_DEMO_PASSWORD:-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')}
  DISPLAY=$demo_display NO_COLOR=1 "$cli" --data-dir "$work/host" host --tls --bind "127.0.0.1:0" \
    -p "$password" >"$work/host.log" 2>&1 &
  local host_pid=$!
  pids+=($host_pid)
  for _ in $(seq 200); do
    grep -q "Host listening on" "$work/host.log" 2>/dev/null && break
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "Host listening on" "$work/host.log" || { cat "$work/host.log" >&2; echo "Host did not start" >&2; exit 1; }
  # The port the system gave the Host.
  local port
  port=$(sed -n 's/.*Host listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/host.log" | head -n 1)
  "$cli" --data-dir "$work/host" export-certificate "$work/host.der" >/dev/null

  echo "Host on display $demo_display listening on 127.0.0.1:$port (TLS, password set)"
  local controller=("$cli" --data-dir "$work/controller" controller --connect "127.0.0.1:$port" -p "$password"
                    --trust-cert "$work/host.der")
  local status=0
  if [ -n "$user_display" ]; then
    echo "Opening the viewer on $user_display; close its window to end the demo"
    DISPLAY=$user_display XAUTHORITY=$user_xauthority TELVO_VIEWER_LABEL="Telvo demo ($demo_display)" "${controller[@]}" &
  else
    echo "No DISPLAY: running the Controller headless for $frames frames"
    env -u DISPLAY "${controller[@]}" --headless --max-frames "$frames" &
  fi
  # In the background and waited for, so that an interrupt reaches the
  # clean-up at once.
  local controller_pid=$!
  pids+=($controller_pid)
  wait "$controller_pid" || status=$?
  exit "$status"
}

source "$top/scripts/wait-until.sh"

service_line() { grep -q "$1" "$work/service.log" 2>/dev/null; }

# A TCP port nothing listens on now, for Bob's Host (his access settings
# name the port it listens on).
free_port() {
  local p
  for _ in $(seq 100); do
    p=$((20000 + RANDOM % 40000))
    if [ -z "$(ss -Htln "sport = :$p" 2>/dev/null)" ]; then
      echo "$p"
      return
    fi
  done
  echo 47123
}

# sign_in DATA_DIR NAME EMAIL: asks the double for a code, signs in with
# it and prints the Remote ID the double registered.
sign_in() {
  "$setup_program" request-code "$1" "$2" "$3"
  wait_until 100 service_line "^code $3 " || { echo "No code for $3" >&2; exit 1; }
  local code
  code=$(sed -n "s/^code $3 //p" "$work/service.log" | tail -n 1)
  echo "Signing in $2 <$3> with the one-time code $code" >&2
  "$setup_program" sign-in "$1" "$3" "$code" | sed -n 's/^remote-id //p'
}

formatted() { echo "${1:0:3}-${1:3:3}-${1:6:3}"; }

# The window of the launcher with process id $1 on display $2.
launcher_window() {
  DISPLAY=$2 xdotool search --pid "$1" --name "OVRA Telvo" 2>/dev/null | head -n 1 || true
}

# Types Bob's Remote ID into "Connect to a device" of Ann's window and
# presses Enter, as a user would.
type_connect() {
  local window=$1
  DISPLAY=$controller_display xdotool mousemove --window "$window" 516 156 click 1 key ctrl+a \
    type --delay 20 "$bob_id" >/dev/null 2>&1 || return 1
  DISPLAY=$controller_display xdotool key Return >/dev/null 2>&1 || return 1
}

# Whether the window $1 on display $2 shows a picture (more than a few
# colours), not an empty frame.
shows_picture() {
  local colours
  colours=$(DISPLAY=$2 import -window "$1" png:- 2>/dev/null | convert png:- -format '%k' info: 2>/dev/null || echo 0)
  [ "${colours:-0}" -gt 16 ]
}

[ "$mode" = cli ] && cli_demo

# Ann's display: the user's, else one more virtual display. (Bob's launcher
# stays on the Host's display: a Host sharing the display its viewer is on
# would show the viewer inside itself.)
if [ -n "$user_display" ]; then
  controller_display=$user_display
  controller_xauthority=$user_xauthority
else
  xvfb_start 1600x1000x24
  pids+=("$XVFB_PID")
  controller_display=$XVFB_DISPLAY
  controller_xauthority=
fi

"$service_program" >"$work/service.log" 2>&1 &
pids+=($!)
wait_until 300 service_line '^ca ' || { cat "$work/service.log" >&2; echo "The service double did not start" >&2; exit 1; }
TELVO_SIGNALING_URL=$(sed -n 's/^service //p' "$work/service.log")
SSL_CERT_FILE=$(sed -n 's/^ca //p' "$work/service.log")
export TELVO_SIGNALING_URL SSL_CERT_FILE
echo "Online service double: $TELVO_SIGNALING_URL (relay on the same origin; its log: $work/service.log)"

ann_id=$(sign_in "$work/ann" "Ann (Controller)" ann@example.test)
bob_id=$(sign_in "$work/bob" "Bob (Host)" bob@example.test)
[ ${#ann_id} -eq 9 ] && [ ${#bob_id} -eq 9 ] || { echo "Signing in failed" >&2; exit 1; }
port=$(free_port)
"$setup_program" accept-from "$work/bob" "$ann_id" "$port"

DISPLAY=$demo_display NO_COLOR=1 "$cli" --data-dir "$work/bob" launcher >"$work/bob.log" 2>&1 &
bob_pid=$!
pids+=($bob_pid)
DISPLAY=$controller_display XAUTHORITY=$controller_xauthority NO_COLOR=1 \
  "$cli" --data-dir "$work/ann" launcher >"$work/ann.log" 2>&1 &
ann_pid=$!
pids+=($ann_pid)

echo "Ann's launcher (Controller): Remote ID $(formatted "$ann_id"), on display $controller_display"
echo "Bob's launcher (Host): Remote ID $(formatted "$bob_id"), on the Host's display $demo_display;"
echo "  it accepts requests from $(formatted "$ann_id") without asking and listens on port $port"
echo "More codes for signing in again are printed in $work/service.log (lines \"code EMAIL CODE\")"

if [ -n "$user_display" ]; then
  echo
  echo "To connect: in Ann's window type $(formatted "$bob_id") under \"Connect to a device\" and press"
  echo "Connect. Bob's launcher accepts, and the viewer opens with Bob's desktop."
  echo "Press Ctrl+C here to end the demo (Exit in Ann's tray menu, or closing her window when there is"
  echo "no tray, ends it too)."
  # The service's view of the session, as it changes.
  tail --pid="$ann_pid" -n +1 -f "$work/service.log" | sed -un 's/^session [^ ]* \([0-9]*\) \([0-9]*\) \(.*\)/Session \1 -> \2: \3/p' &
  pids+=($!)
  status=0
  wait "$ann_pid" || status=$?
  exit "$status"
fi

# No display: the demo connects by itself and keeps screenshots.
shots=${TELVO_DEMO_SHOTS:-$build/demo-screenshots}
mkdir -p "$shots"
window=
wait_until 600 eval 'window=$(launcher_window "$ann_pid" "$controller_display"); [ -n "$window" ]' \
  || { cat "$work/ann.log" >&2; echo "Ann's launcher window did not open" >&2; exit 1; }
echo "Connecting from Ann's window to $(formatted "$bob_id")"
connected=
for _ in $(seq 30); do
  type_connect "$window" || true
  if wait_until 30 service_line " CONNECTION_REQUESTED$"; then connected=1; break; fi
done
[ -n "$connected" ] || { echo "The connection was not requested; see $work/ann.log" >&2; exit 1; }
wait_until 600 service_line " CONNECTION_ESTABLISHED$" \
  || { grep '^session' "$work/service.log" >&2; echo "The session was not established" >&2; exit 1; }
route=$(sed -n 's/.*: selected \(.*\)/\1/p' "$work/ann/logs/client.log" 2>/dev/null | tail -n 1)
echo "Session established (route: ${route:-unknown})"
viewer=
wait_until 600 eval 'viewer=$(DISPLAY=$controller_display xdotool search --name "$(formatted "$bob_id")" 2>/dev/null | head -n 1 || true); [ -n "$viewer" ] && shows_picture "$viewer" "$controller_display"' \
  || { echo "The viewer did not show Bob's desktop" >&2; exit 1; }
DISPLAY=$controller_display import -window root "$shots/ann-display.png"
DISPLAY=$demo_display import -window root "$shots/bob-display.png"
echo "Screenshots: $shots/ann-display.png (Ann's launcher and the viewer), $shots/bob-display.png (Bob's desktop)"
