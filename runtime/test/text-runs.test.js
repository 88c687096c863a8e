import { test } from 'node:test';
import assert from 'node:assert/strict';
import { textRunsOf, textRunsSliced, runsText } from '../reader/src/view/text-runs.js';

// The text nodes of a document, in order, as the page's tree walker gives them.
function documentOf(texts) {
  const nodes = texts.map((data) => ({ data, length: data.length }));
  const root = {
    ownerDocument: {
      createTreeWalker: () => {
        let next = 0;
        return { nextNode: () => nodes[next++] ?? null };
      },
    },
  };
  return root;
}

globalThis.NodeFilter ??= { SHOW_TEXT: 4 };

test('runs found a slice at a time are the runs found at once, whatever the section holds', async () => {
  const long = Array.from({ length: 10000 }, (_, i) => (i % 3 === 2 ? '\n  ' : `Line ${i}. `));
  const cases = [
    ['no text', []],
    ['white space alone', ['  ', '\n']],
    ['white space between runs is a gap', ['The keeper', '\n  ', 'climbed', ' ', 'the stair']],
    ['white space before the first run is none', ['  ', 'First', '\t', 'second']],
    ['a section of megabytes', long],
  ];
  for (const [name, texts] of cases) {
    const whole = textRunsOf(documentOf(texts));
    let pauses = 0;
    const sliced = await textRunsSliced(documentOf(texts), async () => {
      pauses += 1;
    });
    assert.deepEqual(runsText(sliced), runsText(whole), name);
    assert.deepEqual(
      sliced.runs.map((run) => run.start),
      whole.runs.map((run) => run.start),
      name,
    );
    // The page is given back within a long section, not only after it.
    assert.equal(pauses > 0, texts.length > 4096, name);
  }
});
