#!/usr/bin/env bash
# start STATE: starts two Xvfb displays (1920x1080x24) and writes
#              "DISPLAY PID" per line to STATE.
# stop STATE:  stops the displays listed in STATE.
# Each server picks a free display number itself (-displayfd), so servers
# that start at the same moment elsewhere on the machine never collide.
set -euo pipefail
action=${1:?start or stop}
state=${2:?state file}
here=$(cd "$(dirname "$0")" && pwd)

case "$action" in
  start)
    if [ -f "$state" ]; then "$0" stop "$state" || true; fi
    : > "$state.tmp"
    for i in 1 2; do
      # shellcheck source=scripts/xvfb-start.sh
      source "$here/xvfb-start.sh"
      xvfb_start 1920x1080x24 +extension XTEST +extension RANDR
      echo "$XVFB_DISPLAY $XVFB_PID" >> "$state.tmp"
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
