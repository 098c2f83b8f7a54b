#!/usr/bin/env bash
# The install step refuses a RUNNER_TEMP it could not put on PATH as one absolute line: a
# relative folder, or one holding a line break (two PATH lines), fails at once with an error
# annotation, and GITHUB_PATH is left as it was.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
for temp in "runner-temp" "./tmp" $'/tmp/a\n/tmp/b' $'/tmp/a\r' ""; do
  : >"$work/github-path"
  out=$(cd "$work" && RUNNER_OS=Linux RUNNER_ARCH=X64 RUNNER_TEMP=$temp GITHUB_PATH=$work/github-path \
    ACTION_REF=v1 "$root/scripts/install-action" 2>&1)
  status=$?
  if [[ $status -eq 0 ]]; then
    printf 'FAIL: RUNNER_TEMP=%q was accepted\n' "$temp" >&2
    failures=$((failures + 1))
  elif [[ -n $temp && $out != "::error title=tallyvane::RUNNER_TEMP must be an absolute path without line breaks, not "* ]]; then
    printf 'FAIL: RUNNER_TEMP=%q gave %q\n' "$temp" "$out" >&2
    failures=$((failures + 1))
  fi
  if [[ -s $work/github-path ]]; then
    printf 'FAIL: RUNNER_TEMP=%q wrote GITHUB_PATH\n' "$temp" >&2
    failures=$((failures + 1))
  fi
done
if ((failures)); then
  echo "$failures failed" >&2
  exit 1
fi
echo "all cases passed"
