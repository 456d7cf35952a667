#!/usr/bin/env bash
# Builds one libFuzzer target with clang (ASan and UBSan) and runs it.
#   scripts/fuzz.sh TARGET [SECONDS]
# TARGET: session_message (frame bodies) or framed_read (session streams).
# The corpus grows in $TELVO_FUZZ_BUILD_DIR/corpus/TARGET (default
# build-fuzz/), seeded from fuzz/seeds/TARGET; crashes land in
# $TELVO_FUZZ_BUILD_DIR/crashes/.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 TARGET [SECONDS]   (targets: session_message, framed_read)" >&2
  exit 2
fi
target=$1
seconds=${2:-60}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TELVO_FUZZ_BUILD_DIR:-$top/build-fuzz}

# std::expected needs clang 16 or later with libstdc++ 12.
cxx=""
for candidate in clang++-19 clang++-18 clang++-17 clang++-16; do
  if command -v "$candidate" >/dev/null; then cxx=$candidate; break; fi
done
if [ -z "$cxx" ]; then
  echo "fuzz: clang 16 or later is needed (scripts/install-deps.sh installs clang-16)" >&2
  exit 1
fi
cc=${cxx/clang++/clang}

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DTELVO_FUZZ=ON -DTELVO_BENCH=OFF >/dev/null
cmake --build "$build" --target "telvo_fuzz_$target" -j 8

corpus=$build/corpus/$target
mkdir -p "$corpus" "$build/crashes"
seeds=()
if [ -d "$top/fuzz/seeds/$target" ]; then seeds=("$top/fuzz/seeds/$target"); fi
# The reader may allocate up to 64 MiB per frame; leave room for that.
exec "$build/fuzz/telvo_fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
  -artifact_prefix="$build/crashes/$target-" -print_final_stats=1 "$corpus" "${seeds[@]}"
