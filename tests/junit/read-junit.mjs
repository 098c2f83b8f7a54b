// Reads a JUnit file with two JUnit readers from npm (test-results-parser and junit2json) and
// prints what each took from it as one JSON line each, for the tests to compare.
// Usage: node read-junit.mjs MODULES_DIR FILE
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const [modules, file] = process.argv.slice(2);
const require = createRequire(`${modules}/`);
const trp = require('test-results-parser');
const { parse } = await import(pathToFileURL(require.resolve('junit2json')).href);

const result = trp.parse({ type: 'junit', files: [file] });
console.log(JSON.stringify({
  total: result.total, passed: result.passed, failed: result.failed, skipped: result.skipped,
  suites: result.suites.map((s) => ({
    name: s.name, total: s.total, failed: s.failed, skipped: s.skipped,
    cases: s.cases.map((c) => ({ name: c.name, status: c.status, failure: c.failure })),
  })),
}));

const doc = await parse(readFileSync(file, 'utf8'));
console.log(JSON.stringify({
  name: doc.name, tests: doc.tests, failures: doc.failures, skipped: doc.skipped,
  suites: doc.testsuite.map((s) => ({
    name: s.name, tests: s.tests, failures: s.failures, skipped: s.skipped,
    timestamp: s.timestamp, properties: s.properties,
    cases: (s.testcase ?? []).map((c) => ({
      name: c.name, classname: c.classname, failure: c.failure, skipped: c.skipped,
      out: c['system-out'], properties: c.properties,
    })),
  })),
}));
