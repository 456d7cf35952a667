# Sourced by the scripts that need a virtual display of their own.
#
# xvfb_start SIZE [Xvfb options...] starts Xvfb in the background on a
# display number the server picks itself (-displayfd) and sets XVFB_DISPLAY
# (":N") and XVFB_PID once the server accepts connections. Fails when the
# server exits or has not answered within 30 s.
xvfb_start() {
  local size=$1
  shift
  local numfile
  numfile=$(mktemp "${TMPDIR:-/tmp}/telvo-xvfb.XXXXXX")
  Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -ac "$@" 3>"$numfile" >/dev/null 2>&1 &
  XVFB_PID=$!
  local waited=0
  # The server writes its number and a line feed when it is ready.
  while ! grep -q '^[0-9][0-9]*$' "$numfile" 2>/dev/null; do
    if ! kill -0 "$XVFB_PID" 2>/dev/null || [ "$waited" -ge 600 ]; then
      rm -f "$numfile"
      echo "Xvfb did not start" >&2
      return 1
    fi
    sleep 0.05
    waited=$((waited + 1))
  done
  XVFB_DISPLAY=":$(head -n 1 "$numfile")"
  rm -f "$numfile"
}
