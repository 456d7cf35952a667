#!/usr/bin/env bash
# run-ctest.sh BUILD [CTEST ARGS...]: runs the tests of the build folder
# BUILD with ctest, then every test that failed once more, and ends with one
# line that names the tests that needed that second run, or says "no test
# needed a second run". A retry is thus never silent. The exit status is the
# second run's: a test that failed both runs fails the suite.
set -euo pipefail
build=$1
shift
cd "$build"
failed=Testing/Temporary/LastTestsFailed.log
# ctest leaves this list from an earlier run in place when a run has no
# failures; only this run's may count.
rm -f Testing/Temporary/LastTestsFailed*.log

status=0
ctest "$@" || status=$?
if [ "$status" -eq 0 ] || [ ! -s "$failed" ]; then
  echo "no test needed a second run"
  exit "$status"
fi

join() { cut -d: -f2- "$1" | paste -sd ',' - | sed 's/,/, /g'; }
retried=$(join "$failed")
echo "Running the failed tests once more: $retried"
# --rerun-failed reads the list this run wrote; it passes over -R, -L and
# the like, and brings the fixtures the failed tests need.
status=0
ctest --rerun-failed "$@" || status=$?
if [ "$status" -eq 0 ]; then
  echo "needed a second run: $retried"
else
  echo "needed a second run: $retried (failed both runs: $(join "$failed"))"
fi
exit "$status"
