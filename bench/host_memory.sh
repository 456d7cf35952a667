#!/usr/bin/env bash
# Host memory benchmark: a Host on an Xvfb display at 1920x1080 with moving
# pictures.
#
#   bash bench/host_memory.sh [sessions] [frames]     (default 3 and 300)
#   bash bench/host_memory.sh stream [seconds]        (default 120)
#
# Sessions: the Host serves `sessions` headless Controllers one after
# another, each for `frames` frames over loopback TLS, and the script prints
# the Host's resident memory when idle before the first session and after
# each one, and its peak (VmHWM) over the whole run. Target: the idle figure
# after the sessions within 10 % of the idle figure after the first.
#
# Stream: one headless Controller streams for `seconds`; the Host's resident
# memory is printed every 30 s and at the end, beside the target of at most
# 64 MiB after 2 minutes of 1920x1080, marked met or MISSED, with where it
# lies (/proc/PID/smaps): the executable and its shared libraries, the
# shared-memory capture image, and the process's own heap, stacks and other
# anonymous memory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TELVO_BUILD_DIR:-$top/build}
cli=$build/client/core/client_cli/telvo_cli
mode=sessions
if [ "${1:-}" = stream ]; then
  mode=stream
  seconds=${2:-120}
else
  sessions=${1:-3}
  frames=${2:-300}
fi
[ -x "$cli" ] || cmake --build "$build" --target telvo_cli

source "$top/scripts/private-home.sh"
work_area bench
source "$top/scripts/xvfb-start.sh"
xvfb_start 1920x1080x24
pids+=("$XVFB_PID")
display=$XVFB_DISPLAY
DISPLAY=$display ico -faces -sleep 0.02 -geometry 600x600+100+100 >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$display xclock -update 1 -geometry 300x300+900+100 >/dev/null 2>&1 &
pids+=($!)

# A field of /proc/PID/status in MiB.
status_mib() { awk -v f="$2:" '$1 == f {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

DISPLAY=$display NO_COLOR=1 "$cli" --data-dir "$work/host" host --tls --bind "127.0.0.1:0" -p bench \
  >"$work/host.log" 2>&1 &
host=$!
pids+=($host)
for _ in $(seq 200); do grep -q "Host listening on" "$work/host.log" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/.*Host listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/host.log" | head -n 1)
[ -n "$port" ] || { cat "$work/host.log" >&2; exit 1; }
"$cli" --data-dir "$work/host" export-certificate "$work/host.der" >/dev/null

# Where the resident memory of process $1 lies, in MiB, from its smaps:
# file-backed mappings (the executable and its shared libraries, with the
# pages the loader relocated), System V shared memory (the capture image),
# and anonymous memory (heap, thread stacks, arenas, frame buffers).
memory_split() {
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = $6; kind = (name ~ /^\/SYSV/) ? "shm" : (name ~ /^\//) ? "file" : "anon" }
    /^Rss:/ { rss[kind] += $2 }
    END {
      printf "executable and shared libraries %.1f MiB, shared-memory capture image %.1f MiB, heap, stacks and other anonymous memory %.1f MiB\n",
             rss["file"] / 1024, rss["shm"] / 1024, rss["anon"] / 1024
    }' "/proc/$1/smaps"
}

if [ "$mode" = stream ]; then
  echo "Streaming 1920x1080 to one headless Controller for $seconds s"
  echo "idle before the session: $(status_mib "$host" VmRSS) MiB ($(memory_split "$host"))"
  env -u DISPLAY NO_COLOR=1 "$cli" --data-dir "$work/controller" controller --connect "127.0.0.1:$port" \
    -p bench --trust-cert "$work/host.der" --headless --max-frames 1000000 >"$work/controller.log" 2>&1 &
  controller=$!
  pids+=($controller)
  # The clock starts with the first frame the Controller reports.
  for _ in $(seq 300); do grep -q "Received [0-9]* frames" "$work/controller.log" 2>/dev/null && break; sleep 0.1; done
  grep -q "Received [0-9]* frames" "$work/controller.log" || { cat "$work/controller.log" >&2; exit 1; }
  start=$SECONDS
  while :; do
    elapsed=$((SECONDS - start))
    kill -0 "$controller" 2>/dev/null || { echo "the Controller ended early" >&2; cat "$work/controller.log" >&2; exit 1; }
    [ "$elapsed" -ge "$seconds" ] && break
    if [ "$elapsed" -gt 0 ] && [ $((elapsed % 30)) -eq 0 ]; then
      echo "after $elapsed s: $(status_mib "$host" VmRSS) MiB"
      sleep 1
    fi
    sleep 0.2
  done
  rss=$(status_mib "$host" VmRSS)
  received=$(grep -o 'Received [0-9]* frames' "$work/controller.log" | tail -n 1 | awk '{print $2}')
  echo "frames received: ${received:-0}"
  echo "where it lies: $(memory_split "$host")"
  echo "peak: $(status_mib "$host" VmHWM) MiB"
  awk -v rss="$rss" -v secs="$seconds" 'BEGIN {
    printf "Host resident memory after %d s of 1920x1080 streaming: %.1f MiB (target <= 64) %s\n",
           secs, rss, (rss <= 64 ? "met" : "MISSED")
  }'
  exit 0
fi

echo "Sessions: $sessions of $frames frames at 1920x1080"
echo "idle before the first session: $(status_mib "$host" VmRSS) MiB"
for i in $(seq "$sessions"); do
  env -u DISPLAY NO_COLOR=1 "$cli" --data-dir "$work/controller" controller --connect "127.0.0.1:$port" \
    -p bench --trust-cert "$work/host.der" --headless --max-frames "$frames" >"$work/controller.$i.log" 2>&1
  # The session is over once the Host has logged its end.
  for _ in $(seq 200); do
    [ "$(grep -c ' concluded' "$work/host.log" || true)" -ge "$i" ] && break
    sleep 0.05
  done
  echo "idle after session $i: $(status_mib "$host" VmRSS) MiB (peak so far $(status_mib "$host" VmHWM) MiB)"
done
