#!/usr/bin/env bash
# The presentation demo (bash scripts/demo.sh --presentation): the
# presentation service's double on loopback and the two presentation
# programs as the launchers run them, fed their details and commands by
# this script in the launchers' place. Ann presents a virtual display of
# her own (a clock, eyes and a terminal that keeps printing) with a 440 Hz
# tone as its sound on a private sound server, and records it; Bob looks
# the presentation up by its join code, joins, is admitted, may speak once
# and exchanges a chat line with Ann.
#
# With DISPLAY set, Bob's attendee window opens on that display; closing it
# (or Ctrl+C) ends the presentation. Without one the demo runs by itself
# for TELVO_DEMO_SECONDS (20) seconds and saves screenshots of Bob's
# attendee window and Ann's toolbar (TELVO_DEMO_SHOTS, default
# build/demo-screenshots). Either way it prints where the recording and
# the attendance list went: Ann's presenter output goes through the
# launcher's own presentation handlers (telvo_presenter_stand_in), which
# keep the attendance list from the rosters and save it in the recording
# folder when the presentation ends, as Ann's launcher would.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TELVO_BUILD_DIR:-$top/build}
cli=$build/client/core/client_cli/telvo_cli
hub_program=$build/tests/service/hub_double/telvo_hub_double_server
stand_in=$build/tests/service/presenter_stand_in/telvo_presenter_stand_in
seconds=${TELVO_DEMO_SECONDS:-20}
user_display=${DISPLAY:-}
[ -n "${TELVO_DEMO_HEADLESS:-}" ] && user_display=
user_xauthority=${XAUTHORITY:-$HOME/.Xauthority}
shots=${TELVO_DEMO_SHOTS:-$build/demo-screenshots}
recordings=${TELVO_DEMO_RECORDINGS:-$build/demo-recordings}

if ! command -v cmake >/dev/null || ! command -v Xvfb >/dev/null || ! command -v xclock >/dev/null \
   || ! command -v xdotool >/dev/null || ! command -v import >/dev/null || ! command -v curl >/dev/null \
   || ! command -v pulseaudio >/dev/null; then
  bash "$top/scripts/install-deps.sh"
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)" --target telvo_cli telvo_hub_double_server telvo_presenter_stand_in

source "$top/scripts/private-home.sh"
work_area demo-presentation
export XDG_RUNTIME_DIR=$work/env/runtime NO_AT_BRIDGE=1 NO_COLOR=1
mkdir -p "$XDG_RUNTIME_DIR" "$shots" "$recordings"
chmod 700 "$XDG_RUNTIME_DIR"

source "$top/scripts/wait-until.sh"

# A sound server of its own: a null sink "speakers", and with `tone` a
# 440 Hz sine played into it.
sound_server() {
  local name=$1 tone=${2:-}
  local modules=(-L "module-native-protocol-unix auth-anonymous=1 socket=$work/$name.pulse"
                 -L "module-null-sink sink_name=speakers")
  [ -n "$tone" ] && modules+=(-L "module-sine sink=speakers frequency=440")
  pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=no --realtime=no --high-priority=no \
    --log-target="file:$work/$name-pulse.log" "${modules[@]}" >/dev/null 2>&1 &
  pids+=($!)
  wait_until 100 test -S "$work/$name.pulse" || { echo "The sound server for $name did not start" >&2; exit 1; }
}

# Ann's display, with something that moves.
source "$top/scripts/xvfb-start.sh"
xvfb_start 1280x720x24
pids+=("$XVFB_PID")
ann_display=$XVFB_DISPLAY
DISPLAY=$ann_display xclock -update 1 -geometry 220x220+40+80 >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$ann_display xeyes -geometry 200x150+300+100 >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$ann_display xterm -geometry 80x20+300+300 -e bash -c 'while :; do date; sleep 0.2; done' >/dev/null 2>&1 &
pids+=($!)
if [ -n "$user_display" ]; then
  bob_display=$user_display
  bob_xauthority=$user_xauthority
else
  xvfb_start 1024x768x24
  pids+=("$XVFB_PID")
  bob_display=$XVFB_DISPLAY
  bob_xauthority=
fi
sound_server ann tone
sound_server bob

# The service knows Ann and Bob by their device tokens: their names, e-mail
# addresses and Remote IDs, which the rosters and the attendance list show.
"$hub_program" --user anndevice session-anndevice anndevice "Ann Example" ann@example.com 111222333 \
  --user bobdevice session-bobdevice bobdevice "Bob Example" bob@example.com 444555666 >"$work/hub.log" 2>&1 &
pids+=($!)
wait_until 300 has_line "$work/hub.log" '^ca ' || { cat "$work/hub.log" >&2; echo "The service double did not start" >&2; exit 1; }
url=$(sed -n 's/^service //p' "$work/hub.log")
ca=$(sed -n 's/^ca //p' "$work/hub.log")
export SSL_CERT_FILE=$ca
echo "Presentation service double: $url"

# What the launchers ask the service: Ann creates the presentation, Bob
# looks it up by its join code.
hub() {
  local token=$1 method=$2 path=$3 body=${4:-}
  curl -sS --fail-with-body --cacert "$ca" -X "$method" -H "X-Device-Token: $token" \
    -H "Authorization: Bearer session-$token" -H "Content-Type: application/json" \
    ${body:+--data "$body"} "$url$path"
}
json_field() { python3 -c 'import json,sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }
created=$(hub anndevice POST /api/presentations/create '{"title":"Weekly review"}')
id=$(json_field id <<<"$created")
code=$(json_field code <<<"$created")
echo "Ann created \"Weekly review\" with the join code $code"
found=$(hub bobdevice GET "/api/presentations/lookup?code=$code")
[ "$(json_field id <<<"$found")" = "$id" ] || { echo "The join code did not find the presentation" >&2; exit 1; }
echo "Bob found it by its code"
secrets() {
  printf '{"credentials":{"base_url":"%s","token":"%s","session":"session-%s"},"id":"%s","record_dir":null}\n' \
    "$url" "$1" "$1" "$id"
}

# Each child reads its lines from a pipe the demo keeps open, as the
# launcher does.
mkfifo "$work/ann.in" "$work/bob.in"
recording=$recordings/presentation_$(date -u +%Y%m%d-%H%M%SZ).mp4
DISPLAY=$ann_display PULSE_SERVER=unix:$work/ann.pulse \
  "$cli" present-record --broadcast --output "$recording" --mic off --fps 15 \
  <"$work/ann.in" 2>"$work/ann.err" \
  > >("$stand_in" "$work/ann-launcher" "$recordings" "$id" "$recording" >"$work/ann.out" 2>"$work/ann-launcher.log") &
ann_pid=$!
pids+=($ann_pid)
exec 3>"$work/ann.in"
secrets anndevice >&3
wait_until 600 has_line "$work/ann.out" '"event":"connected"' \
  || { cat "$work/ann.out" "$work/ann.err" >&2; echo "Ann's presentation did not go live" >&2; exit 1; }
echo "Ann is presenting display $ann_display (events: $work/ann.out)"

DISPLAY=$bob_display XAUTHORITY=$bob_xauthority PULSE_SERVER=unix:$work/bob.pulse \
  "$cli" present-watch <"$work/bob.in" >"$work/bob.out" 2>"$work/bob.err" &
bob_pid=$!
pids+=($bob_pid)
exec 4>"$work/bob.in"
secrets bobdevice >&4
wait_until 600 has_line "$work/ann.out" '"bobdevice"' \
  || { cat "$work/bob.out" "$work/bob.err" >&2; echo "Bob did not reach the waiting room" >&2; exit 1; }
echo '{"command":"admit","attendee":"bobdevice"}' >&3
wait_until 600 has_line "$work/bob.out" '"state":"watching"' \
  || { cat "$work/bob.out" "$work/bob.err" >&2; echo "Bob was not admitted" >&2; exit 1; }
echo "Bob was admitted and watches (events: $work/bob.out)"
echo '{"command":"speak","attendee":"bobdevice","allowed":true}' >&3
echo '{"command":"chat","text":"Welcome, Bob","to":"all"}' >&3
wait_until 300 has_line "$work/bob.out" 'Welcome, Bob' && echo "Ann's chat line reached Bob; Bob may speak"
echo '{"command":"chat","text":"Thanks, Ann"}' >&4
wait_until 300 has_line "$work/ann.out" 'Thanks, Ann' && echo "Bob's chat line reached Ann"

if [ -n "$user_display" ]; then
  echo "Bob's attendee window is open on $user_display; close it or press Ctrl+C to end the presentation."
  trap 'echo "{\"command\":\"end\"}" >&3 || true; exit 130' INT TERM
  while kill -0 "$bob_pid" 2>/dev/null; do sleep 0.5; done
else
  echo "Running for $seconds s"
  sleep "$seconds"
  window=$(DISPLAY=$ann_display xdotool search --name "OVRA Telvo presenter controls" 2>/dev/null | head -n 1 || true)
  if [ -n "$window" ]; then
    DISPLAY=$ann_display import -window "$window" "$shots/ann-toolbar.png"
  fi
  DISPLAY=$bob_display import -window root "$shots/bob-attendee.png"
  echo "Screenshots: $shots/bob-attendee.png (Bob's attendee window), $shots/ann-toolbar.png (Ann's toolbar)"
fi

echo '{"command":"end"}' >&3
status=0
wait "$ann_pid" || status=$?
[ "$status" -eq 0 ] || { cat "$work/ann.err" >&2; echo "Ann's presenter ended with status $status" >&2; exit 1; }
wait_until 300 has_line "$work/bob.out" '"state":"ended"' && echo "Both saw the presentation end"
final=$(grep '"state"' "$work/ann.out" | grep -v '"event"' | tail -n 1)
echo "Ann's final status: $final"
echo "The recording: $recording"
wait_until 300 has_line "$work/ann-launcher.log" '^status ' \
  || { echo "Ann's launcher did not finish the presentation" >&2; exit 1; }
echo "Ann's launcher: $(sed -n 's/^status //p' "$work/ann-launcher.log")"
attendance=$(sed -n 's/^attendance //p' "$work/ann-launcher.log")
[ -n "$attendance" ] || { echo "No attendance list was saved" >&2; exit 1; }
echo "The attendance list: $attendance"
sed 's/\r$//; s/^/  /' "$attendance"
