#!/usr/bin/env bash
# Host memory benchmark: a Host on an Xvfb display at 1920x1080 with moving
# pictures serves `sessions` headless Controllers one after another, each for
# `frames` frames over loopback TLS.
#
#   bash bench/host_memory.sh [sessions] [frames]     (default 3 and 300)
#
# Prints the Host's resident memory when idle before the first session and
# after each one, and its peak (VmHWM) over the whole run.
# Targets: at most 64 MiB for a 1080p session; the idle figure after the
# sessions within 10 % of the idle figure after the first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TELVO_BUILD_DIR:-$top/build}
cli=$build/client/core/client_cli/telvo_cli
sessions=${1:-3}
frames=${2:-300}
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
