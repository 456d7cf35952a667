#!/usr/bin/env bash
# End-to-end streaming benchmark: a Host on an Xvfb display at 1920x1080
# with moving pictures, and `telvo_cli controller --headless --max-frames N`
# on loopback TLS; then the same against the synthetic Host.
#
#   bash bench/e2e_stream.sh [frames]      (default 300)
#
# Prints per run: received frames per second, the median and 95th percentile
# of capture-to-decode latency (the packet's capture time against the decode
# time, same clock), and the CPU seconds per frame of the Host (during the
# session) and of the Controller (whole process); then the Host's resident
# memory at the end of the session and the Controller's peak, with targets.
# Targets: 30 fps sustained, latency within one frame interval (33 ms),
# Host CPU per frame within twice that of the capture alone.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TELVO_BUILD_DIR:-$top/build}
cli=$build/client/core/client_cli/telvo_cli
frames=${1:-300}
[ -x "$cli" ] || cmake --build "$build" --target telvo_cli

# Everything the programs write stays in the benchmark's folder.
source "$top/scripts/private-home.sh"
work_area bench

ticks=$(getconf CLK_TCK)
# utime + stime of a process in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }


# The port a Host was given, from its "Host listening on" line.
host_port() { sed -n 's/.*Host listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1" | head -n 1; }

source "$top/scripts/xvfb-start.sh"
xvfb_start 1920x1080x24
pids+=("$XVFB_PID")
display=$XVFB_DISPLAY
# Moving pictures: the bouncing polyhedron, a clock and a window that
# xdotool keeps moving.
DISPLAY=$display ico -faces -sleep 0.02 -geometry 600x600+100+100 >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$display xclock -update 1 -geometry 300x300+900+100 >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$display xlogo -geometry 200x200+900+500 >/dev/null 2>&1 &
logo=$!
pids+=($logo)
sleep 0.5
(
  x=900
  while :; do
    x=$(( x >= 1600 ? 900 : x + 10 ))
    DISPLAY=$display xdotool search --pid "$logo" windowmove %@ "$x" 500 >/dev/null 2>&1 || true
    sleep 0.03
  done
) &
pids+=($!)

run() {
  local label=$1; shift
  local data=$work/$label
  DISPLAY=$display NO_COLOR=1 "$cli" --data-dir "$data/host" host --tls --bind "127.0.0.1:0" -p bench "$@" \
    >"$data.host.log" 2>&1 &
  local host=$!
  pids+=($host)
  for _ in $(seq 200); do grep -q "Host listening on" "$data.host.log" 2>/dev/null && break; sleep 0.1; done
  local port; port=$(host_port "$data.host.log")
  [ -n "$port" ] || { cat "$data.host.log" >&2; return 1; }
  "$cli" --data-dir "$data/host" export-certificate "$data.der" >/dev/null
  local host_before; host_before=$(cpu_ticks "$host")
  local TIMEFORMAT='%U %S'
  # GNU time also gives the Controller's peak resident size (%M, KiB).
  local timer=(time)
  [ -x /usr/bin/time ] && timer=(/usr/bin/time -f '%U %S %M' -o "$data.time")
  { "${timer[@]}" env -u DISPLAY NO_COLOR=1 SPDLOG_LEVEL="telvo=info,telvo_cli=debug" "$cli" --data-dir "$data/controller" \
      controller --connect "127.0.0.1:$port" -p bench --trust-cert "$data.der" --headless --max-frames "$frames" \
      >"$data.controller.log" 2>&1 ; } 2>>"$data.time"
  local host_after; host_after=$(cpu_ticks "$host")
  local host_rss; host_rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$host/status" 2>/dev/null || echo 0)
  kill "$host" 2>/dev/null || true
  wait "$host" 2>/dev/null || true
  grep -q "benchmark complete" "$data.controller.log" || { cat "$data.controller.log" >&2; return 1; }
  local fps; fps=$(grep -o '[0-9.]* FPS' "$data.controller.log" | tail -1 | cut -d' ' -f1)
  local latencies; latencies=$(grep -o 'decoded -\?[0-9]* ms after capture' "$data.controller.log" \
                               | awk '{print $2}' | sort -n)
  local count; count=$(echo "$latencies" | grep -c . || true)
  local median=n/a p95=n/a
  if [ "$count" -gt 0 ]; then
    median=$(echo "$latencies" | awk -v n="$count" 'NR == int((n + 1) / 2) {print}')
    p95=$(echo "$latencies" | awk -v n="$count" 'NR == int((n * 95 + 99) / 100) {print}')
  fi
  local controller_cpu; controller_cpu=$(awk 'END {print $1 + $2}' "$data.time")
  local controller_rss; controller_rss=$(awk 'END {print $3 + 0}' "$data.time")
  awk -v label="$label" -v fps="$fps" -v median="$median" -v p95="$p95" -v frames="$frames" \
      -v host_ticks="$((host_after - host_before))" -v ticks="$ticks" -v ctl="$controller_cpu" 'BEGIN {
    printf "%-10s %6s fps | latency median %s ms, p95 %s ms | host %.4f s/frame | controller %.4f s/frame\n",
           label, fps, median, p95, host_ticks / ticks / frames, ctl / frames
  }'
  # Resident memory: the Host's at the end of the session, the headless
  # Controller's peak. Targets: Host <= 64 MiB after 2 minutes at 1920x1080
  # (a run of 3600 frames), Controller <= 96 MiB; before: 69.2 and 47 MiB.
  awk -v label="$label" -v host="$host_rss" -v ctl="$controller_rss" -v frames="$frames" 'BEGIN {
    h = host / 1024; c = ctl / 1024
    printf "%-10s memory | host %.1f MiB after %d frames (baseline 69.2, target <= 64) %s | controller %s (baseline 47, target <= 96) %s\n",
           label, h, frames, (h <= 64 ? "met" : "MISSED"),
           (ctl > 0 ? sprintf("%.1f MiB peak", c) : "n/a"), (ctl == 0 ? "" : (c <= 96 ? "met" : "MISSED"))
  }'
}

# The viewer's cost: the real viewer on a second display shows the x11
# workload for a fixed time; the viewer's CPU and the CPU of the X server it
# draws on are measured over that time (and, when x11vnc and TigerVNC's
# viewer are installed, the same for them on the same workload).
viewer_seconds=${TELVO_BENCH_VIEWER_SECONDS:-20}
xvfb_start 1920x1080x24
pids+=("$XVFB_PID")
viewer_display=$XVFB_DISPLAY
viewer_xvfb=$XVFB_PID

# Prints the viewer's and its X server's CPU over viewer_seconds, per second
# and per frame at the rate of the headless x11 run.
measure_viewer() {
  local label=$1 viewer=$2
  local before_v; before_v=$(cpu_ticks "$viewer")
  local before_x; before_x=$(cpu_ticks "$viewer_xvfb")
  sleep "$viewer_seconds"
  local after_v; after_v=$(cpu_ticks "$viewer")
  local after_x; after_x=$(cpu_ticks "$viewer_xvfb")
  awk -v label="$label" -v v="$((after_v - before_v))" -v x="$((after_x - before_x))" -v ticks="$ticks" \
      -v secs="$viewer_seconds" -v fps="${x11_fps:-0}" 'BEGIN {
    frames = fps * secs
    vf = 0; xf = 0
    if (frames > 0) { vf = v / ticks / frames; xf = x / ticks / frames }
    printf "%-10s viewer %.3f s CPU (%.4f s/frame) | its X server %.3f s CPU (%.4f s/frame) over %d s\n",
           label, v / ticks, vf, x / ticks, xf, secs
  }'
}

run_viewer() {
  local data=$work/viewer
  DISPLAY=$display NO_COLOR=1 "$cli" --data-dir "$data/host" host --tls --bind "127.0.0.1:0" -p bench \
    >"$data.host.log" 2>&1 &
  local host=$!
  pids+=($host)
  for _ in $(seq 200); do grep -q "Host listening on" "$data.host.log" 2>/dev/null && break; sleep 0.1; done
  local port; port=$(host_port "$data.host.log")
  [ -n "$port" ] || { cat "$data.host.log" >&2; return 1; }
  "$cli" --data-dir "$data/host" export-certificate "$data.der" >/dev/null
  DISPLAY=$viewer_display NO_COLOR=1 TELVO_VIEWER_LABEL=telvo-bench-viewer "$cli" --data-dir "$data/controller" \
    controller --connect "127.0.0.1:$port" -p bench --trust-cert "$data.der" >"$data.controller.log" 2>&1 &
  local viewer=$!
  pids+=($viewer)
  for _ in $(seq 100); do
    DISPLAY=$viewer_display xdotool search --name '^telvo-bench-viewer$' >/dev/null 2>&1 && break
    sleep 0.1
  done
  measure_viewer viewer "$viewer"
  kill "$viewer" "$host" 2>/dev/null || true
  wait "$viewer" "$host" 2>/dev/null || true
}

run_tigervnc() {
  command -v x11vnc >/dev/null && command -v xtigervncviewer >/dev/null || return 0
  local data=$work/vnc
  x11vnc -display "$display" -localhost -nopw -forever -shared >"$data.server.log" 2>&1 &
  local server=$!
  pids+=($server)
  local port=
  for _ in $(seq 100); do
    port=$(sed -n 's/^PORT=\([0-9]*\).*/\1/p' "$data.server.log" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || return 0
  DISPLAY=$viewer_display xtigervncviewer -PreferredEncoding Tight "127.0.0.1::$port" >"$data.viewer.log" 2>&1 &
  local viewer=$!
  pids+=($viewer)
  sleep 2
  measure_viewer tigervnc "$viewer"
  kill "$viewer" "$server" 2>/dev/null || true
  wait "$viewer" "$server" 2>/dev/null || true
}

echo "Frames per run: $frames"
x11_line=$(run x11)
echo "$x11_line"
x11_fps=$(echo "$x11_line" | awk 'NR == 1 {print $2}')
run synthetic --synthetic --width 1920 --height 1080
run_viewer
run_tigervnc
