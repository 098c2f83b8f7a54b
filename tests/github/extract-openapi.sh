#!/bin/sh
# Regenerates openapi-fixture.json: the five GitHub operations the pull-request comment uses,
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
# shellcheck source-path=SCRIPTDIR source=npm-package.sh
. "$here/npm-package.sh"
unpack "@octokit/openapi@$version" generated/api.github.com.deref.json
spec="$unpacked"

jq --arg package "@octokit/openapi@$version" '
  def params: [.parameters[] | select(.in == "path") | {name, type: .schema.type}];
  def query: [.parameters[] | select(.in == "query") | {name, type: .schema.type}];
  def props($s): ($s.properties // {}) | with_entries(.value = {type: .value.type});
  def json($c): $c["application/json"].schema;
  # An account record, as far as the tool reads it: who it is and what kind.
  def account:
    {type, nullable: (.nullable // false),
     properties: {login: {type: .properties.login.type}, type: {type: .properties.type.type}},
     required: ([.required[] | select(. == "login" or . == "type")])};
  # The answer with $status, as far as the tool reads it: the one member $name.
  def response($status; $name):
    json(.responses[$status].content) as $s
    | {status: $status, properties: {($name): {type: $s.properties[$name].type}},
       required: ([$s.required[] | select(. == $name)])};
  # An operation that sends a JSON body and reads the id of the comment it wrote.
  def write($method; $path; $status):
    json(.requestBody.content) as $body
    | {
        operationId,
        method: $method,
        path: $path,
        pathParameters: params,
        requestBody: {
          bodyRequired: .requestBody.required,
          contentTypes: (.requestBody.content | keys),
          type: $body.type,
          properties: props($body),
          required: $body.required
        },
        response: response($status; "id")
      };
  .paths as $p
  | ($p["/repos/{owner}/{repo}/pulls/{pull_number}"].get) as $get
  | ($p["/repos/{owner}/{repo}/issues/{issue_number}/comments"].post) as $post
  | ($p["/repos/{owner}/{repo}/issues/{issue_number}/comments"].get) as $list
  | ($p["/repos/{owner}/{repo}/issues/comments/{comment_id}"].patch) as $patch
  | ($p["/user"].get) as $me
  | if $get == null or $post == null or $list == null or $patch == null or $me == null
    then error("an operation is missing") else . end
  | json($list.responses["200"].content) as $listed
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
          response: ($get | response("200"; "number"))
        },
        ($post | write("POST"; "/repos/{owner}/{repo}/issues/{issue_number}/comments"; "201")),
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
                           body: {type: $listed.items.properties.body.type},
                           user: ($listed.items.properties.user | account)},
              required: ([$listed.items.required[] | select(. == "id" or . == "body")])
            }
          }
        },
        ($patch | write("PATCH"; "/repos/{owner}/{repo}/issues/comments/{comment_id}"; "200")),
        {
          operationId: $me.operationId,
          method: "GET",
          path: "/user",
          pathParameters: [],
          requestBody: null,
          response: {
            status: "200",
            oneOf: [json($me.responses["200"].content).oneOf[] | account]
          },
          refusals: ($me.responses | keys | map(select(startswith("4"))))
        }
      ]
    }
' "$spec" >"$out.tmp"
mv "$out.tmp" "$out"
echo "wrote $out from @octokit/openapi@$version"
