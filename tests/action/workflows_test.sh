#!/usr/bin/env bash
# Runs check-workflows.mjs with the checkers scripts/bootstrap installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/lib/npm-tools.sh
source "$root/scripts/lib/npm-tools.sh"
if [[ ! -f $npm_tools_dir/.installed ]]; then
  echo "the npm test tools are not installed in $npm_tools_dir: run scripts/bootstrap" >&2
  exit 1
fi
exec node "$root/tests/action/check-workflows.mjs" "$root" "$npm_tools_dir"
