# Sourced by the scripts that run the programs (demo, benchmarks):
# private_home DIR points HOME, the XDG folders, LOCALAPPDATA and TMPDIR
# into DIR, so that nothing the programs write lands in the user's own
# folders. The caller removes DIR.
private_home() {
  local root=$1
  mkdir -p "$root/home/.local/share" "$root/home/.config" "$root/home/.cache" \
    "$root/home/.local/state" "$root/localappdata" "$root/tmp"
  export HOME=$root/home
  export XDG_DATA_HOME=$root/home/.local/share
  export XDG_CONFIG_HOME=$root/home/.config
  export XDG_CACHE_HOME=$root/home/.cache
  export XDG_STATE_HOME=$root/home/.local/state
  export LOCALAPPDATA=$root/localappdata
  export TMPDIR=$root/tmp
}

# work_area NAME: a private folder for one run of a script ($work), the
# processes it starts ($pids, ended on the way out, with the folder), and
# private_home inside it.
work_area() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/telvo-$1.XXXXXX")
  pids=()
  trap work_area_cleanup EXIT
  trap 'exit 130' INT TERM
  private_home "$work/env"
}

work_area_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
