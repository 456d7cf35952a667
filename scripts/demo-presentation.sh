#!/usr/bin/env bash
# The presentation demo (bash scripts/demo.sh --presentation): the
# presentation service's double on loopback and two launchers without
# their windows (telvo_launcher_stand_in: the launcher's own controller,
# presentation handlers and children), to which this script posts the page
# actions that Ann and Bob would click. Ann presents a virtual display of
# her own (a clock, eyes and a terminal that keeps printing) with a 440 Hz
# tone as its sound on a private sound server, and records it; Bob looks
# the presentation up by its join code, joins, is admitted, may speak and
# exchanges a chat line with Ann. Each launcher writes its children the
# interface state as the presentation goes and carries what their windows
# forward to the session, so the windows show what happens.
#
# With DISPLAY set, Bob's attendee window opens on that display; closing it
# (or Ctrl+C) ends the presentation. Without one the demo runs by itself
# for TELVO_DEMO_SECONDS (20) seconds: it opens Bob's chat panel and types
# his line there, saves screenshots of Bob's attendee window and Ann's
# toolbar (TELVO_DEMO_SHOTS, default build/demo-screenshots) and checks by
# reading them (tesseract) that they show what happened. Either way it
# prints where the recording and the attendance list went
# (TELVO_DEMO_RECORDINGS, default build/demo-recordings), and it keeps both
# launchers' output (ann.out, bob.out) beside the screenshots.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TELVO_BUILD_DIR:-$top/build}
cli=$build/client/core/client_cli/telvo_cli
hub_program=$build/tests/service/hub_double/telvo_hub_double_server
stand_in=$build/tests/service/launcher_stand_in/telvo_launcher_stand_in
seconds=${TELVO_DEMO_SECONDS:-20}
user_display=${DISPLAY:-}
[ -n "${TELVO_DEMO_HEADLESS:-}" ] && user_display=
user_xauthority=${XAUTHORITY:-$HOME/.Xauthority}
user_home=$HOME
shots=${TELVO_DEMO_SHOTS:-$build/demo-screenshots}
recordings=${TELVO_DEMO_RECORDINGS:-$build/demo-recordings}

if ! command -v cmake >/dev/null || ! command -v Xvfb >/dev/null || ! command -v xclock >/dev/null \
   || ! command -v xdotool >/dev/null || ! command -v import >/dev/null || ! command -v pulseaudio >/dev/null \
   || ! command -v tesseract >/dev/null; then
  bash "$top/scripts/install-deps.sh"
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)" --target telvo_cli telvo_hub_double_server telvo_launcher_stand_in

source "$top/scripts/private-home.sh"
work_area demo-presentation
export XDG_RUNTIME_DIR=$work/env/runtime NO_AT_BRIDGE=1 NO_COLOR=1
mkdir -p "$XDG_RUNTIME_DIR" "$shots" "$recordings" "$work/bin"
chmod 700 "$XDG_RUNTIME_DIR"
rm -f "$shots/ann.out" "$shots/bob.out" "$shots/ann.err" "$shots/bob.err"

source "$top/scripts/wait-until.sh"

# The desktop's opener, as the children find it on PATH. Their displays are
# virtual ones that nobody looks at: without a display of the user's they
# show nothing (no file manager on a session bus, an opener that only
# notes the request); with one, the opener runs there.
opener=$(command -v xdg-open || true)
if [ -n "$user_display" ] && [ -n "$opener" ]; then
  printf '#!/bin/sh\nexec env DISPLAY=%q XAUTHORITY=%q HOME=%q %q "$@"\n' \
    "$user_display" "$user_xauthority" "$user_home" "$opener" >"$work/bin/xdg-open"
else
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>%q\n' "$work/revealed" >"$work/bin/xdg-open"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-session-bus
fi
chmod 755 "$work/bin/xdg-open"
export PATH=$work/bin:$PATH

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
export SSL_CERT_FILE=$(sed -n 's/^ca //p' "$work/hub.log")
echo "Presentation service double: $url"

# page_action NAME KEY=VALUE...: one page action as the launcher page posts
# it (the values are strings; "notes" carries the choices as JSON text).
page_action() {
  python3 -c 'import json, sys
a = {"action": sys.argv[1]}
for kv in sys.argv[2:]:
    k, v = kv.split("=", 1)
    a[k] = v
print(json.dumps(a))' "$@"
}

# page FILE PATH: a value of the last page state a launcher told (a dotted
# path, "length" for the size of a list), as JSON; empty when absent.
page() {
  python3 -c 'import json, sys
state = None
with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        if line.startswith("page "):
            state = line[5:]
v = json.loads(state) if state else None
for key in sys.argv[2].split("."):
    if isinstance(v, list) and key == "length": v = len(v)
    elif isinstance(v, list) and key.isdigit() and int(key) < len(v): v = v[int(key)]
    elif isinstance(v, dict): v = v.get(key)
    else: v = None
print("" if v is None else json.dumps(v))' "$1" "$2" 2>/dev/null
}
page_is() { [ "$(page "$1" "$2")" = "$3" ]; }
failed() { echo "$1; the launcher said: $(page "$2" status)" >&2; exit 1; }

# The two launchers, each reading its page actions from a pipe the demo
# keeps open. Their children run on their own displays and sound servers.
mkfifo "$work/ann.actions" "$work/bob.actions"
DISPLAY=$ann_display PULSE_SERVER=unix:$work/ann.pulse \
  "$stand_in" "$cli" "$work/ann-launcher" "$recordings" "$url" anndevice session-anndevice \
  <"$work/ann.actions" >"$shots/ann.out" 2>"$shots/ann.err" &
ann_pid=$!
pids+=($ann_pid)
exec 3>"$work/ann.actions"
DISPLAY=$bob_display XAUTHORITY=$bob_xauthority PULSE_SERVER=unix:$work/bob.pulse \
  "$stand_in" "$cli" "$work/bob-launcher" "$recordings" "$url" bobdevice session-bobdevice \
  <"$work/bob.actions" >"$shots/bob.out" 2>"$shots/bob.err" &
bob_pid=$!
pids+=($bob_pid)
exec 4>"$work/bob.actions"
ann=$shots/ann.out
bob=$shots/bob.out

# Ann starts presenting and recording her screen with its sound.
page_action start_broadcast notes='{"title":"Weekly review","fps":15,"systemAudio":true,"record":true}' >&3
wait_until 600 page_is "$ann" presenting.state '"live"' || failed "Ann's presentation did not go live" "$ann"
code=$(page "$ann" presenting.code | tr -d '"')
echo "Ann presents display $ann_display as \"Weekly review\" with the join code $code, and records it"

page_action presentation_lookup notes="$code" >&4
wait_until 300 eval '[ -n "$(page "$bob" joinPreview.id)" ]' || failed "Bob did not find the presentation" "$bob"
id=$(page "$bob" joinPreview.id | tr -d '"')
echo "Bob found it by its code and joins"
page_action join_presentation id="$id" >&4
wait_until 600 page_is "$ann" presenting.attendees.0.state '"waiting"' || failed "Bob did not reach the waiting room" "$ann"
echo "Ann admits Bob"
page_action presentation_command notes='{"command":"admit","attendee":"bobdevice"}' >&3
wait_until 600 page_is "$bob" watching.state '"watching"' || failed "Bob was not admitted" "$bob"
echo "Bob watches"
page_action presentation_command notes='{"command":"chat","text":"Welcome, Bob","to":"all"}' >&3
wait_until 300 page_is "$bob" watching.chat.length 1 || failed "Ann's chat line did not reach Bob" "$bob"
echo "Ann's chat line reached Bob: \"$(page "$bob" watching.chat.0.text | tr -d '"')\""

# The words tesseract reads in a screenshot (light text on the dark theme,
# so negated and enlarged first); with `tsv` their places too.
read_shot() {
  convert "$1" -colorspace Gray -negate -resize "${3:-300}%" png:- 2>/dev/null | tesseract stdin stdout ${2:-} 2>/dev/null
}
# What a screenshot reads at a few sizes, on one line: small print next to a
# dot or an icon reads right at one size or another. Read once per file.
readings() {
  local cache=$work/read-$(basename "$1").txt size sizes="300 400 500"
  [ "$(identify -format '%w' "$1" 2>/dev/null || echo 0)" -gt 600 ] && sizes="200 300"
  if [ ! -s "$cache" ]; then
    for size in $sizes; do read_shot "$1" "" "$size"; echo; done | tr -s ' \n' '  ' >"$cache"
  fi
  cat "$cache"
}
# shows FILE TEXT: whether the screenshot reads TEXT; reads FILE PATTERN
# the same for an extended regular expression.
shows() { readings "$1" | grep -qF -- "$2"; }
reads() { readings "$1" | grep -qE -- "$2"; }
# The centre of the word $2 on display $1 as "X Y", from a screenshot.
word_at() {
  local shot=$work/find.png
  DISPLAY=$1 import -window root "$shot" 2>/dev/null || return 1
  read_shot "$shot" tsv | awk -F'\t' -v w="$2" '$12 == w { printf "%d %d\n", ($7 + $9 / 2) / 3, ($8 + $10 / 2) / 3; exit }'
}

bob_says="Thanks, Ann"
if [ -z "$user_display" ]; then
  # Bob opens his chat panel from his toolbar (it unfolds under the
  # pointer, here over its title, where no button's tip covers the labels)
  # and types his line there.
  bob_window=$(DISPLAY=$bob_display xdotool search --onlyvisible --pid "$(pgrep -P "$bob_pid" | head -n 1)" 2>/dev/null | head -n 1 || true)
  [ -n "$bob_window" ] || { echo "Bob's attendee window is not open" >&2; exit 1; }
  panel_shots=0
  panel_shows_chat() {
    local shot=$work/panel-$((++panel_shots)).png
    DISPLAY=$bob_display import -window root "$shot" 2>/dev/null && shows "$shot" "Welcome, Bob"
  }
  open_chat() {
    local place
    panel_shows_chat && return 0
    DISPLAY=$bob_display xdotool windowfocus --sync "$bob_window" mousemove 150 20 >/dev/null 2>&1 || return 1
    wait_until 20 eval 'place=$(word_at "$bob_display" Chat); [ -n "$place" ]' || return 1
    DISPLAY=$bob_display xdotool mousemove $place click 1 >/dev/null 2>&1 || return 1
    wait_until 20 panel_shows_chat
  }
  wait_until 5 open_chat || { echo "Bob's chat panel did not open with Ann's line" >&2; exit 1; }
  DISPLAY=$bob_display xdotool type --delay 40 "$bob_says"
  DISPLAY=$bob_display xdotool key Return
  echo "Bob typed \"$bob_says\" in his chat panel"
else
  page_action watch_command notes="{\"command\":\"chat\",\"text\":\"$bob_says\",\"to\":\"all\"}" >&4
  echo "Bob said \"$bob_says\" (type more in the chat panel of his window)"
fi
wait_until 300 eval 'page "$ann" presenting.chat | grep -qF "$bob_says"' || failed "Bob's chat line did not reach Ann" "$ann"
wait_until 300 page_is "$bob" watching.chat.length 2 || failed "Bob's own line is not in his chat" "$bob"
echo "Bob's chat line reached Ann; both lines are in Bob's panel"
page_action presentation_command notes='{"command":"speak","attendee":"bobdevice","allowed":true}' >&3
wait_until 300 page_is "$bob" watching.speaking true || failed "Bob was not allowed to speak" "$bob"
echo "Ann allows Bob to speak: his toolbar offers the microphone in place of the hand"

if [ -n "$user_display" ]; then
  echo "Bob's attendee window is open on $user_display; close it or press Ctrl+C to end the presentation."
  trap 'page_action presentation_command notes="{\"command\":\"end\"}" >&3 || true; exit 130' INT TERM
  while [ -n "$(page "$bob" watching)" ]; do sleep 0.5; done
else
  echo "Running for $seconds s"
  sleep "$seconds"
  window=$(DISPLAY=$ann_display xdotool search --name "OVRA Telvo presenter controls" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] || { echo "Ann's toolbar is not open" >&2; exit 1; }
  DISPLAY=$ann_display import -window "$window" "$shots/ann-toolbar.png"
  DISPLAY=$bob_display import -window root "$shots/bob-attendee.png"
  echo "Screenshots: $shots/bob-attendee.png (Bob's attendee window), $shots/ann-toolbar.png (Ann's toolbar)"
  # What they show is what happened.
  story=0
  check() {
    local said=${3:-$2}
    if reads "$1" "$2"; then echo "  $(basename "$1") shows \"$said\""; else echo "  $(basename "$1") does not show \"$said\"" >&2; story=1; fi
  }
  check "$shots/ann-toolbar.png" Live
  # A lone "1" beside a word reads as a letter as often as not.
  check "$shots/ann-toolbar.png" "(^| )[1lIL|] ?watching" "1 watching"
  check "$shots/bob-attendee.png" Mute
  check "$shots/bob-attendee.png" "Welcome, Bob"
  check "$shots/bob-attendee.png" "$bob_says"
  if reads "$shots/bob-attendee.png" Raise; then echo "  bob-attendee.png still offers \"Raise\"" >&2; story=1; fi
  [ "$story" -eq 0 ] || { echo "The screenshots do not tell what happened" >&2; exit 1; }
fi

recording=$(page "$ann" presenting.recordingPath | tr -d '"')
page_action presentation_command notes='{"command":"end"}' >&3
wait_until 600 has_line "$ann" '^attendance ' || failed "Ann's launcher did not save the attendance list" "$ann"
wait_until 300 eval '[ -z "$(page "$bob" watching)" ]' && echo "Both saw the presentation end"
exec 3>&- 4>&-
status=0
wait "$ann_pid" || status=$?
[ "$status" -eq 0 ] || { echo "Ann's launcher ended with status $status" >&2; exit 1; }
wait "$bob_pid" || true
final=$(sed -n 's/^event \({"state":.*\)/\1/p' "$ann" | tail -n 1)
echo "Ann's recorder: $final"
echo "The recording: $recording"
echo "Ann's launcher: $(page "$ann" status | python3 -c 'import json, sys; print(json.load(sys.stdin))')"
attendance=$(sed -n 's/^attendance //p' "$ann" | tail -n 1)
echo "The attendance list: $attendance"
sed 's/\r$//; s/^/  /' "$attendance"
echo "What the launchers handled: $ann, $bob"
