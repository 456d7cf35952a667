#!/usr/bin/env bash
# A whole remote-control session on this machine: a private Xvfb display
# with a few X clients, `telvo_cli host --tls` capturing it, and the
# Controller connected over loopback TLS with the Host's pinned certificate.
# With DISPLAY set the viewer window opens on that display (close it to end
# the demo); without one the Controller runs headless for a number of frames
# and prints its rate lines.
#
#   bash scripts/demo.sh                 # TELVO_DEMO_FRAMES=150 headless frames
#   TELVO_DEMO_HEADLESS=1 bash scripts/demo.sh
#
# Installs the dependencies and builds telvo_cli when needed; every process
# it starts is ended on the way out.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TELVO_BUILD_DIR:-$top/build}
cli=$build/client/core/client_cli/telvo_cli
frames=${TELVO_DEMO_FRAMES:-150}
user_display=${DISPLAY:-}
[ -n "${TELVO_DEMO_HEADLESS:-}" ] && user_display=

if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null || ! command -v Xvfb >/dev/null \
   || ! command -v xclock >/dev/null; then
  bash "$top/scripts/install-deps.sh"
fi
if [ ! -x "$cli" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)" --target telvo_cli

# Everything the programs write stays in the demo's folder. The user's own
# display keeps its authority file.
user_xauthority=${XAUTHORITY:-$HOME/.Xauthority}
source "$top/scripts/private-home.sh"
work_area demo

# The demo's own display, on a number the server picks.
source "$top/scripts/xvfb-start.sh"
xvfb_start 1280x720x24
pids+=("$XVFB_PID")
demo_display=$XVFB_DISPLAY

# Something to look at: a clock, eyes and a terminal that keeps printing.
DISPLAY=$demo_display xclock -update 1 -geometry 220x220+40+40 >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$demo_display xeyes -geometry 200x150+300+60 >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$demo_display xterm -geometry 80x20+300+260 -e bash -c 'while :; do date; sleep 0.2; done' \
  >/dev/null 2>&1 &
pids+=($!)

password=${TELVO_DEMO_PASSWORD:-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')}

DISPLAY=$demo_display NO_COLOR=1 "$cli" --data-dir "$work/host" host --tls --bind "127.0.0.1:0" \
  -p "$password" >"$work/host.log" 2>&1 &
host_pid=$!
pids+=($host_pid)
for _ in $(seq 200); do
  grep -q "Host listening on" "$work/host.log" 2>/dev/null && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "Host listening on" "$work/host.log" || { cat "$work/host.log" >&2; echo "Host did not start" >&2; exit 1; }
# The port the system gave the Host.
port=$(sed -n 's/.*Host listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/host.log" | head -n 1)
"$cli" --data-dir "$work/host" export-certificate "$work/host.der" >/dev/null

echo "Host on display $demo_display listening on 127.0.0.1:$port (TLS, password set)"
controller=("$cli" --data-dir "$work/controller" controller --connect "127.0.0.1:$port" -p "$password"
            --trust-cert "$work/host.der")
status=0
if [ -n "$user_display" ]; then
  echo "Opening the viewer on $user_display; close its window to end the demo"
  DISPLAY=$user_display XAUTHORITY=$user_xauthority TELVO_VIEWER_LABEL="Telvo demo ($demo_display)" "${controller[@]}" &
else
  echo "No DISPLAY: running the Controller headless for $frames frames"
  env -u DISPLAY "${controller[@]}" --headless --max-frames "$frames" &
fi
# In the background and waited for, so that an interrupt reaches the
# clean-up at once.
controller_pid=$!
pids+=($controller_pid)
wait "$controller_pid" || status=$?
exit "$status"
