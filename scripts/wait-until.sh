# Sourced by the demos and benchmarks: waits on states, never on a fixed time.

# Polls a command every 0.1 s for at most `tenths` tries; true when it held.
wait_until() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Whether file $1 holds a line matching $2 (grep's pattern).
has_line() { grep -q -- "$2" "$1" 2>/dev/null; }
