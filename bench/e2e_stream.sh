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
# memory while it streams (the last of its samples every second) and the
# Controller's peak, with targets.
# Targets: 30 fps sustained, latency within one frame interval (33 ms),
# Host CPU per frame within twice that of the capture alone.
#
# Then, against the synthetic Host at 1920x1080:
#   input     the headless Controller sends a pointer move every 8 ms
#             (TELVO_BENCH_POINTER_MS) while the Host streams; each move's
#             queueing in the Controller and its arrival in the Host's
#             recording input are stamped on the monotonic clock (one clock
#             for both processes). Target: p95 <= 5 ms.
#   transfer  a file of TELVO_BENCH_TRANSFER_MIB MiB (default 1024) goes from
#             the Controller to the Host through the session's file channel
#             (TELVO_BENCH_SEND_FILE) while the Host streams. Targets over the
#             frames of the transfer: >= 28 fps, capture-to-decode p95 at most
#             twice the synthetic run's; pointer moves go along (same
#             target as the input row). The file and its received copy live
#             in a private folder inside TELVO_BENCH_TRANSFER_DIR (default
#             /dev/shm when there is one, else the work area). Beside it
#             the engine benchmark (bench/file_transfer_bench) moves the
#             same file on the same folder: target >= 0.9 of its rate.
#   damage    the Host's steady CPU per frame on the moving workload against
#             the same on a server without the Damage extension (whole
#             captures and compares), target <= 0.5; on an idle desktop,
#             target <= 0.1; and against x11vnc's on this workload.
# And the memory row: the X11 Host streams to the headless Controller for
# TELVO_BENCH_MEMORY_SECONDS (default 120) at 30 fps; its resident memory
# after that time, still streaming (target <= 64 MiB) and the Controller's
# peak (target <= 96 MiB).
# TELVO_BENCH_ONLY="input transfer" (any of x11 damage synthetic input
# transfer memory viewer) runs only those parts; the transfer's baseline then comes
# from a synthetic run as well.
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
# Moving pictures on DISPLAY: the bouncing polyhedron, a clock and a window
# that xdotool keeps moving.
start_workload() {
  local on=$1
  DISPLAY=$on ico -faces -sleep 0.02 -geometry 600x600+100+100 >/dev/null 2>&1 &
  pids+=($!)
  DISPLAY=$on xclock -update 1 -geometry 300x300+900+100 >/dev/null 2>&1 &
  pids+=($!)
  DISPLAY=$on xlogo -geometry 200x200+900+500 >/dev/null 2>&1 &
  local logo=$!
  pids+=($logo)
  sleep 0.5
  (
    x=900
    while :; do
      x=$(( x >= 1600 ? 900 : x + 10 ))
      DISPLAY=$on xdotool search --pid "$logo" windowmove %@ "$x" 500 >/dev/null 2>&1 || true
      sleep 0.03
    done
  ) &
  pids+=($!)
}
xvfb_start 1920x1080x24
pids+=("$XVFB_PID")
display=$XVFB_DISPLAY
start_workload "$display"

# Extra environment of the next run's Host and Controller (NAME=value words).
host_env=()
controller_env=()

# Which parts run (all by default).
only=${TELVO_BENCH_ONLY:-}
wanted() { [ -z "$only" ] || [[ " $only " == *" $1 "* ]]; }

# The median and 95th percentile (nearest rank) of the numbers on stdin, as
# "median p95 count"; "n/a n/a 0" for none.
percentiles() {
  sort -n | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "n/a n/a 0"; exit }
    print v[int((NR + 1) / 2)], v[int((NR * 95 + 99) / 100)], NR
  }'
}

run() {
  local label=$1; shift
  local data=$work/$label
  env "${host_env[@]}" DISPLAY=${run_display:-$display} NO_COLOR=1 "$cli" --data-dir "$data/host" host --tls --bind "127.0.0.1:0" -p bench "$@" \
    >"$data.host.log" 2>&1 &
  local host=$!
  pids+=($host)
  for _ in $(seq 200); do grep -q "Host listening on" "$data.host.log" 2>/dev/null && break; sleep 0.1; done
  local port; port=$(host_port "$data.host.log")
  [ -n "$port" ] || { cat "$data.host.log" >&2; return 1; }
  "$cli" --data-dir "$data/host" export-certificate "$data.der" >/dev/null
  local host_before; host_before=$(cpu_ticks "$host")
  # The Host's resident memory while it streams: sampled every second, the
  # last sample before the Controller ends counts (once the session is over
  # its frames are freed).
  ( while kill -0 "$host" 2>/dev/null; do
      awk '/^VmRSS:/ {print $2}' "/proc/$host/status" >"$data.rss.next" 2>/dev/null && mv "$data.rss.next" "$data.rss"
      sleep 1
    done ) &
  local sampler=$!
  pids+=($sampler)
  local TIMEFORMAT='%U %S'
  # GNU time also gives the Controller's peak resident size (%M, KiB).
  local timer=(time)
  [ -x /usr/bin/time ] && timer=(/usr/bin/time -f '%U %S %M %e' -o "$data.time")
  { "${timer[@]}" env -u DISPLAY "${controller_env[@]}" NO_COLOR=1 SPDLOG_LEVEL="telvo=info,telvo_cli=debug" "$cli" --data-dir "$data/controller" \
      controller --connect "127.0.0.1:$port" -p bench --trust-cert "$data.der" --headless --max-frames "$frames" \
      >"$data.controller.log" 2>&1 ; } 2>>"$data.time" &
  local controller=$!
  # The steady state: the Host's CPU from the 30th frame on, without the
  # handshake (TLS, the password hash) and the first key frame.
  local steady_before= steady_frame=30
  while kill -0 "$controller" 2>/dev/null; do
    if grep -q "Frame $steady_frame decoded" "$data.controller.log" 2>/dev/null; then
      steady_before=$(cpu_ticks "$host")
      break
    fi
    sleep 0.02
  done
  wait "$controller" || true
  local host_after; host_after=$(cpu_ticks "$host")
  local steady_ticks=0 steady_frames=0
  if [ -n "$steady_before" ] && [ "$frames" -gt "$steady_frame" ]; then
    steady_ticks=$((host_after - steady_before))
    steady_frames=$((frames - steady_frame))
  fi
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  local host_rss; host_rss=$(cat "$data.rss" 2>/dev/null || echo 0)
  kill "$host" 2>/dev/null || true
  wait "$host" 2>/dev/null || true
  grep -q "benchmark complete" "$data.controller.log" || { cat "$data.controller.log" >&2; return 1; }
  local fps; fps=$(grep -o '[0-9.]* FPS' "$data.controller.log" | tail -1 | cut -d' ' -f1)
  local median p95 count
  read -r median p95 count < <(grep -o 'decoded -\?[0-9]* ms after capture' "$data.controller.log" \
                                 | awk '{print $2}' | percentiles)
  local controller_cpu; controller_cpu=$(awk 'END {print $1 + $2}' "$data.time")
  local controller_rss; controller_rss=$(awk 'END {print $3 + 0}' "$data.time")
  local elapsed; elapsed=$(awk 'END {print $4 + 0}' "$data.time")
  echo "$host_rss $controller_rss $elapsed" >"$data.memory"
  awk -v label="$label" -v fps="$fps" -v median="$median" -v p95="$p95" -v frames="$frames" \
      -v host_ticks="$((host_after - host_before))" -v ticks="$ticks" -v ctl="$controller_cpu" \
      -v steady_ticks="$steady_ticks" -v steady_frames="$steady_frames" 'BEGIN {
    printf "%-10s %6s fps | latency median %s ms, p95 %s ms | host %.4f s/frame (steady %.5f) | controller %.4f s/frame\n",
           label, fps, median, p95, host_ticks / ticks / frames,
           (steady_frames > 0 ? steady_ticks / ticks / steady_frames : 0), ctl / frames
  }'
  # Resident memory: the Host's while it streamed, the headless
  # Controller's peak (the targets are the memory row's, after 2 minutes).
  awk -v label="$label" -v host="$host_rss" -v ctl="$controller_rss" -v frames="$frames" 'BEGIN {
    printf "%-10s memory | host %.1f MiB while streaming %d frames | controller %s\n", label, host / 1024, frames,
           (ctl > 0 ? sprintf("%.1f MiB peak", ctl / 1024) : "n/a")
  }'
}

# The input row: pointer moves every 8 ms from the headless Controller while
# the synthetic Host streams; each move's queueing (Controller) against its
# arrival in the Host's recording input (debug log), matched by position.
# The pointer moves of run DATA (its two logs): "median p95 max matched sent
# dropped late_p95", times in ms from the move's queueing in the Controller
# to its arrival in the Host's recorded input; late_p95: how late the
# Controller's own loop let the moves be made (not part of the latency).
pointer_latency() {
  local data=$1
  sed -n 's/.*Bench pointer move [0-9]* to (\([0-9.]*\), \([0-9.]*\)) queued at \([0-9]*\) us.*/S \1,\2 \3/p' \
    "$data.controller.log" >"$data.stamps"
  local late_median late_p95 late_count
  read -r late_median late_p95 late_count < <(sed -n 's/.*Bench pointer move .* us, \([0-9-]*\) us after its time.*/\1/p' \
                                                 "$data.controller.log" | awk '{ printf "%.3f\n", $1 / 1000 }' | percentiles)
  sed -n 's/.*Recorded pointer move to (\([0-9.]*\), \([0-9.]*\)) at \([0-9]*\) us.*/R \1,\2 \3/p' \
    "$data.host.log" >>"$data.stamps"
  local sent dropped; sent=$(grep -c '^S' "$data.stamps" || true)
  dropped=$(grep -c 'Bench pointer move [0-9]* dropped' "$data.controller.log" || true)
  local median p95 count
  read -r median p95 count < <(awk '$1 == "S" { s[$2] = $3 } $1 == "R" && ($2 in s) { printf "%.3f\n", ($3 - s[$2]) / 1000 }' \
                                 "$data.stamps" | percentiles)
  local max; max=$(awk '$1 == "S" { s[$2] = $3 } $1 == "R" && ($2 in s) { d = ($3 - s[$2]) / 1000; if (d > m) m = d } END { printf "%.3f", m }' "$data.stamps")
  echo "$median $p95 $max $count $sent $dropped $late_p95"
}

run_input() {
  local data=$work/input
  host_env=(SPDLOG_LEVEL="telvo=info,telvo_cli=debug")
  controller_env=(TELVO_BENCH_POINTER_MS=8)
  run input --synthetic --width 1920 --height 1080 >"$data.lines"
  host_env=()
  controller_env=()
  local median p95 max count sent dropped late
  read -r median p95 max count sent dropped late < <(pointer_latency "$data")
  local fps; fps=$(awk 'NR == 1 {print $2}' "$data.lines")
  awk -v median="$median" -v p95="$p95" -v max="$max" -v count="$count" -v sent="$sent" -v dropped="$dropped" -v fps="$fps" \
      -v late="$late" 'BEGIN {
    printf "input      pointer move queued -> injected: median %s ms, p95 %s ms, max %s ms over %d of %d moves (%d dropped) at %s fps (target p95 <= 5) %s | made late by the Controller: p95 %s ms\n",
           median, p95, max, count, sent, dropped, fps, (count > 0 && p95 <= 5 ? "met" : "MISSED"), late
  }'
}

# The transfer row: a file from the Controller to the synthetic Host while
# it streams; the frames of the transfer against the synthetic run's p95
# (`synthetic_p95`, from the run before).
run_transfer() {
  local mib=${TELVO_BENCH_TRANSFER_MIB:-1024}
  local xfer
  if [ -n "${TELVO_BENCH_TRANSFER_DIR:-}" ]; then
    xfer=$(mktemp -d "$TELVO_BENCH_TRANSFER_DIR/telvo-bench.XXXXXX")
  elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
    xfer=$(mktemp -d /dev/shm/telvo-bench.XXXXXX)
  else
    xfer=$(mktemp -d "$work/transfer.XXXXXX")
  fi
  # Removed on the way out as well (a second GiB in memory must not stay).
  xfer_folder=$xfer
  mkdir -p "$xfer/received"
  head -c "$((mib << 20))" /dev/urandom >"$xfer/source.bin"
  local data=$work/transfer
  # Pointer moves go along, for the input figure during the transfer.
  host_env=(SPDLOG_LEVEL="telvo=info,telvo_cli=debug")
  controller_env=(TELVO_BENCH_SEND_FILE="$xfer/source.bin" TELVO_BENCH_POINTER_MS=8)
  run transfer --synthetic --width 1920 --height 1080 --receive-dir "$xfer/received" >"$data.lines"
  host_env=()
  controller_env=()
  local received; received=$(find "$xfer/received" -type f -name 'source*.bin' -printf '%s\n' | head -n 1)
  rm -rf "$xfer/received"
  # The engines alone in the same run, on the same folder: the rate a
  # transfer inside a real session is held to.
  local engine_bench=$build/bench/file_transfer_bench/file_transfer_bench
  [ -x "$engine_bench" ] || cmake --build "$build" --target file_transfer_bench >/dev/null
  local engine_rate
  engine_rate=$("$engine_bench" --size-mib "$mib" --dir "$xfer" 2>/dev/null \
                  | sed -n 's/^transfer  *\([0-9.]*\) MB\/s.*/\1/p' | head -n 1)
  rm -rf "$xfer"
  local start end seconds rate
  start=$(sed -n 's/.*Bench file transfer of [0-9]* bytes started at frame \([0-9]*\).*/\1/p' "$data.controller.log")
  read -r end seconds rate < <(sed -n 's/.*Bench file transfer completed at frame \([0-9]*\) after \([0-9.]*\) s (\([0-9.]*\) MB\/s.*/\1 \2 \3/p' \
                                 "$data.controller.log")
  if [ -z "$start" ] || [ -z "${end:-}" ]; then
    echo "transfer   did not complete (see $data.controller.log)"
    return 0
  fi
  local median p95 count
  read -r median p95 count < <(sed -n 's/.*Frame \([0-9]*\) decoded \(-\?[0-9]*\) ms after capture.*/\1 \2/p' "$data.controller.log" \
                                 | awk -v a="$start" -v b="$end" '$1 > a && $1 <= b {print $2}' | percentiles)
  awk -v mib="$mib" -v rate="$rate" -v seconds="$seconds" -v frames="$((end - start))" -v median="$median" -v p95="$p95" \
      -v base="${synthetic_p95:-n/a}" -v received="${received:-0}" 'BEGIN {
    fps = seconds > 0 ? frames / seconds : 0
    limit = (base == "n/a") ? -1 : 2 * (base < 1 ? 1 : base)
    printf "transfer   %d MiB in %.2f s (%.1f MB/s, %s) | %.1f fps during it (target >= 28) %s | latency median %s ms, p95 %s ms (without: %s, target <= %s) %s\n",
           mib, seconds, rate, (received == mib * 1048576 ? "received whole" : "NOT received whole"),
           fps, (fps >= 28 ? "met" : "MISSED"), median, p95, base, (limit < 0 ? "n/a" : limit),
           (limit < 0 || p95 == "n/a" ? "n/a" : (p95 <= limit ? "met" : "MISSED"))
  }'
  awk -v rate="$rate" -v engine="${engine_rate:-0}" 'BEGIN {
    r = engine > 0 ? rate / engine : 0
    printf "transfer   in a real session %.1f MB/s vs the engine benchmark %.1f MB/s in this run: %.2f (target >= 0.9) %s | before (the sessions on the shared 15-thread pool): 0.52-0.82\n",
           rate, engine, r, (engine > 0 && r >= 0.9 ? "met" : "MISSED")
  }'
  local input_median input_p95 input_max input_count input_sent input_dropped input_late
  read -r input_median input_p95 input_max input_count input_sent input_dropped input_late < <(pointer_latency "$data")
  awk -v median="$input_median" -v p95="$input_p95" -v max="$input_max" -v count="$input_count" -v sent="$input_sent" \
      -v dropped="$input_dropped" -v late="$input_late" 'BEGIN {
    printf "transfer   pointer moves during the whole run: median %s ms, p95 %s ms, max %s ms over %d of %d moves (%d dropped) (target p95 <= 5) %s | made late by the Controller: p95 %s ms\n",
           median, p95, max, count, sent, dropped, (count > 0 && p95 <= 5 ? "met" : "MISSED"), late
  }'
}

# The memory row: the X11 Host for memory_seconds at 30 fps.
run_memory() {
  local seconds=${TELVO_BENCH_MEMORY_SECONDS:-120}
  local frames=$((seconds * 30))
  run memory >/dev/null
  local host ctl elapsed; read -r host ctl elapsed <"$work/memory.memory"
  awk -v host="$host" -v ctl="$ctl" -v secs="$elapsed" 'BEGIN {
    h = host / 1024; c = ctl / 1024
    printf "memory     after %.0f s at 1920x1080 (x11) | host %.1f MiB (baseline 69.2, target <= 64) %s | controller %s (baseline 47, target <= 96) %s\n",
           secs, h, (h <= 64 ? "met" : "MISSED"),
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

# Ends processes: TERM, then KILL for any still there after 5 s, so that a
# program stuck in a dialog never holds the benchmark up.
end_processes() {
  kill "$@" 2>/dev/null || true
  local pid alive
  for _ in $(seq 50); do
    alive=0
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  kill -KILL "$@" 2>/dev/null || true
  wait "$@" 2>/dev/null || true
}

# Waits up to SECONDS for a window whose name matches PATTERN on the viewer
# display while PID runs; otherwise sets window_missing to the reason and
# fails.
wait_for_viewer_window() {
  local pattern=$1 pid=$2 seconds=$3
  window_missing=
  for _ in $(seq $((seconds * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      window_missing="the viewer ended before its window appeared"
      return 1
    fi
    DISPLAY=$viewer_display xdotool search --name "$pattern" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  window_missing="no viewer window within $seconds s"
  return 1
}

# A row that says why a viewer was not measured, with the end of its log.
viewer_skipped() {
  local label=$1 why=$2 log=$3
  printf "%-10s skipped: %s\n" "$label" "$why"
  [ -f "$log" ] && tail -n 5 "$log" | sed "s/^/  $label log: /" >&2
  return 0
}

# Measures over viewer_seconds and checks that PID still runs at the end.
measure_running_viewer() {
  local label=$1 pid=$2 log=$3
  local row; row=$(measure_viewer "$label" "$pid")
  if kill -0 "$pid" 2>/dev/null; then
    echo "$row"
  else
    viewer_skipped "$label" "the viewer ended during the measurement" "$log"
  fi
}

run_viewer() {
  local data=$work/viewer
  DISPLAY=$display NO_COLOR=1 "$cli" --data-dir "$data/host" host --tls --bind "127.0.0.1:0" -p bench \
    >"$data.host.log" 2>&1 &
  local host=$!
  pids+=($host)
  for _ in $(seq 200); do grep -q "Host listening on" "$data.host.log" 2>/dev/null && break; sleep 0.1; done
  local port; port=$(host_port "$data.host.log")
  if [ -z "$port" ]; then
    viewer_skipped viewer "the Host did not listen within 20 s" "$data.host.log"
    end_processes "$host"
    return 0
  fi
  "$cli" --data-dir "$data/host" export-certificate "$data.der" >/dev/null
  DISPLAY=$viewer_display NO_COLOR=1 TELVO_VIEWER_LABEL=telvo-bench-viewer "$cli" --data-dir "$data/controller" \
    controller --connect "127.0.0.1:$port" -p bench --trust-cert "$data.der" >"$data.controller.log" 2>&1 &
  local viewer=$!
  pids+=($viewer)
  if wait_for_viewer_window '^telvo-bench-viewer$' "$viewer" 30; then
    measure_running_viewer viewer "$viewer" "$data.controller.log"
  else
    viewer_skipped viewer "$window_missing" "$data.controller.log"
  fi
  end_processes "$viewer" "$host"
}

# TigerVNC's viewer against x11vnc on the same workload, as an outside
# baseline; skipped with a row saying why when either is missing or does not
# come up in time.
run_tigervnc() {
  if ! command -v x11vnc >/dev/null || ! command -v xtigervncviewer >/dev/null; then
    viewer_skipped tigervnc "x11vnc or xtigervncviewer is not installed" /dev/null
    return 0
  fi
  local data=$work/vnc
  # x11vnc takes the first free port from 5900 on and says which.
  x11vnc -display "$display" -localhost -nopw -forever -shared >"$data.server.log" 2>&1 &
  local server=$!
  pids+=($server)
  local port=
  for _ in $(seq 300); do
    port=$(sed -n 's/^PORT=\([0-9]*\).*/\1/p' "$data.server.log" | head -n 1)
    [ -n "$port" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    viewer_skipped tigervnc "x11vnc did not listen within 30 s" "$data.server.log"
    end_processes "$server"
    return 0
  fi
  # The viewer's window is named after the desktop ("host:0 - TigerVNC");
  # its dialogs (a failed connection) are not.
  DISPLAY=$viewer_display xtigervncviewer -PreferredEncoding Tight "127.0.0.1::$port" >"$data.viewer.log" 2>&1 &
  local viewer=$!
  pids+=($viewer)
  if wait_for_viewer_window ' - TigerVNC$' "$viewer" 30; then
    measure_running_viewer tigervnc "$viewer" "$data.viewer.log"
  else
    viewer_skipped tigervnc "$window_missing" "$data.viewer.log"
  fi
  end_processes "$viewer" "$server"
}

echo "Frames per run: $frames"
if wanted x11 || wanted viewer; then
  x11_line=$(run x11)
  echo "$x11_line"
  x11_fps=$(echo "$x11_line" | awk 'NR == 1 {print $2}')
fi
# The damage rows: the same workload on a server without the Damage
# extension (every frame a whole capture and a whole compare, the Host's
# path before it followed damage), and an idle desktop (nothing moving) with
# and without it. Host CPU per frame against those, and against x11vnc's
# CPU on this workload (run beside it when installed, else the figure
# measured before: the Host then took 5.3 ms a frame, 0.76 of x11vnc's).
# The Host's steady CPU per frame of a run's first line.
host_seconds_per_frame() { echo "$1" | sed -n '1s/.* (steady \([0-9.]*\)).*/\1/p'; }
run_damage() {
  xvfb_start 1920x1080x24 -extension DAMAGE
  pids+=("$XVFB_PID")
  local whole_display=$XVFB_DISPLAY
  start_workload "$whole_display"
  xvfb_start 1920x1080x24
  pids+=("$XVFB_PID")
  local idle_display=$XVFB_DISPLAY
  xvfb_start 1920x1080x24 -extension DAMAGE
  pids+=("$XVFB_PID")
  local idle_whole_display=$XVFB_DISPLAY
  local line whole idle idle_whole
  line=$(run_display=$whole_display run x11-whole); echo "$line" | head -n 1
  whole=$(host_seconds_per_frame "$line")
  line=$(run_display=$idle_display run idle); echo "$line" | head -n 1
  idle=$(host_seconds_per_frame "$line")
  line=$(run_display=$idle_whole_display run idle-whole); echo "$line" | head -n 1
  idle_whole=$(host_seconds_per_frame "$line")
  local damage; damage=$(host_seconds_per_frame "$x11_line")
  awk -v d="$damage" -v w="$whole" -v i="$idle" -v iw="$idle_whole" 'BEGIN {
    x11vnc = 0.0053 / 0.76
    r = (w > 0) ? d / w : 0
    printf "damage     host CPU per frame %.2f ms vs %.2f ms with whole captures: %.2f (target <= 0.5) %s | before: 5.30 ms\n",
           d * 1e3, w * 1e3, r, (w > 0 && r <= 0.5 ? "met" : "MISSED")
    ri = (iw > 0) ? i / iw : 0
    printf "damage     idle desktop host CPU per frame %.3f ms vs %.3f ms with whole captures: %.2f (target <= 0.1) %s\n",
           i * 1e3, iw * 1e3, ri, (iw > 0 && ri <= 0.1 ? "met" : "MISSED")
    rv = d / x11vnc
    printf "damage     host CPU per frame %.2f ms vs x11vnc %.2f ms (measured before; x11vnc is not run here): %.2f (target <= 0.5) %s\n",
           d * 1e3, x11vnc * 1e3, rv, (rv <= 0.5 ? "met" : "MISSED")
  }'
}

if wanted damage; then
  if [ -z "${x11_line:-}" ]; then
    x11_line=$(run x11)
    echo "$x11_line"
  fi
  run_damage
fi
if wanted synthetic || wanted transfer; then
  synthetic_line=$(run synthetic --synthetic --width 1920 --height 1080)
  echo "$synthetic_line"
  synthetic_p95=$(echo "$synthetic_line" | sed -n '1s/.*p95 \([0-9n/a-]*\) ms.*/\1/p')
fi
if wanted input; then run_input; fi
if wanted transfer; then
  xfer_folder=
  trap '[ -z "$xfer_folder" ] || rm -rf "$xfer_folder"; work_area_cleanup' EXIT
  run_transfer
fi
if wanted memory; then run_memory; fi
if wanted viewer; then
  run_viewer
  run_tigervnc
fi
