# shellcheck shell=bash
# Where the test-only npm tools of tests/action/package-lock.json live: outside the source
# tree, in a folder named after the lockfile's digest, so a changed lock gets a fresh install.
npm_tools_lock=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/action/package-lock.json
# shellcheck disable=SC2034 # read by the scripts that source this
npm_tools_dir=${XDG_CACHE_HOME:-$HOME/.cache}/tallyvane/npm/$(sha256sum "$npm_tools_lock" | cut -c1-16)
