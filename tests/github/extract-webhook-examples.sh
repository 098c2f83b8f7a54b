#!/bin/sh
# Regenerates webhook-examples/: the GitHub event payloads that the Actions tests hand the tool
# as $GITHUB_EVENT_PATH, taken from GitHub's own example payloads as published in the npm
# package @octokit/webhooks-examples. Run by hand when we move to a newer package; the tests
# only read the committed files and never download anything.
#
# The package has no example of a pull request from a fork, nor of a comment on a pull request
# (its issue_comment examples are all on plain issues). Those two files are made from real
# examples with the one change that makes them so, done here in jq: the fork example gets a
# head repository owned by someone else, the comment example gets the issue's pull_request
# member with the addresses GitHub puts there.
#
# Usage: tests/github/extract-webhook-examples.sh [version]   (default: the version pinned below)
# Needs: npm, tar, jq.
set -eu

version="${1:-7.6.1}"
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/webhook-examples"
# shellcheck source-path=SCRIPTDIR source=npm-package.sh
. "$here/npm-package.sh"
unpack "@octokit/webhooks-examples@$version" api.github.com/index.json
index="$unpacked"

# The first example of event $1 that the jq condition $2 selects.
example() {
  jq --arg event "$1" "[.[] | select(.name == \$event) | .examples[] | select($2)][0]
    | if . == null then error(\"no example of \" + \$event) else . end" "$index"
}

mkdir -p "$work/out"
example pull_request '.action == "opened"' >"$work/out/pull_request.opened.json"
example pull_request '.action == "synchronize"' >"$work/out/pull_request.synchronize.json"
example pull_request_review '.action == "submitted"' >"$work/out/pull_request_review.submitted.json"
example issue_comment '.action == "created"' >"$work/out/issue_comment.created.json"
example push '.ref | startswith("refs/heads/")' >"$work/out/push.json"

jq '.pull_request.head.repo |= (
      .full_name = "octo-fork/" + .name
      | .owner.login = "octo-fork"
      | .fork = true
      | .html_url = "https://github.com/octo-fork/" + .name
      | .url = "https://api.github.com/repos/octo-fork/" + .name)
    | .pull_request.head.label = "octo-fork:" + .pull_request.head.ref
    | .pull_request.head.user.login = "octo-fork"' \
  "$work/out/pull_request.opened.json" >"$work/out/pull_request.opened-from-fork.json"

jq '.issue.pull_request = {
      url: (.repository.url + "/pulls/" + (.issue.number | tostring)),
      html_url: (.repository.html_url + "/pull/" + (.issue.number | tostring)),
      diff_url: (.repository.html_url + "/pull/" + (.issue.number | tostring) + ".diff"),
      patch_url: (.repository.html_url + "/pull/" + (.issue.number | tostring) + ".patch"),
      merged_at: null}' \
  "$work/out/issue_comment.created.json" >"$work/out/issue_comment.created-on-pull-request.json"

rm -rf "$out"
mkdir -p "$out"
cp "$work"/out/*.json "$out"/
printf '@octokit/webhooks-examples@%s\n' "$version" >"$out/SOURCE"
echo "wrote $out from @octokit/webhooks-examples@$version"
