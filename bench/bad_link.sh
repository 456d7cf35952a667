#!/usr/bin/env bash
# Streaming over a bad link: the Host and the headless Controller in two
# network namespaces joined by a link with 50 ms delay each way (100 ms round
# trip) and 1 % loss each way, with a 30 s partition in the middle of a
# session.
#
#   sudo bash bench/bad_link.sh
#
# Needs root (network namespaces, nftables) and `ip`. Not run by the tests.
# Installs vde2 and nftables with apt-get when they are missing. The delay
# comes from the kernel's netem when `modprobe sch_netem` succeeds (a veth
# pair), else from vde_switch with wirefilter between two tap devices; the
# loss (`numgen random mod 100 < 1 drop`) and the partition (everything
# dropped) from nftables, on each side's way in. TELVO_BAD_LINK_LOGS=DIR
# keeps the programs' logs in DIR.
#
# Runs:
#   x11      the Host on a private Xvfb at 1920x1080 whose screen changes
#            every frame (a spinning polyhedron), the Controller counting the
#            frames it decodes with their capture stamps:
#            - frames per second over TELVO_BAD_LINK_STEADY_SECONDS (20) of
#              the lossy link, target 30 held (>= 29.5 over the window);
#            - then a partition of TELVO_BAD_LINK_PARTITION_SECONDS (30); once
#              the link is back (and TCP has retransmitted, waiting at most
#              TELVO_BAD_LINK_AFTER_SECONDS, 60), the frames decoded before
#              the first one captured after that moment are the backlog:
#              target <= 2.
#   pointer  the synthetic Host (the Host program recording input instead of
#            injecting it) at 1920x1080 over the same lossy link, the
#            Controller sending a pointer move every 8 ms: each move's
#            queueing in the Controller against its arrival in the Host
#            (the same monotonic clock: one machine). Target p95 <= 1.5 x RTT
#            + 30 ms (RTT as measured over the link); and the frame rate
#            meanwhile. (The X11 Host's injected moves leave no record to
#            match: the synthetic Host's input is what can be stamped.)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TELVO_BUILD_DIR:-$top/build}
cli=$build/client/core/client_cli/telvo_cli
steady_seconds=${TELVO_BAD_LINK_STEADY_SECONDS:-20}
partition_seconds=${TELVO_BAD_LINK_PARTITION_SECONDS:-30}
after_seconds=${TELVO_BAD_LINK_AFTER_SECONDS:-60}
pointer_seconds=${TELVO_BAD_LINK_POINTER_SECONDS:-20}
delay_ms=50
loss_percent=1

[ "$(id -u)" = 0 ] || { echo "bad_link.sh needs root (network namespaces, nftables)" >&2; exit 1; }
command -v ip >/dev/null || { echo "bad_link.sh needs ip (iproute2)" >&2; exit 1; }
use_netem=0
if command -v modprobe >/dev/null && modprobe sch_netem 2>/dev/null; then use_netem=1; fi
missing=()
command -v nft >/dev/null || missing+=(nftables)
if [ "$use_netem" = 0 ]; then command -v vde_switch >/dev/null && command -v wirefilter >/dev/null || missing+=(vde2); fi
if [ "${#missing[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" >/dev/null
fi
for tool in ico python3; do
  command -v "$tool" >/dev/null || { echo "bad_link.sh needs $tool" >&2; exit 1; }
done
[ -x "$cli" ] || cmake --build "$build" --target telvo_cli

source "$top/scripts/private-home.sh"
source "$top/scripts/xvfb-start.sh"
source "$top/scripts/wait-until.sh"
source "$top/bench/lib/bad_link_net.sh"
work_area bad-link
# The programs end first (with the work area), then the link goes. The
# logs are kept in TELVO_BAD_LINK_LOGS when it names a folder.
keep_logs() { [ -z "${TELVO_BAD_LINK_LOGS:-}" ] || cp "$work"/*.log "$TELVO_BAD_LINK_LOGS"/ 2>/dev/null || true; }
trap 'keep_logs; work_area_cleanup; link_cleanup' EXIT

link_setup "$use_netem" "$delay_ms" "$loss_percent"
rtt_ms=$(link_rtt_ms)
echo "Link: $link_kind, ${delay_ms} ms each way, ${loss_percent} % loss each way; TCP round trip measured ${rtt_ms} ms"

xvfb_start 1920x1080x24
pids+=("$XVFB_PID")
display=$XVFB_DISPLAY
# A screen that changes every frame: the polyhedron redrawn every 15 ms.
DISPLAY=$display ico -faces -sleep 0.015 -geometry 500x500+300+200 >/dev/null 2>&1 &
pids+=($!)

# Starts a Host in the Host namespace (`host` arguments after the label) and
# a headless Controller against it in the Controller namespace. Sets
# host_pid, controller_pid and session (the logs' prefix).
start_session() {
  local label=$1; shift
  session=$work/$label
  ip netns exec "$ns_host" env "${host_env[@]}" DISPLAY="$display" NO_COLOR=1 \
    "$cli" --data-dir "$session/host" host --tls --bind "$host_ip:0" -p bench "$@" >"$session.host.log" 2>&1 &
  host_pid=$!
  pids+=($host_pid)
  wait_until 300 has_line "$session.host.log" "Host listening on" || { cat "$session.host.log" >&2; return 1; }
  local port; port=$(sed -n 's/.*Host listening on [0-9.]*:\([0-9]*\).*/\1/p' "$session.host.log" | head -n 1)
  "$cli" --data-dir "$session/host" export-certificate "$session.der" >/dev/null
  ip netns exec "$ns_controller" env -u DISPLAY "${controller_env[@]}" NO_COLOR=1 SPDLOG_LEVEL="telvo=info,telvo_cli=debug" \
    "$cli" --data-dir "$session/controller" controller --connect "$host_ip:$port" -p bench --trust-cert "$session.der" \
    --headless --max-frames 1000000 >"$session.controller.log" 2>&1 &
  controller_pid=$!
  pids+=($controller_pid)
  wait_until 600 has_line "$session.controller.log" "Frame 30 decoded" || { cat "$session.controller.log" >&2; return 1; }
}

stop_session() { end_processes "$controller_pid" "$host_pid"; }

# TERM, then KILL for any still there after 5 s.
end_processes() {
  kill "$@" 2>/dev/null || true
  wait_until 50 none_alive "$@" || kill -KILL "$@" 2>/dev/null || true
  wait "$@" 2>/dev/null || true
}
none_alive() { local pid; for pid in "$@"; do kill -0 "$pid" 2>/dev/null && return 1; done; return 0; }

now_ms() { date +%s%3N; }

# The decoded frames of a Controller log, one a line: "decode_ms capture_ms"
# (Unix milliseconds; the decode time is the log line's, written in UTC, the
# capture time the packet's stamp, which the line gives as an age).
decoded_frames() {
  sed -n 's/^\([0-9-]*\)T\([0-9:]*\)\.\([0-9][0-9][0-9]\)[0-9]*Z.*Frame [0-9]* decoded \(-\?[0-9]*\) ms after capture.*/\1 \2 \3 \4/p' "$1" |
    TZ=UTC0 awk '{ gsub(/-/, " ", $1); gsub(/:/, " ", $2); t = mktime($1 " " $2) * 1000 + $3; printf "%.0f %.0f\n", t, t - $4 }'
}

# The median and 95th percentile (nearest rank) of the numbers on stdin, as
# "median p95 count"; "n/a n/a 0" for none.
percentiles() {
  sort -n | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "n/a n/a 0"; exit }
    print v[int((NR + 1) / 2)], v[int((NR * 95 + 99) / 100)], NR
  }'
}

# Frames per second and capture-to-decode latency of the frames decoded
# between two Unix times (ms): "fps median p95 count".
window_figures() {
  local log=$1 from=$2 to=$3
  local median p95 count
  read -r median p95 count < <(decoded_frames "$log" | awk -v a="$from" -v b="$to" '$1 >= a && $1 < b { print $1 - $2 }' | percentiles)
  awk -v n="$count" -v a="$from" -v b="$to" -v m="$median" -v p="$p95" 'BEGIN { printf "%.1f %s %s %d\n", n * 1000 / (b - a), m, p, n }'
}

# --- the x11 run: steady frames, then the partition -------------------------
host_env=()
controller_env=()
start_session x11
steady_from=$(now_ms)
sleep "$steady_seconds"  # the measuring window itself, not a wait for a state
steady_to=$(now_ms)
read -r fps median p95 count < <(window_figures "$session.controller.log" "$steady_from" "$steady_to")
awk -v fps="$fps" -v m="$median" -v p="$p95" -v n="$count" -v s="$steady_seconds" -v rtt="$rtt_ms" 'BEGIN {
  printf "x11        %.1f fps over %d s at %s ms RTT and 1 %% loss (target >= 30) %s | capture-to-decode median %s ms, p95 %s ms (%d frames)\n",
         fps, s, rtt, (fps >= 29.5 ? "met" : "MISSED"), m, p, n
}'

link_partition on
cut_at=$(now_ms)
sleep "$partition_seconds"  # the partition's length
link_partition off
back_at=$(now_ms)
# After the link is back the Host's TCP retransmits on its backed-off timer:
# wait for the first frame captured after the link came back, then a while.
present_seen() { decoded_frames "$session.controller.log" | awk -v b="$back_at" '$2 >= b { found = 1 } END { exit !found }'; }
wait_until $((after_seconds * 10)) present_seen || true
# And for a second of the stream after it, for the row below.
second_seen() {
  decoded_frames "$session.controller.log" |
    awk -v b="$back_at" '$2 >= b && !first { first = $1 } first && $1 >= first + 1000 { found = 1 } END { exit !found }'
}
present_seen && { wait_until 100 second_seen || true; }
stop_session
# Frames decoded from the cut on: those captured before the link came back
# and decoded after the last frame of before the cut are the backlog.
decoded_frames "$session.controller.log" >"$session.frames"
awk -v cut="$cut_at" -v back="$back_at" '
  $1 >= cut && !present {
    if ($2 >= back) { present = 1; first_at = $1; next }
    if ($1 >= back) {
      stale_after++
      # Captured after the cut: the Host went on capturing into a link that
      # carried nothing.
      if ($2 >= cut) { blind++; if ($2 > last_blind) last_blind = $2 }
    } else {
      during++
    }
  }
  present && $1 < first_at + 1000 { second++ }
  END {
    if (!present) {
      printf "partition  no frame captured after the link came back reached the Controller (%d stale frames decoded after it) MISSED\n", stale_after
      exit
    }
    printf "partition  %d s cut: %d stale frames after the link came back before the present one (target <= 2) %s | before: about 100\n",
           (back - cut) / 1000, stale_after, (stale_after <= 2 ? "met" : "MISSED")
    printf "partition  of those, %d captured during the cut (the last %.2f s after it began); %d frames decoded during it; the present one %.1f s after the link came back, then %d frames in its first second\n",
           blind, (blind > 0 ? (last_blind - cut) / 1000 : 0), during, (first_at - back) / 1000, second
  }' "$session.frames"

# --- the pointer run: moves every 8 ms to the synthetic Host -----------------
host_env=(SPDLOG_LEVEL="telvo=info,telvo_cli=debug")
controller_env=(TELVO_BENCH_POINTER_MS=8)
start_session pointer --synthetic --width 1920 --height 1080
pointer_from=$(now_ms)
sleep "$pointer_seconds"  # the measuring window
pointer_to=$(now_ms)
stop_session
read -r fps median p95 count < <(window_figures "$session.controller.log" "$pointer_from" "$pointer_to")
# Each move's queueing (Controller) against its record in the Host, matched
# by position (the moves count their coordinates up).
{
  sed -n 's/.*Bench pointer move [0-9]* to (\([0-9.]*\), \([0-9.]*\)) queued at \([0-9]*\) us.*/S \1,\2 \3/p' "$session.controller.log"
  sed -n 's/.*Recorded pointer move to (\([0-9.]*\), \([0-9.]*\)) at \([0-9]*\) us.*/R \1,\2 \3/p' "$session.host.log"
} >"$session.stamps"
sent=$(grep -c '^S' "$session.stamps" || true)
read -r move_median move_p95 matched < <(awk '$1 == "S" { s[$2] = $3 } $1 == "R" && ($2 in s) { printf "%.1f\n", ($3 - s[$2]) / 1000 }' \
                                           "$session.stamps" | percentiles)
awk -v rtt="$rtt_ms" -v m="$move_median" -v p="$move_p95" -v n="$matched" -v sent="$sent" -v fps="$fps" \
    -v vm="$median" -v vp="$p95" 'BEGIN {
  target = 1.5 * rtt + 30
  printf "pointer    move queued -> recorded by the Host: median %s ms, p95 %s ms over %d of %d moves (target p95 <= 1.5 x %s + 30 = %.0f ms) %s\n",
         m, p, n, sent, rtt, target, (n > 0 && p <= target ? "met" : "MISSED")
  printf "pointer    frames meanwhile %.1f fps (target >= 30) %s | capture-to-decode median %s ms, p95 %s ms\n",
         fps, (fps >= 29.5 ? "met" : "MISSED"), vm, vp
}'
