#!/usr/bin/env bash
# install.sh DIR: makes DIR/node_modules hold the packages of package.json
# (playwright-core). Installs from the npm registry only when they are
# missing or of another version, with npm's cache inside DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?folder}
mkdir -p "$dir"
want=$(node -p "require('$here/package.json').dependencies['playwright-core']")
have=$(node -p "try { require('$dir/node_modules/playwright-core/package.json').version } catch (e) { '' }")
if [ "$have" = "$want" ]; then
  exit 0
fi
cp "$here/package.json" "$dir/package.json"
cd "$dir"
for attempt in 1 2 3; do
  if npm install --no-audit --no-fund --no-package-lock --cache "$dir/.npm-cache" >npm-install.log 2>&1; then
    exit 0
  fi
  echo "install.sh: npm install failed (attempt $attempt):" >&2
  tail -5 npm-install.log >&2
  sleep $((attempt * 2))
done
exit 1
