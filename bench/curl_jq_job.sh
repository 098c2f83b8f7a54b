#!/usr/bin/env bash
# The job tallyvane does, written as the shell script of curl and jq calls a CI job would
# otherwise carry: the baseline bench/run times tallyvane against. Same inputs (the
# environment variables tallyvane reads), same requests, same outputs: summary.html in the
# result directory and one comment on the pull request. Each curl call is its own process,
# so each request opens its own connection.
#
#   curl_jq_job.sh RESULT_DIR -- COMMAND [ARG...]
#
# Base addresses: BRAINTRUST_API_URL (no trailing slash) and GITHUB_API_URL (with one).
set -euo pipefail

usage() {
  echo "usage: curl_jq_job.sh RESULT_DIR -- COMMAND [ARG...]" >&2
  exit 2
}
[[ $# -ge 3 && $2 == -- ]] || usage
results=${1%/}
shift 2

braintrust=${BRAINTRUST_API_URL:-https://api.braintrust.dev}
github=${GITHUB_API_URL:-https://api.github.com/}
name=${BRAINTRUST_EXPERIMENT_NAME:?BRAINTRUST_EXPERIMENT_NAME is not set}

# 1. The evaluation command, with the same two variables tallyvane hands it.
BRAINTRUST_EXPERIMENT_NAME=$name EVALS_RESULT_LOCATION=$results "$@" </dev/null

# 2. Lookup by name; jq percent-encodes the name and turns the first entry into the path
# of the summary fetch (compared with itself when it has no base experiment).
fetch() { curl -sS --fail-with-body --compressed "$@"; }
bt=(-H "Accept: application/json" -H "Authorization: Bearer ${BRAINTRUST_API_KEY:-}")
list=$(fetch "${bt[@]}" "$braintrust/v1/experiment?experiment_name=$(jq -rn --arg v "$name" '$v | @uri')")
path=$(jq -er --arg name "$name" '
  (.objects // [])[0] // error("no experiment found with name \($name)")
  | (.id // "") as $id | (.base_exp_id // "") as $base
  | "/v1/experiment/\($id | @uri)/summarize?summarize_scores=true"
    + (if $base == "" then "&comparison_experiment_id=\($id | @uri)" else "" end)' <<<"$list")

# 3. The summary.
summary=$(fetch "${bt[@]}" "$braintrust$path")

# 4. The page and the fragment: nested lists of keys and values, links made clickable.
# shellcheck disable=SC2016 # a jq program: its $names are jq's
render='
  def tabs($n): [range($n) | "\t"] | join("");
  def leaf:
    if type == "string" then
      (@html) as $t | if test("^(https?|mailto):") then "<a href=\"\($t)\" target=\"_blank\">\($t)</a>" else $t end
    elif type == "number" then tostring
    else "Invalid" end;
  def list($d):
    tabs($d) + "<ul>\n"
    + ([to_entries[]
        | tabs($d + 1) + "<li class=\"entry\" id=\"\(.key | tostring | @html)\"><span class=\"key\"><strong>\(.key | tostring | @html):</strong></span>"
          + (if (.value | type) == "object" or (.value | type) == "array"
             then "\n" + (.value | list($d + 2)) + "\n" + tabs($d + 1) + "</li>\n"
             else " " + (.value | leaf) + "</li>\n" end)] | join(""))
    + tabs($d) + "</ul>";
  ("Braintrust Experiment Results: \($name | @html)") as $title
  | "<div id=\"tvx-eval-root\">\n<h1>\($title)</h1>\n\(. // {} | list(0))\n</div>" as $body
  | if $fragment then "<details>\n<summary>\($title)</summary>\n\($body)\n</details>"
    else "<html>\n<head>\n<title>\($title)</title>\n</head>\n<body>\n\($body)\n</body>\n</html>" end'
mkdir -p "$results"
jq -r --arg name "$name" --argjson fragment false "$render" <<<"$summary" >"$results/summary.html"

# 5. The pull request and the comment, when the token and the CI details are there.
if [[ -z ${GITHUB_TOKEN:-} ]]; then
  echo "no github token provided, skipping comment on PR"
  exit 0
fi
if [[ -z ${TORVEL_PROJECT_REPONAME:-} || -z ${TORVEL_PROJECT_USERNAME:-} || -z ${TORVEL_PULL_REQUEST:-} ]]; then
  echo "github details not provided, skipping comment on PR"
  exit 0
fi
[[ $TORVEL_PULL_REQUEST =~ /pull/([0-9]+) ]] || {
  echo "no PR number found in URL: $TORVEL_PULL_REQUEST" >&2
  exit 1
}
repo="$(jq -rn --arg o "$TORVEL_PROJECT_USERNAME" --arg r "$TORVEL_PROJECT_REPONAME" '"\($o | @uri)/\($r | @uri)"')"
gh=(-H "Authorization: Bearer $GITHUB_TOKEN" -H "User-Agent: curl-jq-job")
number=$(fetch "${gh[@]}" -H "Accept: application/vnd.github.symmetra-preview+json, application/vnd.github.sailor-v-preview+json" \
  "${github}repos/$repo/pulls/$((10#${BASH_REMATCH[1]}))" | jq -r '.number // 0')
jq -c --arg name "$name" --argjson fragment true "$render | {body: .}" <<<"$summary" |
  fetch "${gh[@]}" -H "Accept: application/vnd.github.v3+json" -H "Content-Type: application/json" \
    --data-binary @- "${github}repos/$repo/issues/$number/comments" >/dev/null
