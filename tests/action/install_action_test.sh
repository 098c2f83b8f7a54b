#!/usr/bin/env bash
# The action's install step as a runner runs it, with a fresh RUNNER_TEMP and GITHUB_PATH: it
# builds tallyvane, and the binary on the path it adds prints the documented help page; run
# again, with that path on PATH or not, it builds nothing.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export RUNNER_TEMP=$work/runner-temp GITHUB_PATH=$work/github-path
mkdir -p "$RUNNER_TEMP"
: >"$GITHUB_PATH"
system_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
fail() { echo "FAIL: $*" >&2; exit 1; }

PATH=$system_path "$root/scripts/install-action" >"$work/first.log" 2>&1 ||
  { cat "$work/first.log" >&2; fail "the first run failed"; }
[[ $(wc -l <"$GITHUB_PATH") -eq 1 ]] || fail "GITHUB_PATH holds $(wc -l <"$GITHUB_PATH") lines"
dir=$(<"$GITHUB_PATH")
[[ -x $dir/tallyvane ]] || fail "no tallyvane in $dir"

# The 80-column page of the golden file the help tests compare with.
awk '/kHelpPage80\[\] = R"\(/ { sub(/.*R"\(/, ""); on = 1 }
     on && /^\)";/ { exit }
     on { print }' "$root/tests/standins/golden.h" >"$work/want-help"
[[ -s $work/want-help ]] || fail "no help page in tests/standins/golden.h"
COLUMNS=80 "$dir/tallyvane" --help >"$work/got-help" || fail "--help exited with $?"
diff -u "$work/want-help" "$work/got-help" >&2 || fail "the installed tallyvane's help page differs"

before=$(stat -c %Y.%i "$dir/tallyvane")
PATH=$dir:$system_path "$root/scripts/install-action" >"$work/second.log" 2>&1 ||
  { cat "$work/second.log" >&2; fail "the second run failed"; }
grep -q "is already on PATH" "$work/second.log" || { cat "$work/second.log" >&2; fail "second run"; }
[[ $(wc -l <"$GITHUB_PATH") -eq 1 ]] || fail "the second run added to GITHUB_PATH"

# A later job step without the path (a second use of the action in another job's checkout of
# the same temp folder) finds the build and only adds the path.
PATH=$system_path "$root/scripts/install-action" >"$work/third.log" 2>&1 ||
  { cat "$work/third.log" >&2; fail "the third run failed"; }
grep -q "is already built" "$work/third.log" || { cat "$work/third.log" >&2; fail "third run"; }
[[ $(sort -u "$GITHUB_PATH") == "$dir" ]] || fail "the third run added another path"
grep -qi "building" "$work/second.log" "$work/third.log" && fail "a later run built again"
[[ $(stat -c %Y.%i "$dir/tallyvane") == "$before" ]] || fail "the binary was replaced"
echo "installed, help page exact, not built again"
