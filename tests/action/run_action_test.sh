#!/usr/bin/env bash
# The action's run step with a tallyvane on PATH that only reports how it was started: the
# inputs become the tool's variables, an empty input keeps the job's value, the token input
# gives way to a GITHUB_TOKEN of the job, the command runs in the working directory, the
# command words follow "--", and a command that cannot be split runs nothing.
set -uo pipefail
run_action=$(cd "$(dirname "$0")/../.." && pwd)/scripts/run-action
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/tallyvane" <<'FAKE'
#!/usr/bin/env bash
printf '<%s>' "$@"
echo
for v in BRAINTRUST_EXPERIMENT_NAME EVALS_RESULT_LOCATION TALLYVANE_COMMENT_MODE \
  TALLYVANE_MIN_SCORE TALLYVANE_MAX_DROP TALLYVANE_VIEW TALLYVANE_JUNIT_FILE TALLYVANE_COMMENT_KEY GITHUB_TOKEN; do
  echo "$v=${!v-(unset)}"
done
echo "in ${PWD##*/}"
env | grep -c '^ACTION_INPUT_' || true
FAKE
chmod +x "$work/bin/tallyvane"
failures=0
expect() {  # expect NAME WANT GOT
  if [[ $2 != "$3" ]]; then
    printf 'FAIL: %s\n--- want\n%s\n--- got\n%s\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}

got=$(env -i PATH="$work/bin:/usr/bin:/bin" TALLYVANE_COMMENT_MODE=update \
  ACTION_INPUT_COMMAND='braintrust eval "evals/my eval.py"' ACTION_INPUT_EXPERIMENT_NAME=pr-7 \
  ACTION_INPUT_RESULT_LOCATION=out ACTION_INPUT_COMMENT_MODE= ACTION_INPUT_MIN_SCORE=0.8 \
  ACTION_INPUT_MAX_DROP='Faithfulness=0.05' ACTION_INPUT_VIEW=table \
  ACTION_INPUT_JUNIT_FILE=junit.xml ACTION_INPUT_GITHUB_TOKEN=job-token ACTION_INPUT_COMMENT_KEY=gpt-4o \
  ACTION_INPUT_WORKING_DIRECTORY="$work/bin" "$run_action" 2>&1)
expect "inputs become the tool's variables" "<--><braintrust><eval><evals/my eval.py>
BRAINTRUST_EXPERIMENT_NAME=pr-7
EVALS_RESULT_LOCATION=out
TALLYVANE_COMMENT_MODE=update
TALLYVANE_MIN_SCORE=0.8
TALLYVANE_MAX_DROP=Faithfulness=0.05
TALLYVANE_VIEW=table
TALLYVANE_JUNIT_FILE=junit.xml
TALLYVANE_COMMENT_KEY=gpt-4o
GITHUB_TOKEN=job-token
in bin
0" "$got"

mkdir "$work/evals"
got=$(cd "$work" && env -i PATH="$work/bin:/usr/bin:/bin" ACTION_INPUT_COMMAND='-x --help' \
  GITHUB_TOKEN=personal-token ACTION_INPUT_GITHUB_TOKEN=job-token \
  ACTION_INPUT_WORKING_DIRECTORY=evals "$run_action" 2>&1)
expect "a command beginning with - stays the command; the job's token wins" "<--><-x><--help>
BRAINTRUST_EXPERIMENT_NAME=(unset)
EVALS_RESULT_LOCATION=(unset)
TALLYVANE_COMMENT_MODE=(unset)
TALLYVANE_MIN_SCORE=(unset)
TALLYVANE_MAX_DROP=(unset)
TALLYVANE_VIEW=(unset)
TALLYVANE_JUNIT_FILE=(unset)
TALLYVANE_COMMENT_KEY=(unset)
GITHUB_TOKEN=personal-token
in evals
0" "$got"

got=$(cd "$work" && env -i PATH="$work/bin:/usr/bin:/bin" ACTION_INPUT_COMMAND=true \
  ACTION_INPUT_WORKING_DIRECTORY=missing "$run_action" 2>&1)
expect "status for a missing working directory" "1 tallyvane action: the working-directory input is not a folder here: missing" "$? $got"

for bad in '' '  ' "eval 'oops"; do
  got=$(env -i PATH="$work/bin:/usr/bin:/bin" ACTION_INPUT_COMMAND="$bad" "$run_action" 2>&1)
  status=$?
  expect "status for command '$bad'" 1 "$status"
  [[ $got == "tallyvane action: "* && $got != *"<-->"* ]] ||
    { echo "FAIL: command '$bad' ran or gave no reason: $got" >&2; failures=$((failures + 1)); }
done

((failures == 0)) || exit 1
echo "all cases passed"
