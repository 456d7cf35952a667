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
# A test that fails is run once more before the suite counts it as failed:
# the suite runs its end-to-end tests side by side on one machine, and a
# rare race between them should not hide the rest. The run ends with one
# line naming every test that needed its second run, so none passes
# unseen; the goal is that line saying "no test needed a second run".
exec bash "$top/scripts/run-ctest.sh" "$build" --output-on-failure -j "$jobs" --timeout 600 "$@"
