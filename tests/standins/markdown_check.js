// Whether a posted body reads the same after GitHub's Markdown renderer: each file named on the
// command line is rendered by cmark-gfm with GitHub's options, both texts are parsed by parse5 (a
// WHATWG HTML parser) as the content of a <div>, and their element-and-text streams must match:
// the same elements with the same attributes in the same order and nesting, the same texts and
// comments. A browser's parser, not a reader of our own, so that misnested tags and implied end
// tags (a <p> opened inside <strong> and closed after </li>) come out as a browser builds them.
//
// Only what a browser cannot tell apart is treated as equal: references and the characters
// they stand for (the parser decodes both), and text of blanks alone directly between top-level
// blocks, where Markdown writes line breaks of its own. GitHub's sanitiser, which runs after
// the renderer on both alike, is not modelled.
//
// Usage: NODE_PATH=/usr/share/nodejs node markdown_check.js FILE[=HTML]...
// With =HTML the rendering of FILE must match the file HTML instead (a job summary with
// Markdown of other steps around our block). Prints one line per FILE: "FILE\tsame", or
// "FILE\t" and the first difference. Exits 0 when every file is the same, 1 when one differs,
// 2 when a tool fails.
'use strict';

const { spawnSync } = require('child_process');
const fs = require('fs');

// Debian's node-parse5, found through NODE_PATH: it lives under /usr/share/nodejs, which a
// Node.js from elsewhere than Debian does not search by itself.
const parse5 = require('parse5');

const kCmark = '/usr/bin/cmark-gfm';
// What GitHub renders comments with: raw HTML passed through, and its four extensions.
const kGitHubOptions = ['--unsafe', '-e', 'autolink', '-e', 'tagfilter', '-e', 'table',
                        '-e', 'strikethrough'];

const kContext = parse5.parseFragment('<div></div>').childNodes[0];

// HTML's inter-element whitespace: between the top-level blocks Markdown writes its own line
// breaks (it ends every block with one), which a browser does not show.
const isBlank = (text) => /^[ \t\n\f\r]*$/.test(text);

// The tree as a list of events: "<tag a=v ...>", "</tag>", "text ...", "comment ...". Texts
// come decoded, so &#10;, &#x0A; and a raw line feed are the same event.
function stream(html, errors) {
  const root = parse5.parseFragment(kContext, html, {
    onParseError: (e) => {
      // HTML turns a raw carriage return into a line feed, so a text keeps one only as a
      // reference; the standard flags &#13; for conformance checkers but defines its result,
      // U+000D, which every parser yields.
      const cr = html.slice(0, e.startOffset).endsWith('&#13;');
      if (e.code === 'control-character-reference' && cr) return;
      errors.push(`${e.code} at ${e.startLine}:${e.startCol}`);
    },
  });
  const events = [];
  const walk = (node, top) => {
    for (const child of node.childNodes) {
      if (child.nodeName === '#text') {
        if (!(top && isBlank(child.value))) events.push('text ' + JSON.stringify(child.value));
      } else if (child.nodeName === '#comment') {
        events.push('comment ' + JSON.stringify(child.data));
      } else {
        const attrs = child.attrs.map((a) => ` ${a.name}=${JSON.stringify(a.value)}`).join('');
        events.push(`<${child.tagName}${attrs}>`);
        walk(child.tagName === 'template' ? child.content : child, false);
        events.push(`</${child.tagName}>`);
      }
    }
  };
  walk(root, true);
  return events;
}

function check(file, expected) {
  const raw = fs.readFileSync(file, 'utf8');
  const rendered = spawnSync(kCmark, kGitHubOptions, { input: raw, encoding: 'utf8',
                                                       maxBuffer: 1 << 28 });
  if (rendered.error || rendered.status !== 0) {
    console.error(`${kCmark} failed on ${file}: ${rendered.error || rendered.stderr}`);
    process.exit(2);
  }
  const rawErrors = [], renderedErrors = [];
  const want = stream(expected === undefined ? raw : fs.readFileSync(expected, 'utf8'), rawErrors);
  const got = stream(rendered.stdout, renderedErrors);
  if (rawErrors.length > 0) return 'the HTML to compare with is not well-formed: ' + rawErrors[0];
  const n = Math.min(want.length, got.length);
  let i = 0;
  while (i < n && want[i] === got[i]) ++i;
  if (i === n && want.length === got.length) {
    return renderedErrors.length === 0 ? 'same' : 'rendered with an HTML error: ' + renderedErrors[0];
  }
  const cut = (e) => (e === undefined ? '(end)' : e.length > 120 ? e.slice(0, 120) + '...' : e);
  return `event ${i} of ${want.length}: body has ${cut(want[i])}, rendered has ${cut(got[i])}`;
}

let differs = false;
for (const arg of process.argv.slice(2)) {
  const [file, expected] = arg.split('=');
  const verdict = check(file, expected);
  if (verdict !== 'same') differs = true;
  console.log(`${file}\t${verdict}`);
}
process.exit(differs ? 1 : 0);
