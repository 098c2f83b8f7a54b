# shellcheck shell=bash
# Where the test-only npm tools of tests/npm/package-lock.json live: outside the source tree,
# in a folder named after the lockfile's digest, so a changed lock gets a fresh install and two
# checkouts with different locks never share one. scripts/bootstrap installs them there, the
# script tests and (through cmake, which runs this at configure time) the C++ tests find them
# there.
npm_tools_lock=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/npm/package-lock.json
# shellcheck disable=SC2034 # read by the scripts that source this
npm_tools_dir=${XDG_CACHE_HOME:-$HOME/.cache}/tallyvane/npm/$(sha256sum "$npm_tools_lock" | cut -c1-16)
