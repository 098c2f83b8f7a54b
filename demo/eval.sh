#!/bin/sh
# A stand-in for `braintrust eval`: prints what an evaluation run prints and checks that
# tallyvane handed it the experiment name and result directory. Records nothing anywhere.
set -eu

if [ -z "${BRAINTRUST_EXPERIMENT_NAME:-}" ]; then
  echo "eval.sh: BRAINTRUST_EXPERIMENT_NAME is not set" >&2
  exit 2
fi
if [ -z "${EVALS_RESULT_LOCATION:-}" ]; then
  echo "eval.sh: EVALS_RESULT_LOCATION is not set" >&2
  exit 2
fi

echo "Experiment $BRAINTRUST_EXPERIMENT_NAME is running at https://www.braintrust.dev/app/acme/p/support-bot/experiments/$BRAINTRUST_EXPERIMENT_NAME"
echo "support-bot [experiment_name=$BRAINTRUST_EXPERIMENT_NAME] (data): 64it"
echo "support-bot [experiment_name=$BRAINTRUST_EXPERIMENT_NAME] (tasks): 100%|##########| 64/64"
echo ""
echo "=========================SUMMARY========================="
echo "77.34% (+04.69%) 'AnswerCorrectness' score  (9 improvements, 3 regressions)"
echo "91.25% (-01.88%) 'Faithfulness'      score  (2 improvements, 5 regressions)"
echo "68.42% (+09.21%) 'ContextPrecision'  score  (12 improvements, 4 regressions)"
echo "43.75% (+00.00%) 'ExactMatch'        score  (0 improvements, 0 regressions)"
echo "96.88% (+03.12%) 'Refusal'           score  (2 improvements, 0 regressions)"
echo ""
echo "2.42s (-331.20ms) 'duration'          (21 improvements, 6 regressions)"
echo "1.88s (-295.70ms) 'llm_duration'      (19 improvements, 8 regressions)"
echo "2216.5tok (+148.25tok) 'prompt_tokens'  (3 improvements, 24 regressions)"
echo ""
echo "Result location: $EVALS_RESULT_LOCATION"
