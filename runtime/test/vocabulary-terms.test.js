import { test } from 'node:test';
import assert from 'node:assert/strict';
import { vocabularyTerms, MAX_TERMS } from '../reader/src/ai/vocabulary-terms.js';

test('each list item of a vocabulary answer gives a term and its meaning', () => {
  const cases = [
    ['- **harbour** — a sheltered port', [['harbour', 'a sheltered port']]],
    ['* __lantern__: a lamp', [['lantern', 'a lamp']]],
    ['1. `dolor sit` - pain sits', [['dolor sit', 'pain sits']]],
    ['12) quay – a landing place', [['quay', 'a landing place']]],
    ['+ tide：the sea rising', [['tide', 'the sea rising']]],
    ['- *anchor*: something heavy', [['anchor', 'something heavy']]],
    ['- “buoy” — a float', [['buoy', 'a float']]],
    ['- well-known - familiar', [['well-known', 'familiar']]],
    ['- jetty', [['jetty', '']]],
    ['- stern.', [['stern', '']]],
    // Not list items, or no term to be had.
    ['Words worth knowing:', []],
    ['    - indented as code', []],
    [`- ${'a very long item without any separator '.repeat(3)}`, []],
    [`- **${'x'.repeat(201)}** — too long`, []],
    ['- ** ** — empty', []],
    // The same term twice, case aside, once.
    ['- Harbour — one\n- harbour — two', [['Harbour', 'one']]],
  ];
  for (const [answer, expected] of cases) {
    const found = vocabularyTerms(answer).map(({ term, meaning }) => [term, meaning]);
    assert.deepEqual(found, expected, answer);
  }
});

test('a vocabulary answer gives at most its limit of terms', () => {
  const answer = Array.from({ length: MAX_TERMS + 50 }, (_, n) => `- term${n} — meaning`);
  const terms = vocabularyTerms(answer.join('\n'));
  assert.equal(terms.length, MAX_TERMS);
  assert.equal(terms.at(-1).term, `term${MAX_TERMS - 1}`);
  assert.deepEqual(vocabularyTerms(null), []);
});
