// Drives the loopback GitLab with @gitbeaker/rest, GitLab's best-known JavaScript client: reads
// the token's user (as a bearer token) and the merge request (by its project's path), creates a
// note, lists every page of notes, edits the note, and tries to edit someone else's. Prints what
// the client made of the answers as one JSON line; any failure exits 1 with its stack.
'use strict';

const { Gitlab } = require('@gitbeaker/rest');

async function main() {
  const env = process.env;
  const iid = Number(env.STANDIN_IID);
  const api = new Gitlab({ host: env.STANDIN_HOST, token: env.STANDIN_TOKEN });
  const bearer = new Gitlab({ host: env.STANDIN_HOST, oauthToken: env.STANDIN_TOKEN });

  const user = await bearer.Users.showCurrentUser();
  const mr = await api.MergeRequests.show(env.STANDIN_PROJECT_PATH, iid);
  const created = await api.MergeRequestNotes.create(env.STANDIN_PROJECT, iid, env.STANDIN_BODY);
  const listed = await api.MergeRequestNotes.all(env.STANDIN_PROJECT_PATH, iid, {
    perPage: 100,
    sort: 'asc',
    orderBy: 'created_at',
  });
  const edited = await api.MergeRequestNotes.edit(env.STANDIN_PROJECT, iid, created.id, {
    body: env.STANDIN_EDITED,
  });
  let refused = null;
  try {
    await api.MergeRequestNotes.edit(env.STANDIN_PROJECT, iid, Number(env.STANDIN_FOREIGN_NOTE), {
      body: 'not mine',
    });
  } catch (e) {
    refused = { status: e.cause.response.status, description: e.cause.description };
  }
  const out = {
    user: user.id,
    mergeRequest: { id: mr.id, iid: mr.iid, state: mr.state },
    created: { id: created.id, body: created.body, author: created.author.id },
    listed: listed.map((n) => n.id),
    system: listed.filter((n) => n.system).map((n) => n.id),
    edited: { id: edited.id, body: edited.body },
    refused,
  };
  process.stdout.write(JSON.stringify(out) + '\n');
}

main().catch((e) => {
  process.stderr.write((e.stack || String(e)) + '\n');
  process.exit(1);
});
