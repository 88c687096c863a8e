import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DOMParser } from '@xmldom/xmldom';
import { clockValue, overlayClips } from '../reader/src/reader/formats/media-overlay.js';

const parseXml = (text) =>
  new DOMParser({ onError: () => {} }).parseFromString(text, 'application/xml');

test('clock values in every form SMIL writes them', () => {
  const cases = [
    ['1:02:03.5', 3723.5],
    ['02:03.5', 123.5],
    ['3.5', 3.5],
    [' 3.5s ', 3.5],
    ['500ms', 0.5],
    ['1.5min', 90],
    ['2h', 7200],
    ['', null],
    ['-1s', null],
    ['12:75', null],
    ['soon', null],
  ];
  for (const [text, expected] of cases) assert.equal(clockValue(text), expected, text);
});

test("a section's clips: its fragments in order, paths resolved, broken clips left out", () => {
  const smil = `<smil xmlns="http://www.w3.org/ns/SMIL"><body><seq>
    <par><text src="one.xhtml#a"/><audio src="../audio/one.mp3" clipEnd="1.5s"/></par>
    <par><text src="two.xhtml#b"/><audio src="../audio/one.mp3"/></par>
    <par><text src="one.xhtml"/><audio src="../audio/one.mp3"/></par>
    <par><text src="one.xhtml#c"/><audio src="../audio/one.mp3" clipBegin="3s" clipEnd="2s"/></par>
    <seq><par><text src="one.xhtml#d"/><audio src="http://example.com/x.mp3"/></par>
    <par><text src="one.xhtml#e"/><audio src="../audio/two.mp3" clipBegin="0:00:04"/></par></seq>
    <par><text src="one.xhtml#f"/></par>
    <par><text src="two.xhtml#g"/></par>
  </seq></body></smil>`;
  assert.deepEqual(overlayClips(parseXml, smil, 'OEBPS/text/one.smil', 'OEBPS/text/one.xhtml'), [
    { fragment: 'a', audio: 'OEBPS/audio/one.mp3', begin: 0, end: 1.5 },
    { fragment: 'e', audio: 'OEBPS/audio/two.mp3', begin: 4, end: null },
    { fragment: 'f', audio: null, begin: 0, end: null },
  ]);
  assert.throws(() => overlayClips(parseXml, '<smil', 'a.smil', 'a.xhtml'), {
    message: "The book's narration a.smil cannot be read.",
  });
});
