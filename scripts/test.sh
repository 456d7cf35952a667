#!/usr/bin/env bash
# Configures, builds and runs the whole test suite: every label (unit, x11,
# e2e); the x11 and e2e tests run against the Xvfb displays of the CTest
# fixture. Extra arguments go to ctest (for example -L unit or -R Codec).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TELVO_BUILD_DIR:-$top/build}
jobs=$(nproc)

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${TELVO_CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"
cd "$build"
# A test that fails is run once more before the suite counts it as failed:
# the suite runs its end-to-end tests side by side on one machine, and a
# rare race between them should not hide the rest. Both runs stay in the
# output, so a test that needed its second run is seen there.
ctest --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2 "$@"
