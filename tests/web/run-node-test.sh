#!/usr/bin/env bash
# run-node-test.sh MODULES_DIR TEST_FILE...: runs node's test runner on the
# files with playwright-core from MODULES_DIR/node_modules, a private HOME
# and temporary folder, and the system's chromium (TELVO_CHROMIUM, default
# /usr/bin/chromium).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
modules=${1:?modules folder}
shift
# shellcheck source=../../scripts/private-home.sh
source "$here/../../scripts/private-home.sh"
root=$(mktemp -d "${TMPDIR:-/tmp}/telvo-web-XXXXXX")
trap 'rm -rf "$root"' EXIT
private_home "$root"
export NODE_PATH=$modules/node_modules
export TELVO_CHROMIUM=${TELVO_CHROMIUM:-/usr/bin/chromium}
node --test --test-reporter=spec "$@"
