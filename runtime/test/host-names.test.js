// The C++ side names reader commands, "app." requests and events in its sources; each name it
// can send must be one this runtime answers, and each event it handles one this runtime raises.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { contract } from '../test-support/contract.js';
import { runtimeHarness } from '../test-support/runtime.js';

const root = fileURLToPath(new URL('../..', import.meta.url));

function sourcesUnder(folder, pattern) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourcesUnder(path, pattern);
    return pattern.test(entry.name) ? [path] : [];
  });
}

// Dotted texts of the C++ sources that are no protocol names: included files, logging
// categories, the C++ side's own error codes, the message kind the page host adds itself, and
// the desktop's reverse-domain names (D-Bus services, interfaces and settings namespaces).
function isProtocolName(name, line) {
  if (/^\s*#include/.test(line)) return false;
  if (/^(org|com|net|io)\./.test(name)) return false;
  if (/Q_LOGGING_CATEGORY\(/.test(line)) return false;
  if (/ReaderBridgeException\(/.test(line)) return false;
  if (/\.(h|html|json|tmp)$/.test(name)) return false;
  return name !== 'transport.error';
}

// Every dotted name in the C++ sources of the code library, with the files that hold it.
function hostNames() {
  const names = new Map();
  for (const path of sourcesUnder(join(root, 'app'), /\.(cpp|h)$/)) {
    const lines = readFileSync(path, 'utf8').split('\n');
    // A literal wrapped onto the next line belongs to the call on the line before.
    lines.forEach((line, index) => {
      const context = `${lines[index - 1] ?? ''}\n${line}`;
      const code = line.replace(/\/\/.*$/, ''); // comments name things too
      for (const match of code.matchAll(/"([a-z][a-zA-Z-]*(?:\.[a-zA-Z-]+)+)"/g)) {
        if (!isProtocolName(match[1], context)) continue;
        const files = names.get(match[1]) ?? new Set();
        files.add(path.slice(root.length));
        names.set(match[1], files);
      }
    });
  }
  return names;
}

function runtimeSourceText() {
  return sourcesUnder(join(root, 'runtime', 'reader'), /\.js$/)
    .filter((path) => !path.includes(`${join('reader', 'vendor')}`))
    .map((path) => readFileSync(path, 'utf8'))
    .join('\n');
}

test('every name the C++ side sends or handles is in the contract and is answered or raised', async () => {
  const names = hostNames();
  assert.ok(names.has('app.library') && names.has('status.changed'), 'the scan finds names');
  const { protocol } = await runtimeHarness();
  const runtimeText = runtimeSourceText();
  const problems = [];
  for (const [name, files] of names) {
    const where = [...files].join(', ');
    if (name in contract.commands || name in contract.requests) {
      if (!protocol.handlers.has(name)) problems.push(`${name} is not answered (${where})`);
    } else if (name in contract.events) {
      if (!runtimeText.includes(`'${name}'`)) problems.push(`${name} is never raised (${where})`);
    } else {
      problems.push(`${name} is not in the contract (${where})`);
    }
  }
  assert.deepEqual(problems, []);
});

test('every event the contract lists is raised by the runtime', () => {
  const runtimeText = runtimeSourceText();
  const silent = Object.keys(contract.events).filter((name) => !runtimeText.includes(`'${name}'`));
  assert.deepEqual(silent, []);
});
