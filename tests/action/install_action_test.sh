#!/usr/bin/env bash
# The action's install step as a runner runs it for a branch ref, with a fresh RUNNER_TEMP and
# GITHUB_PATH and a default g++ too old (GCC 11, as on ubuntu-22.04): it builds tallyvane with
# the newer g++-NN beside it, and the binary on the path it adds prints the documented help page and runs
# the demo's evaluation against the demo's loopback stand-ins, reached through the address
# variables; run again, with that path on PATH or not, it builds nothing.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export RUNNER_TEMP=$work/runner-temp GITHUB_PATH=$work/github-path
mkdir -p "$RUNNER_TEMP"
: >"$GITHUB_PATH"
fail() { echo "FAIL: $*" >&2; exit 1; }
export ACTION_REF=main
mkdir -p "$work/old-gcc"
printf '#!/bin/sh\ncase "$1" in -dumpfullversion) echo 11.4.0 ;; *) exit 1 ;; esac\n' >"$work/old-gcc/g++"
chmod +x "$work/old-gcc/g++"
system_path=$work/old-gcc:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

PATH=$system_path "$root/scripts/install-action" >"$work/first.log" 2>&1 ||
  { cat "$work/first.log" >&2; fail "the first run failed"; }
grep -Eq '^::group::Building tallyvane .* with /.*/g\+\+-1[2-9]$' "$work/first.log" ||
  { cat "$work/first.log" >&2; fail "the build did not pass over GCC 11 for a newer g++"; }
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

# The demo's run, as scripts/demo makes it, against the stand-ins on free loopback ports.
standin=${TALLYVANE_DEMO_STANDIN:-$root/build/tallyvane-demo-standin}
[[ -x $standin ]] || fail "no demo stand-in at $standin (TALLYVANE_DEMO_STANDIN)"
"$standin" --braintrust-port 0 --github-port 0 --data "$root/demo" \
  --record "$work/requests.jsonl" --comment-out "$work/comment.html" >"$work/standin.log" 2>&1 &
standin_pid=$!
trap 'kill "$standin_pid" 2>/dev/null; wait "$standin_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -qx ready "$work/standin.log" && break; sleep 0.1; done
grep -qx ready "$work/standin.log" || { cat "$work/standin.log" >&2; fail "the stand-ins did not start"; }
address() { awk -v service="$1" '$1 == service { print $2 }' "$work/standin.log"; }
env -i PATH="$system_path" BRAINTRUST_API_KEY=demo-key GITHUB_TOKEN=demo-token \
  BRAINTRUST_API_URL="$(address braintrust)" GITHUB_API_URL="$(address github)" \
  TORVEL_PROJECT_USERNAME=acme TORVEL_PROJECT_REPONAME=support-bot \
  TORVEL_PULL_REQUEST=https://github.com/acme/support-bot/pull/1432 \
  "$dir/tallyvane" --result-location "$work/results" -- "$root/demo/eval.sh" >"$work/run.log" 2>&1 ||
  { cat "$work/run.log" >&2; fail "the installed tallyvane's demo run failed"; }
kill "$standin_pid"
wait "$standin_pid" 2>/dev/null
[[ -s $work/results/summary.html && -s $work/comment.html ]] || fail "no page or no comment"
grep -q '"method":"POST".*"target":"/repos/acme/support-bot/issues/1432/comments"' \
  "$work/requests.jsonl" || { cat "$work/requests.jsonl" >&2; fail "no comment was posted"; }

before=$(stat -c %Y.%i "$dir/tallyvane")
PATH=$dir:$system_path "$root/scripts/install-action" >"$work/second.log" 2>&1 ||
  { cat "$work/second.log" >&2; fail "the second run failed"; }
grep -q "is already on PATH" "$work/second.log" || { cat "$work/second.log" >&2; fail "second run"; }
[[ $(wc -l <"$GITHUB_PATH") -eq 1 ]] || fail "the second run added to GITHUB_PATH"

# A later job step without the path (a second use of the action in another job's checkout of
# the same temp folder) finds the build and only adds the path.
PATH=$system_path "$root/scripts/install-action" >"$work/third.log" 2>&1 ||
  { cat "$work/third.log" >&2; fail "the third run failed"; }
grep -q "is already installed" "$work/third.log" || { cat "$work/third.log" >&2; fail "third run"; }
[[ $(sort -u "$GITHUB_PATH") == "$dir" ]] || fail "the third run added another path"
grep -qi "building" "$work/second.log" "$work/third.log" && fail "a later run built again"
[[ $(stat -c %Y.%i "$dir/tallyvane") == "$before" ]] || fail "the binary was replaced"
echo "installed, help page exact, demo run against the stand-ins, not built again"
