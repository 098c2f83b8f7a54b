#!/bin/sh
# Regenerates openapi-fixture.json: the four GitHub operations the pull-request comment uses,
# cut out of GitHub's official OpenAPI description as published in the npm package
# @octokit/openapi. Run by hand when we move to a newer description; the tests only read the
# committed fixture and never download anything.
#
# Usage: tests/github/extract-openapi.sh [version]   (default: the version pinned below)
# Needs: npm, tar, jq.
set -eu

version="${1:-24.0.0}"
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/openapi-fixture.json"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT INT TERM

(cd "$work" && npm pack --silent "@octokit/openapi@$version" >/dev/null)
tar -xzf "$work"/octokit-openapi-*.tgz -C "$work" package/generated/api.github.com.deref.json
spec="$work/package/generated/api.github.com.deref.json"

jq --arg package "@octokit/openapi@$version" '
  def params: [.parameters[] | select(.in == "path") | {name, type: .schema.type}];
  def query: [.parameters[] | select(.in == "query") | {name, type: .schema.type}];
  def props($s): ($s.properties // {}) | with_entries(.value = {type: .value.type});
  .paths as $p
  | ($p["/repos/{owner}/{repo}/pulls/{pull_number}"].get) as $get
  | ($p["/repos/{owner}/{repo}/issues/{issue_number}/comments"].post) as $post
  | ($p["/repos/{owner}/{repo}/issues/{issue_number}/comments"].get) as $list
  | ($p["/repos/{owner}/{repo}/issues/comments/{comment_id}"].patch) as $patch
  | if $get == null or $post == null or $list == null or $patch == null
    then error("an operation is missing") else . end
  | ($get.responses["200"].content["application/json"].schema) as $pull
  | ($post.requestBody.content["application/json"].schema) as $comment
  | ($post.responses["201"].content["application/json"].schema) as $created
  | ($list.responses["200"].content["application/json"].schema) as $listed
  | ($patch.requestBody.content["application/json"].schema) as $edit
  | ($patch.responses["200"].content["application/json"].schema) as $edited
  | {
      source: $package,
      description: .info.title,
      descriptionVersion: .info.version,
      server: .servers[0].url,
      operations: [
        {
          operationId: $get.operationId,
          method: "GET",
          path: "/repos/{owner}/{repo}/pulls/{pull_number}",
          pathParameters: ($get | params),
          requestBody: null,
          response: {
            status: "200",
            properties: {number: {type: $pull.properties.number.type}},
            required: ([$pull.required[] | select(. == "number")])
          }
        },
        {
          operationId: $post.operationId,
          method: "POST",
          path: "/repos/{owner}/{repo}/issues/{issue_number}/comments",
          pathParameters: ($post | params),
          requestBody: {
            bodyRequired: $post.requestBody.required,
            contentTypes: ($post.requestBody.content | keys),
            type: $comment.type,
            properties: props($comment),
            required: $comment.required
          },
          response: {
            status: "201",
            properties: {id: {type: $created.properties.id.type}},
            required: ([$created.required[] | select(. == "id")])
          }
        },
        {
          operationId: $list.operationId,
          method: "GET",
          path: "/repos/{owner}/{repo}/issues/{issue_number}/comments",
          pathParameters: ($list | params),
          queryParameters: ($list | query),
          requestBody: null,
          response: {
            status: "200",
            type: $listed.type,
            headers: ($list.responses["200"].headers // {} | keys),
            items: {
              type: $listed.items.type,
              properties: {id: {type: $listed.items.properties.id.type},
                           body: {type: $listed.items.properties.body.type}},
              required: ([$listed.items.required[] | select(. == "id" or . == "body")])
            }
          }
        },
        {
          operationId: $patch.operationId,
          method: "PATCH",
          path: "/repos/{owner}/{repo}/issues/comments/{comment_id}",
          pathParameters: ($patch | params),
          requestBody: {
            bodyRequired: $patch.requestBody.required,
            contentTypes: ($patch.requestBody.content | keys),
            type: $edit.type,
            properties: props($edit),
            required: $edit.required
          },
          response: {
            status: "200",
            properties: {id: {type: $edited.properties.id.type}},
            required: ([$edited.required[] | select(. == "id")])
          }
        }
      ]
    }
' "$spec" >"$out.tmp"
mv "$out.tmp" "$out"
echo "wrote $out from @octokit/openapi@$version"
