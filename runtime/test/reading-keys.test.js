import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keyTurn } from '../reader/src/view/reading-keys.js';
import { tappedPicture } from '../reader/src/view/book-picture.js';
import { contract, missingKeys } from '../test-support/contract.js';
import { runtimeHarness } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';

test('reading keys turn pages and go to either end of the section; host keys pass', () => {
  const cases = [
    [{ key: 'ArrowRight' }, 'turn next'],
    [{ key: 'ArrowLeft' }, 'turn previous'],
    [{ key: 'PageDown' }, 'turn next'],
    [{ key: 'PageUp' }, 'turn previous'],
    [{ key: ' ' }, 'turn next'],
    [{ key: ' ', shiftKey: true }, 'turn previous'],
    [{ key: 'Home' }, 'sectionEdge start'],
    [{ key: 'End' }, 'sectionEdge end'],
    // The host's own: going back, searching, and keys the page has no use for.
    [{ key: 'ArrowLeft', altKey: true }, null],
    [{ key: 'f', ctrlKey: true }, null],
    [{ key: 'End', metaKey: true }, null],
    [{ key: 'Escape' }, null],
    [{ key: 'a' }, null],
    // Escape is the page's only while it ends a selection.
    [{ key: 'Escape', selected: true }, 'escape'],
  ];
  for (const [{ selected = false, ...event }, expected] of cases) {
    const done = [];
    let prevented = false;
    const actions = {
      turn: (direction) => done.push(`turn ${direction}`),
      sectionEdge: (edge) => done.push(`sectionEdge ${edge}`),
      escape: () => selected && done.push('escape') > 0,
    };
    keyTurn({ ...event, preventDefault: () => (prevented = true) }, actions);
    const name = JSON.stringify(event);
    assert.deepEqual(done, expected ? [expected] : [], name);
    assert.equal(prevented, expected !== null, name);
  }
});

test('only a picture served by the page itself is offered to the viewer', () => {
  const origin = 'http://127.0.0.1:40123';
  const element = (localName, attributes, currentSrc = '') => {
    const node = {
      localName,
      currentSrc,
      getAttribute: (name) => attributes[name] ?? null,
    };
    node.closest = (selector) =>
      selector === 'img, image' && ['img', 'image'].includes(localName) ? node : null;
    return node;
  };
  const own = `${origin}/native-file/T/books/1/assets/OEBPS/images/figure.png`;
  const inside = (picture) => ({ closest: (selector) => picture.closest(selector) });
  const cases = [
    ['an img of the book', element('img', { src: own }, own), own],
    ['an img not loaded yet', element('img', { src: own }), own],
    ['a tap on an element inside the picture', inside(element('img', {}, own)), own],
    ['an SVG image', element('image', { href: own }), own],
    ['an SVG image with xlink', element('image', { 'xlink:href': own }), own],
    ['another server', element('img', { src: 'http://example.com/a.png' }), null],
    ['another port', element('img', { src: 'http://127.0.0.1:1/a.png' }), null],
    ['a data address', element('img', { src: 'data:image/png;base64,AAAA' }), null],
    ['a blob address', element('img', { src: 'blob:http://127.0.0.1:40123/x' }), null],
    ['a picture without address', element('img', {}), null],
    ['text', element('p', {}), null],
    ['no element', null, null],
  ];
  for (const [name, target, expected] of cases) {
    assert.equal(tappedPicture(target, origin), expected, name);
  }
});

async function openedBook() {
  const harness = await runtimeHarness();
  harness.native.pickEpub(sampleEpub({ paragraphs: 30 }));
  const { bookId } = await harness.call('import.pick');
  await harness.call('open', { reference: { bookId } });
  await harness.call('navigation.chapter', { targetId: 'toc-1' });
  return harness;
}

test('Home and End go to the first and last page of the section shown', async () => {
  const { call, view } = await openedBook();
  const start = await call('state.get');
  await view.actions.sectionEdge('end');
  const end = await call('state.get');
  assert.equal(end.chapterId, start.chapterId);
  assert.ok(end.page > start.page, 'the chapter has more than one page');
  await call('navigation.page', { direction: 'next' });
  assert.notEqual((await call('state.get')).chapterId, start.chapterId, 'End is its last page');
  await call('navigation.page', { direction: 'previous' });
  await view.actions.sectionEdge('start');
  const again = await call('state.get');
  assert.deepEqual([again.chapterId, again.page], [start.chapterId, start.page]);
});

test("Home and End go to a PDF's first and last page", async () => {
  const pdf = { numPages: 300, outline: async () => [] };
  const harness = await runtimeHarness({ formats: { loadPdf: async () => pdf } });
  harness.native.pickFile('pdf', '%PDF-1.4', 'paper.pdf');
  const { bookId } = await harness.call('import.pick');
  await harness.call('open', { reference: { bookId } });
  await harness.call('navigation.page', { direction: 'next' });
  const page = async () => (await harness.call('state.get')).position.lastBlockId;
  await harness.view.actions.sectionEdge('end');
  assert.equal(await page(), 'pdf-page-300');
  await harness.view.actions.sectionEdge('start');
  assert.equal(await page(), 'pdf-page-1');
});

test('a tapped picture asks the host for its viewer with the picture address', async () => {
  const { view, events } = await openedBook();
  const src = 'http://127.0.0.1:54017/native-file/T/books/1/figure.png';
  view.actions.openImage(src);
  const requested = events.filter((event) => event.event === 'image.requested');
  assert.equal(requested.length, 1);
  assert.deepEqual(requested[0].value, { src });
  assert.equal(contract.events['image.requested'].value, 'Image');
  assert.deepEqual(missingKeys('Image', requested[0].value), []);
});

test('page edges turn pages on a tap only while that setting is on', async () => {
  const { call, view, events } = await openedBook();
  const controls = () => events.filter((event) => event.event === 'controls.changed').length;
  const before = await call('state.get');
  await view.actions.turn('next', true);
  assert.equal((await call('state.get')).page, before.page + 1);
  await call('preferences.set', { preferences: { tapPageEdgesToNavigate: false } });
  const off = await call('state.get');
  const shown = controls();
  await view.actions.turn('next', true);
  assert.equal((await call('state.get')).page, off.page, 'the tap turned no page');
  assert.equal(controls(), shown + 1, 'the tap showed or hid the controls');
  // Keys still turn pages.
  await view.actions.turn('next');
  assert.equal((await call('state.get')).page, off.page + 1);
});
