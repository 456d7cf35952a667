#!/usr/bin/env bash
# Presentation figures, one run on this machine with the presentation
# service's double on loopback: a presenter (`present-record --broadcast`)
# on a 1920x1080 Xvfb display with moving pictures, and an attendee on a
# display of its own.
#
#   bash bench/presentation_bench.sh [seconds]        (default 20)
#
# The presenter's display shows a clock, a terminal printing text, an area
# repainted with random coloured rectangles 30 times a second and a frame
# counter that changes every 4 ms (bench/presentation_latency). Printed
# beside their targets, with met or MISSED:
# - capture to decoded picture at 1080p15 and 1080p30, median and 95th
#   percentile (target p95 at most 100 ms): from the instant the X server
#   drew a counter value (the painter's CLOCK_MONOTONIC) to the instant the
#   attendee's decoder had a picture showing it ready for playout (an
#   attendee without a window on the same machine, latency_probe, on the
#   same clock). A value waits up to 4 ms on the screen before a grab
#   takes it; that wait is in the figure. Capture to shown adds the fixed
#   250 ms playout delay;
# - the presenter's CPU seconds per second at 1080p30 (grab, scale, NV12,
#   encode, seal, send) beside `ffmpeg -f x11grab -framerate 30 ... -c:v
#   libx264` with the encoder's settings capturing the same display (target
#   at most 1.0x);
# - the attendee's (`present-watch`) CPU seconds per second with its web
#   processes (target at most 0.3) and the pictures its window shows a
#   second, read off the attendee's screen by shown_probe (target at least
#   29.5), in windows of 1280x760 (its first size here), 1920x1080 and
#   960x540;
# - the attendee's resident and private memory (smaps_rollup: Private_Clean
#   + Private_Dirty) and its web processes' private memory, and the same
#   after its window stalled for 10 s (its X server stopped; targets:
#   resident under 200 MiB, private at most 96 MiB);
# - the presenter's bytes per second on its connections (the sealed media)
#   against the bit rate the encoder is asked for (target within 10 %);
# - the attendee's picture-to-sound offset (section "picture to sound" at
#   the end): a square on the presenter's display flashes once a second
#   while the presenter's computer sound clicks at the same instant
#   (bench/presentation_latency/av_flasher); a whole attendee (av_probe,
#   its sound on a sound server of its own) notes when the picture it shows
#   turns bright and when its output's monitor hears the click, on one
#   clock. Target: the median offset within 45 ms either way (sound may lag
#   the picture by up to 125 ms and lead it by up to 45 ms before viewers
#   notice; the tighter side is the target).
# Not run by the tests; run it on an idle machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TELVO_BUILD_DIR:-$top/build}
cli=$build/client/core/client_cli/telvo_cli
hub_program=$build/tests/service/hub_double/telvo_hub_double_server
painter=$build/bench/presentation_latency/counter_painter
probe=$build/bench/presentation_latency/latency_probe
shown_probe=$build/bench/presentation_latency/shown_probe
seconds=${1:-20}
fps=30
# The encoder's rate for 1920x1080 at 30 frames per second: 0.05 bit per
# pixel per frame, capped at 3 Mbit/s.
asked_bps=3000000

flasher=$build/bench/presentation_latency/av_flasher
av_probe=$build/bench/presentation_latency/av_probe
cmake --build "$build" -j 6 --target telvo_cli telvo_hub_double_server counter_painter latency_probe av_flasher av_probe \
  shown_probe >/dev/null
source "$top/scripts/private-home.sh"
work_area presentation-bench
export XDG_RUNTIME_DIR=$work/env/runtime NO_AT_BRIDGE=1 NO_COLOR=1
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
tick=$(getconf CLK_TCK)

source "$top/scripts/wait-until.sh"

# admit_probe PRESENTER_OUT FD PROBE_OUT: waits for the probe "bobdevice" in
# the presenter's roster, admits it through the presenter's input on FD and
# waits until the probe reports that it watches.
admit_probe() {
  wait_until 600 has_line "$1" '"bobdevice"' || { echo "The probe did not arrive" >&2; exit 1; }
  echo '{"command":"admit","attendee":"bobdevice"}' >&"$2"
  wait_until 600 has_line "$3" '^state watching' || { echo "The probe was not admitted" >&2; exit 1; }
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The bytes that the peers acknowledged on the process's TCP connections.
written() {
  ss -tinpH 2>/dev/null | awk -v p="pid=$1," '
    /users:/ {m = index($0, p) > 0}
    m && /bytes_acked:/ {match($0, /bytes_acked:[0-9]+/); s += substr($0, RSTART + 12, RLENGTH - 12)}
    END {print s + 0}'
}
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
verdict() { if awk "BEGIN {exit !($1)}"; then echo met; else echo MISSED; fi; }

source "$top/scripts/xvfb-start.sh"
xvfb_start 1920x1080x24
pids+=("$XVFB_PID")
stage=$XVFB_DISPLAY
xvfb_start 1920x1080x24
pids+=("$XVFB_PID")
seat=$XVFB_DISPLAY
seat_pid=$XVFB_PID
DISPLAY=$stage xclock -update 1 -geometry 400x400+60+60 >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$stage xterm -geometry 160x50+500+100 -e bash -c 'while :; do date; ls -l /usr/bin | head -n 40; sleep 0.05; done' \
  >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$stage "$painter" "$work/drawn.txt" 4 800x600+1060+60 2>"$work/painter.err" &
pids+=($!)

"$hub_program" >"$work/hub.log" 2>&1 &
pids+=($!)
wait_until 300 has_line "$work/hub.log" '^ca ' || { echo "The service double did not start" >&2; exit 1; }
url=$(sed -n 's/^service //p' "$work/hub.log")
export SSL_CERT_FILE=$(sed -n 's/^ca //p' "$work/hub.log")
create_presentation() {
  local created
  created=$(curl -sS --cacert "$SSL_CERT_FILE" -X POST -H "X-Device-Token: anndevice" -H "Authorization: Bearer s" \
    -H "Content-Type: application/json" --data '{"title":"Bench"}' "$url/api/presentations/create")
  python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])' <<<"$created"
}
# secrets DEVICE-TOKEN PRESENTATION-ID
secrets() {
  printf '{"credentials":{"base_url":"%s","token":"%s","session":"s"},"id":"%s","record_dir":null}\n' "$url" "$1" "$2"
}

# Median and 95th percentile in ms, and the number of pictures read and not
# read, of a probe's output against the painter's record, leaving out the
# first `settle` seconds of pictures.
settle=3
latency_figures() {
  python3 - "$work/drawn.txt" "$1" "$settle" <<'EOF'
import bisect, collections, math, sys
drawn = collections.defaultdict(list)
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) == 2:
        drawn[int(parts[0])].append(int(parts[1]))
rows = [line.split() for line in open(sys.argv[2]) if line.startswith("decoded ")]
start = int(rows[0][2]) + int(float(sys.argv[3]) * 1e9) if rows else 0
latencies, unread = [], 0
for _, value, at in rows:
    at = int(at)
    if at < start:
        continue
    times = drawn.get(int(value), []) if value != "-" else []
    i = bisect.bisect_right(times, at)
    if i == 0:
        unread += 1
        continue
    latencies.append((at - times[i - 1]) / 1e6)
latencies.sort()
rank = lambda q: latencies[max(0, math.ceil(q * len(latencies)) - 1)] if latencies else 0
print("%.1f %.1f %d %d" % (rank(0.5), rank(0.95), len(latencies), unread))
EOF
}

# latency_run FPS: a presentation at FPS watched by latency_probe for
# `seconds` after `settle`; the figures go to $work/latency-FPS.
latency_run() {
  local fps=$1 id presenter attendee
  id=$(create_presentation)
  mkfifo "$work/ann-$fps.in"
  DISPLAY=$stage "$cli" present-record --broadcast --mic off --no-system-audio --fps "$fps" \
    <"$work/ann-$fps.in" >"$work/ann-$fps.out" 2>"$work/ann-$fps.err" &
  presenter=$!
  pids+=($presenter)
  exec 5>"$work/ann-$fps.in"
  secrets anndevice "$id" >&5
  wait_until 600 has_line "$work/ann-$fps.out" '"event":"connected"' ||
    { cat "$work/ann-$fps.err" >&2; echo "No presentation at $fps frames per second" >&2; exit 1; }
  "$probe" <<<"$(secrets bobdevice "$id")" >"$work/probe-$fps.out" 2>"$work/probe-$fps.err" &
  attendee=$!
  pids+=($attendee)
  admit_probe "$work/ann-$fps.out" 5 "$work/probe-$fps.out"
  sleep $((settle + seconds))
  echo '{"command":"end"}' >&5
  wait "$presenter" || true
  wait "$attendee" || true
  exec 5>&-
  latency_figures "$work/probe-$fps.out" >"$work/latency-$fps"
}
latency_run 15
latency_run 30

# The attendee window's figures: its process with all the processes it
# started (the web views' WebKit processes), and the window resized to
# each size under test.
tree_pids() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    {parent[$1] = $2}
    END {for (p in parent) {q = p; while (q != "" && q != root && q > 1) q = parent[q]; if (q == root) print p}}'
}
tree_ticks() {
  local sum=0 p t
  for p in $(tree_pids "$1"); do
    t=$(cpu_ticks "$p" 2>/dev/null) && sum=$((sum + t))
  done
  echo "$sum"
}
private_kib() { awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s + 0}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
# The private memory of the WebKit processes below PID and how many there are.
web_private_kib() {
  local sum=0 count=0 p
  for p in $(tree_pids "$1"); do
    [ "$p" = "$1" ] && continue
    case $(cat "/proc/$p/comm" 2>/dev/null) in
      WebKit*) sum=$((sum + $(private_kib "$p"))); count=$((count + 1)) ;;
    esac
  done
  echo "$sum $count"
}
watch_window() { DISPLAY=$seat xdotool search --name 'OVRA Telvo' 2>/dev/null | head -n 1; }
window_is() { DISPLAY=$seat xdotool getwindowgeometry "$1" 2>/dev/null | grep -q "Geometry: $2\$"; }
# attendee_window_run PID WIDTH HEIGHT: the window at that size, then for
# `seconds` the CPU of the attendee's process tree and the pictures shown;
# "CPU SHOWN-PER-SECOND" goes to $work/watch-WIDTHxHEIGHT.
attendee_window_run() {
  local pid=$1 w=$2 h=$3 window t0 t1 rect shown
  window=$(watch_window)
  DISPLAY=$seat xdotool windowmove "$window" 0 0 windowsize "$window" "$w" "$h"
  wait_until 300 window_is "$window" "${w}x${h}" || { echo "The attendee window did not take ${w}x${h}" >&2; exit 1; }
  sleep 3  # pictures of the new size reach the window
  # Where the window shows the 1920x1080 stage: fitted, centred.
  rect=$(awk -v w="$w" -v h="$h" 'BEGIN {
    if (h * 1920 < w * 1080) {ph = h; pw = int(h * 1920 / 1080)} else {pw = w; ph = int(w * 1080 / 1920)}
    print int((w - pw) / 2), int((h - ph) / 2), pw, ph}')
  t0=$(tree_ticks "$pid")
  # shellcheck disable=SC2086
  shown=$(DISPLAY=$seat "$shown_probe" $rect "$seconds")
  t1=$(tree_ticks "$pid")
  awk -v t="$((t1 - t0))" -v tick="$tick" -v s="$seconds" -v line="$shown" 'BEGIN {
    split(line, f, " "); printf "%.3f %.1f %d %d\n", t / tick / s, f[2] / f[3], f[4], f[5]}' >"$work/watch-${w}x${h}"
}
attendee_window_figures() {
  local size cpu per unread samples
  for size in 1280x760 1920x1080 960x540; do
    read -r cpu per unread samples <"$work/watch-$size"
    printf 'attendee %-9s  CPU %s s/s with its web processes (target <= 0.3) %s; shown %s pictures/s (target >= 29.5) %s\n' \
      "$size" "$cpu" "$(verdict "$cpu <= 0.3")" "$per" "$(verdict "$per >= 29.5")"
  done
}

id=$(create_presentation)
mkfifo "$work/ann.in" "$work/bob.in"
DISPLAY=$stage "$cli" present-record --broadcast --mic off --no-system-audio --fps "$fps" \
  <"$work/ann.in" >"$work/ann.out" 2>"$work/ann.err" &
ann=$!
pids+=($ann)
exec 3>"$work/ann.in"
secrets anndevice "$id" >&3
wait_until 600 has_line "$work/ann.out" '"event":"connected"' || { cat "$work/ann.err" >&2; echo "No presentation" >&2; exit 1; }
DISPLAY=$seat "$cli" present-watch <"$work/bob.in" >"$work/bob.out" 2>"$work/bob.err" &
bob=$!
pids+=($bob)
exec 4>"$work/bob.in"
secrets bobdevice "$id" >&4
wait_until 600 has_line "$work/ann.out" '"bobdevice"' || { echo "The attendee did not arrive" >&2; exit 1; }
echo '{"command":"admit","attendee":"bobdevice"}' >&3
wait_until 600 has_line "$work/bob.out" '"state":"watching"' || { echo "The attendee was not admitted" >&2; exit 1; }
sleep 5  # the encoders and the playout settle

a0=$(cpu_ticks "$ann"); b0=$(cpu_ticks "$bob"); w0=$(written "$ann")
sleep "$seconds"
a1=$(cpu_ticks "$ann"); b1=$(cpu_ticks "$bob"); w1=$(written "$ann")
bob_rss=$(rss_kib "$bob")
bob_private=$(private_kib "$bob")
read -r web_private web_count < <(web_private_kib "$bob")

# The stall in the window's first size, before any larger size has made
# the attendee's memory grow.
kill -STOP "$seat_pid"
sleep 10
stalled_rss=$(rss_kib "$bob")
stalled_private=$(private_kib "$bob")
read -r stalled_web_private _ < <(web_private_kib "$bob")
kill -CONT "$seat_pid"

for size in 1280x760 1920x1080 960x540; do attendee_window_run "$bob" "${size%x*}" "${size#*x}"; done

# The same display through ffmpeg for as long; its user and system time.
TIMEFORMAT='%U %S'
ff_times=$( { time ffmpeg -loglevel error -nostdin -f x11grab -framerate "$fps" -video_size 1920x1080 -i "$stage" \
  -t "$seconds" -c:v libx264 -preset superfast -tune zerolatency -profile:v main -pix_fmt nv12 -g $((2 * fps)) -bf 0 \
  -b:v "$asked_bps" -maxrate "$asked_bps" -bufsize "$asked_bps" -threads 1 -f null - 2>/dev/null; } 2>&1 )

echo '{"command":"end"}' >&3
wait "$ann" || true

ann_cpu=$(awk "BEGIN {printf \"%.3f\", ($a1 - $a0) / $tick / $seconds}")
bob_cpu=$(awk "BEGIN {printf \"%.3f\", ($b1 - $b0) / $tick / $seconds}")
ff_cpu=$(awk -v t="$ff_times" -v s="$seconds" 'BEGIN {split(t, a, " "); printf "%.3f", (a[1] + a[2]) / s}')
ratio=$(awk "BEGIN {printf \"%.2f\", ($ff_cpu > 0 ? $ann_cpu / $ff_cpu : 99)}")
bps=$(awk "BEGIN {printf \"%.0f\", ($w1 - $w0) * 8 / $seconds}")
wire=$(awk "BEGIN {printf \"%.1f\", ($bps - $asked_bps) * 100 / $asked_bps}")

echo "1920x1080, $seconds s a run"
for f in 15 30; do
  read -r median p95 read_count unread <"$work/latency-$f"
  printf 'capture to decoded   1080p%s: median %s ms, p95 %s ms (target p95 <= 100 ms) %s; %s pictures, %s unread\n' \
    "$f" "$median" "$p95" "$(verdict "$read_count > 0 && $p95 <= 100")" "$read_count" "$unread"
done
for f in 15 30; do
  read -r median p95 _ _ <"$work/latency-$f"
  printf 'capture to shown     1080p%s: median %s ms, p95 %s ms (the 250 ms playout delay added)\n' "$f" \
    "$(awk "BEGIN {print $median + 250}")" "$(awk "BEGIN {print $p95 + 250}")"
done
echo "At $fps frames per second:"
printf 'presenter CPU        %s s/s beside ffmpeg %s s/s: %sx (target <= 1.0x) %s\n' \
  "$ann_cpu" "$ff_cpu" "$ratio" "$(verdict "$ratio <= 1.0")"
printf 'attendee CPU         %s s/s (its own process), resident %d MiB, private %d MiB; its %d WebKit processes private %d MiB\n' \
  "$bob_cpu" $((bob_rss / 1024)) $((bob_private / 1024)) "$web_count" $((web_private / 1024))
attendee_window_figures
printf 'attendee stalled 10 s resident %d MiB, %+d MiB over the stall (target < 200 MiB) %s\n' $((stalled_rss / 1024)) \
  $(((stalled_rss - bob_rss) / 1024)) "$(verdict "$stalled_rss < 200 * 1024")"
printf 'attendee stalled 10 s private %d MiB (target <= 96 MiB) %s; its WebKit processes private %d MiB\n' \
  $((stalled_private / 1024)) "$(verdict "$stalled_private <= 96 * 1024")" $((stalled_web_private / 1024))
printf 'on the wire          %s bit/s against %s asked: %s %% (target within 10 %%) %s\n' "$bps" "$asked_bps" "$wire" \
  "$(verdict "$wire <= 10 && $wire >= -10")"

# ---- picture to sound --------------------------------------------------------
# A presentation whose presenter's computer sound is captured, on a sound
# server of the presenter's own; the attendee (av_probe) plays on another.
# Prints the median offset of each click's sound after its flash's picture.
private_sound() {
  local name=$1
  pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=no --realtime=no --high-priority=no \
    --log-target="file:$work/$name-pulse.log" -L "module-native-protocol-unix auth-anonymous=1 socket=$work/$name.pulse" \
    -L "module-null-sink sink_name=speakers" >/dev/null 2>&1 &
  pids+=($!)
  wait_until 100 test -S "$work/$name.pulse" || { echo "The sound server for $name did not start" >&2; exit 1; }
}
av_offset_run() {
  local id presenter probe av_stage
  # A small stage of its own, so that the attendee's decoding keeps up on a
  # busy machine; the square sits left of its middle.
  xvfb_start 640x360x24
  pids+=("$XVFB_PID")
  av_stage=$XVFB_DISPLAY
  PULSE_SERVER=unix:$work/stage-sound.pulse DISPLAY=$av_stage "$flasher" 160x160+40+100 2>"$work/flasher.err" &
  pids+=($!)
  id=$(create_presentation)
  mkfifo "$work/av.in"
  PULSE_SERVER=unix:$work/stage-sound.pulse DISPLAY=$av_stage "$cli" present-record --broadcast --mic off --fps "$fps" \
    <"$work/av.in" >"$work/av.out" 2>"$work/av.err" &
  presenter=$!
  pids+=($presenter)
  exec 6>"$work/av.in"
  secrets anndevice "$id" >&6
  wait_until 600 has_line "$work/av.out" '"event":"connected"' ||
    { cat "$work/av.err" >&2; echo "No presentation with sound" >&2; exit 1; }
  PULSE_SERVER=unix:$work/seat-sound.pulse "$av_probe" 0.1875 0.5 <<<"$(secrets bobdevice "$id")" \
    >"$work/av-probe.out" 2>"$work/av-probe.err" &
  probe=$!
  pids+=($probe)
  admit_probe "$work/av.out" 6 "$work/av-probe.out"
  sleep $((settle + seconds))
  echo '{"command":"end"}' >&6
  wait "$presenter" || true
  wait "$probe" || true
  exec 6>&-
  python3 - "$work/av-probe.out" >"$work/av-offset" <<'EOF'
import bisect, sys
pictures, sounds = [], []
for line in open(sys.argv[1]):
    kind, _, value = line.partition(" ")
    if kind == "picture": pictures.append(int(value))
    elif kind == "sound": sounds.append(int(value))
sounds.sort()
offsets = []
for p in pictures[3:]:  # the first flashes fall in the settling
    i = bisect.bisect_left(sounds, p)
    near = [s for s in sounds[max(0, i - 1):i + 1] if abs(s - p) < 500e6]
    if near:
        offsets.append((min(near, key=lambda s: abs(s - p)) - p) / 1e6)
offsets.sort()
if offsets:
    print("%.1f %.1f %.1f %d %d" % (offsets[len(offsets) // 2], offsets[0], offsets[-1], len(offsets), len(pictures)))
else:
    print("nan nan nan 0 %d" % len(pictures))
EOF
}
private_sound stage-sound
private_sound seat-sound
av_offset_run
read -r av_median av_least av_most av_pairs av_flashes <"$work/av-offset"
printf 'picture to sound     attendee: median %s ms (sound after picture), range %s..%s ms over %s of %s flashes (target |offset| <= 45 ms) %s; load average %s\n' \
  "$av_median" "$av_least" "$av_most" "$av_pairs" "$av_flashes" \
  "$(verdict "$av_pairs > 0 && $av_median <= 45 && $av_median >= -45")" "$(cut -d' ' -f1 /proc/loadavg)"
