#!/usr/bin/env bash
# Two copies of the end-to-end suite at once, as two CI jobs on one runner run theirs: each
# copy of the test program in four shards, all eight shards at the same time. Every stand-in
# listens on a port of its own, so each shard of both copies passes.
#
#   side_by_side_test.sh E2E_TEST_PROGRAM
set -uo pipefail
program=${1:?usage: side_by_side_test.sh E2E_TEST_PROGRAM}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shards=4
# With job control a background job keeps SIGINT, which the stop-signal tests send.
set -m

pids=()
logs=()
for copy in 1 2; do
  for ((shard = 0; shard < shards; shard++)); do
    log=$work/copy$copy-shard$shard.log
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard "$program" >"$log" 2>&1 &
    pids+=("$!")
    logs+=("$log")
  done
done

failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    failed=1
    echo "FAIL: ${logs[$i]##*/}:" >&2
    grep -E '^\[  (FAILED|     OK|SKIPPED) \]|Failure|error' "${logs[$i]}" >&2
  fi
done
[[ $failed -eq 0 ]] || exit 1
passed=$(cat "${logs[@]}" | grep -c '^\[       OK \]')
echo "both copies passed, side by side: $passed tests in $((2 * shards)) shards"
