#!/usr/bin/env bash
# start STATE: starts two Xvfb displays (1920x1080x24) on free numbers and
#              writes "DISPLAY PID" per line to STATE.
# stop STATE:  stops the displays listed in STATE.
set -euo pipefail
action=${1:?start or stop}
state=${2:?state file}

free_display() {
  local n=$1
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do
    n=$((n + 1))
  done
  echo "$n"
}

case "$action" in
  start)
    if [ -f "$state" ]; then "$0" stop "$state" || true; fi
    : > "$state.tmp"
    n=$(( 90 + RANDOM % 400 ))
    for i in 1 2; do
      n=$(free_display "$n")
      Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -ac +extension XTEST +extension RANDR \
        >/dev/null 2>&1 &
      pid=$!
      for _ in $(seq 1 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
      done
      sleep 0.1
      if [ ! -e "/tmp/.X11-unix/X$n" ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "Xvfb :$n did not start" >&2
        exit 1
      fi
      echo ":$n $pid" >> "$state.tmp"
      n=$((n + 1))
    done
    mv "$state.tmp" "$state"
    cat "$state"
    ;;
  stop)
    [ -f "$state" ] || exit 0
    while read -r display pid; do
      kill "$pid" 2>/dev/null || true
    done < "$state"
    rm -f "$state"
    ;;
  *)
    echo "usage: $0 start|stop STATE" >&2
    exit 2
    ;;
esac
