import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keptPlacesWrites } from '../test-support/database-rows.js';
import { runtimeHarness } from '../test-support/runtime.js';
import { sampleEpub } from '../test-support/books.js';
import { storageOver } from '../test-support/storage.js';
import { epubBytes } from '../test-support/native-host.js';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

async function withBook(options = {}, files = sampleEpub({ paragraphs: 30 })) {
  const harness = await runtimeHarness(options);
  harness.native.pickEpub(files);
  const { bookId } = await harness.call('import.pick');
  return { ...harness, bookId };
}

const eventsNamed = (events, name) => events.filter((event) => event.event === name);

test('open answers the whole reader state with contents and page count', async () => {
  const { call, bookId } = await withBook();
  const state = await call('open', { reference: { bookId } });
  assert.equal(state.book.id, bookId);
  assert.equal(state.book.format, 'epub');
  assert.deepEqual(
    state.book.tableOfContents.map((entry) => entry.title),
    ['Chapter 1', 'Chapter 2', 'Chapter 3'],
  );
  assert.equal(state.book.tableOfContents[0].page, 1);
  assert.ok(state.book.pageCount >= 3);
  assert.equal(state.page, 1);
  assert.equal(state.locationProgress, 0);
  assert.equal(state.controlsVisible, true);
  assert.equal(state.backgroundAudioAvailable, true);
  assert.equal(state.preferences.theme, 'white');
  assert.deepEqual(state.bookmarks, []);
  assert.deepEqual(state.position, { lastBlockId: 's0-o0', currentChapterId: 'toc-0' });
  assert.deepEqual(await call('state.get'), state);
});

test('pages turn forward and back across sections, with status events of the session', async () => {
  const { call, send, events, bookId } = await withBook();
  const opened = await call('open', { reference: { bookId } });
  const seen = [opened.page];
  // On past the last page, which a turn does not leave.
  while (seen.length < 3 || seen.at(-1) !== seen.at(-3)) {
    await call('navigation.page', { direction: 'next' });
    seen.push((await call('state.get')).page);
  }
  const total = (await call('state.get')).book.pageCount;
  assert.deepEqual(
    seen.slice(0, total),
    Array.from({ length: total }, (_, n) => n + 1),
  );
  assert.equal(seen.at(-1), total);
  assert.equal((await call('state.get')).locationProgress, 100);
  await call('navigation.page', { direction: 'previous' });
  assert.equal((await call('state.get')).page, total - 1);
  const status = eventsNamed(events, 'status.changed').at(-1);
  assert.equal(status.value.page, total - 1);
  assert.match(status.sessionId, /^host-session-/);
  assert.equal((await send('navigation.page', { direction: 'sideways' })).error.code, 'invalid');
});

test('the next section is read and laid out ahead of the turn into it', async () => {
  const { call, view, bookId } = await withBook();
  // Reading ahead is not awaited by any command: let the fake plugins answer first.
  const idle = async () => {
    for (let tick = 0; tick < 5; tick += 1) await new Promise((resolve) => setImmediate(resolve));
  };
  // After the book's first page, once the reader pauses on it: the page is not held up by it.
  await call('open', { reference: { bookId } });
  for (let tick = 0; tick < 5000 && !view.prepared.length; tick += 1) {
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  assert.deepEqual(view.prepared, ['OEBPS/text/chapter2.xhtml']);
  await call('navigation.chapter', { targetId: 'toc-1' });
  await idle();
  assert.deepEqual(view.prepared, ['OEBPS/text/chapter2.xhtml', 'OEBPS/text/chapter3.xhtml']);
  await call('navigation.chapter', { targetId: 'toc-2' });
  // The last section has nothing after it to prepare.
  await idle();
  assert.equal(view.prepared.length, 2);
});

test('contents entries and bookmarks are navigation targets', async () => {
  const { call, send, bookId } = await withBook();
  const state = await call('open', { reference: { bookId } });
  await call('navigation.chapter', { targetId: state.book.tableOfContents[2].id });
  const third = await call('state.get');
  assert.equal(third.chapterId, 'toc-2');
  assert.equal(third.page, third.book.tableOfContents[2].page);
  await call('navigation.page', { direction: 'next' });
  await call('bookmark.toggle');
  const marked = await call('state.get');
  assert.equal(marked.bookmarks.length, 1);
  assert.equal(marked.bookmarks[0].blockId, marked.position.lastBlockId);
  await call('navigation.chapter', { targetId: 'toc-0' });
  await call('navigation.chapter', { targetId: marked.bookmarks[0].blockId });
  assert.equal((await call('state.get')).page, marked.page);
  assert.deepEqual(await call('bookmark.remove', { blockId: marked.bookmarks[0].blockId }), []);
  assert.equal(
    (await send('navigation.chapter', { targetId: 'nowhere' })).error.code,
    'not-found',
  );
});

test('a place whose save failed is saved once writing works: flush, close or move', async () => {
  for (const retry of ['storage.flush', 'close', 'navigation.page']) {
    const { call, events, storage, bookId } = await withBook();
    await call('open', { reference: { bookId } });
    const request = storage.host.request.bind(storage.host);
    let full = true;
    storage.host.request = (message) => {
      if (full && message.operation === 'commit') throw new Error('database or disk is full');
      return request(message);
    };
    await call('navigation.page', { direction: 'next' });
    await call('storage.flush');
    const error = eventsNamed(events, 'storage.error').at(-1);
    assert.match(String(error?.value), /position could not be saved.*disk is full/, retry);

    full = false;
    if (retry === 'navigation.page') await call(retry, { direction: 'next' });
    const shown = (await call('state.get')).position.lastBlockId;
    await call(retry === 'close' ? 'close' : 'storage.flush');
    const [row] = await storage.client.query('SELECT position FROM books WHERE id = ?', [bookId]);
    const { section, offset } = JSON.parse(row.position);
    assert.equal(`s${section}-o${offset}`, shown, retry);
  }
});

test('a reopened book comes back at its saved position, also after a page reload', async () => {
  const first = await withBook();
  const { path } = first.storage;
  await first.call('open', { reference: { bookId: first.bookId } });
  for (let step = 0; step < 4; step += 1)
    await first.call('navigation.page', { direction: 'next' });
  const before = await first.call('state.get');
  await first.call('storage.flush');
  await first.call('close');
  const reopened = await first.call('open', { reference: { bookId: first.bookId } });
  assert.equal(reopened.page, before.page);
  assert.deepEqual(reopened.position, before.position);
  await first.quit();

  const reloaded = await runtimeHarness({ path, native: first.native });
  const again = await reloaded.call('open', { reference: { bookId: first.bookId } });
  assert.equal(again.page, before.page);
  const [record] = (await reloaded.call('app.library', {})).items;
  assert.ok(record.locationProgress > 0);
});

test('a book reopened in a later chapter names that chapter in every place told while it opens', async () => {
  const { call, events, bookId } = await withBook();
  await call('open', { reference: { bookId } });
  await call('navigation.chapter', { targetId: 'toc-1' });
  await call('storage.flush');
  await call('close');
  const from = events.length;
  const reopened = await call('open', { reference: { bookId } });
  assert.equal(reopened.chapterId, 'toc-1');
  assert.equal(reopened.position.currentChapterId, 'toc-1');
  assert.equal(reopened.sectionPlace.title, 'Chapter 2');
  const told = events.slice(from);
  const places = eventsNamed(told, 'position.changed').map((event) => event.value.currentChapterId);
  const statuses = eventsNamed(told, 'status.changed')
    .map((event) => event.value.chapterId)
    .filter((chapter) => chapter !== undefined);
  assert.ok(places.length > 0);
  assert.deepEqual([...new Set([...places, ...statuses])], ['toc-1']);
});

test('a larger font changes the page count but keeps the place in the text', async () => {
  const { call, events, bookId } = await withBook();
  await call('open', { reference: { bookId } });
  for (let step = 0; step < 3; step += 1) await call('navigation.page', { direction: 'next' });
  const before = await call('state.get');
  await call('preferences.set', { preferences: { fontSize: 36 } });
  const after = await call('state.get');
  assert.equal(after.preferences.fontSize, 36);
  assert.ok(after.book.pageCount > before.book.pageCount);
  const offset = (id) => Number(/-o(\d+)$/.exec(id)[1]);
  assert.ok(offset(after.position.lastBlockId) <= offset(before.position.lastBlockId));
  assert.equal(eventsNamed(events, 'preferences.changed').at(-1).value.fontSize, 36);
  for (const bad of [
    { fontSize: 9 },
    { theme: 'pink' },
    { unknown: true },
    { fontFamily: 'comic' },
  ]) {
    const reply = await (async () => {
      try {
        return await call('preferences.set', { preferences: bad });
      } catch (failure) {
        return failure.message;
      }
    })();
    assert.match(reply, /invalid/);
  }
});

test('changes sent before the one before is answered all hold, in the order sent', async () => {
  const { call, bookId } = await withBook();
  await call('open', { reference: { bookId } });
  await Promise.all([
    call('preferences.set', { preferences: { theme: 'black' } }),
    call('preferences.set', { preferences: { fontSize: 19 } }),
    call('preferences.set', { preferences: { margin: 'wide' } }),
    call('preferences.set', { preferences: { fontSize: 20 } }),
  ]);
  const { preferences } = await call('state.get');
  assert.deepEqual(
    { theme: preferences.theme, fontSize: preferences.fontSize, margin: preferences.margin },
    { theme: 'black', fontSize: 20, margin: 'wide' },
  );
});

// The reader database's answers to writes of the reader's preferences wait for release(): a
// transaction begun for them is held, so the page's thread is free meanwhile. fail: answer them
// with this error instead.
function holdPreferenceWrites(storage, fail = null) {
  const channel = storage.window.TessikReaderStorage;
  const held = [];
  storage.window.TessikReaderStorage = {
    postMessage(text) {
      const message = JSON.parse(text);
      const writes = message.operation === 'batch' ? JSON.parse(message.statement) : [];
      if (!writes.some((write) => write.values.includes('reader.preferences'))) {
        channel.postMessage(text);
      } else if (fail) {
        storage.window.tessikReaderNativeSqliteRespond(
          JSON.stringify({ id: message.id, error: fail }),
        );
      } else {
        held.push(text);
      }
    },
  };
  return {
    held,
    release() {
      storage.window.TessikReaderStorage = channel;
      for (const text of held.splice(0)) channel.postMessage(text);
    },
  };
}

// Turns of the event loop until `done()`, at most `most` of them.
async function turnsUntil(done, most = 10000) {
  for (let turn = 0; turn < most && !done(); turn += 1) {
    await new Promise((resolve) => setImmediate(resolve));
  }
  return done();
}

test('preferences are laid out while they are written, and undone when the write fails', async () => {
  const { call, send, view, storage, events, bookId } = await withBook();
  await call('open', { reference: { bookId } });
  const layouts = view.layouts;
  const writes = holdPreferenceWrites(storage);
  let replied = false;
  const reply = send('preferences.set', { preferences: { fontSize: 30 } }).then((answer) => {
    replied = true;
    return answer;
  });
  assert.ok(await turnsUntil(() => writes.held.length === 1 && view.layouts > layouts));
  assert.equal(replied, false, 'answered before the preferences were kept');
  writes.release();
  assert.equal((await reply).ok, true);
  assert.equal((await call('state.get')).preferences.fontSize, 30);
  assert.equal(eventsNamed(events, 'preferences.changed').at(-1).value.fontSize, 30);

  const kept = await countedState(call);
  holdPreferenceWrites(storage, 'disk I/O error');
  const changes = eventsNamed(events, 'preferences.changed').length;
  const failed = await send('preferences.set', { preferences: { fontSize: 36 } });
  assert.equal(failed.ok, false);
  assert.match(failed.error.message, /disk I\/O error/);
  const after = await countedState(call);
  assert.equal(after.preferences.fontSize, 30);
  assert.equal(after.book.pageCount, kept.book.pageCount);
  assert.equal(eventsNamed(events, 'preferences.changed').length, changes);
});

test('two pages side by side keep the place on either page across new layouts', async () => {
  const { call, view, bookId } = await withBook({}, sampleEpub({ paragraphs: 120 }));
  view.perView = 2;
  await call('open', { reference: { bookId } });
  for (let step = 0; step < 3; step += 1) await call('navigation.page', { direction: 'next' });
  const before = (await call('state.get')).position.lastBlockId;
  // At this size the place falls on the right-hand page of its spread.
  await call('preferences.set', { preferences: { fontSize: 22 } });
  assert.equal((await call('state.get')).position.lastBlockId, before);
  await call('preferences.set', { preferences: { fontSize: 18 } });
  assert.equal((await call('state.get')).position.lastBlockId, before);
});

test('close succeeds for any session and state.get answers without a book', async () => {
  const { call, send, bookId } = await withBook();
  assert.equal((await send('close')).ok, true);
  const failed = await send('open', { reference: { bookId: 'missing' } });
  assert.equal(failed.error.code, 'not-found');
  assert.equal((await send('close')).ok, true);
  await call('open', { reference: { bookId } });
  await call('close');
  const empty = await call('state.get');
  assert.equal(empty.book, undefined);
  assert.equal(empty.controlsVisible, true);
  assert.equal((await send('navigation.page', { direction: 'next' })).error.code, 'no-book');
});

test('a chapter the import did not capture is read from the stored EPUB', async () => {
  const { call, view, app, bookId } = await withBook();
  await app.client.run("DELETE FROM book_documents WHERE path LIKE '%chapter2%'");
  await call('open', { reference: { bookId } });
  await call('navigation.chapter', { targetId: 'toc-1' });
  assert.equal((await call('state.get')).chapterId, 'toc-1');
  assert.ok(view.mounted.includes('OEBPS/text/chapter2.xhtml'));
});

test('a chapter that cannot be had gives a clear error, never a hung command', async () => {
  const files = sampleEpub({ paragraphs: 30 });
  const { call, send, native, app, bookId } = await withBook({}, files);
  // Neither captured at import nor in the stored EPUB any more.
  const shorter = { ...files };
  delete shorter['OEBPS/text/chapter2.xhtml'];
  const bytes = epubBytes(shorter);
  const [folder] = native.bookFolders();
  writeFileSync(join(native.data, 'tessik-reader-books', folder, 'source.epub'), bytes);
  await app.client.run("DELETE FROM book_documents WHERE path LIKE '%chapter2%'");
  await app.client.run('UPDATE books SET source_bytes = ?', [bytes.length]);
  await call('open', { reference: { bookId } });
  const reply = await send('navigation.chapter', { targetId: 'toc-1' });
  assert.equal(reply.error.code, 'missing-content');
  assert.match(reply.error.message, /OEBPS\/text\/chapter2\.xhtml/);
});

test('a book in UTF-16 reads as text', async () => {
  const harness = await runtimeHarness();
  const text = 'Grüße aus Köln.\n\nZweiter Absatz.';
  harness.native.pickFile(
    'txt',
    Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]),
    'gruss.txt',
  );
  const { bookId } = await harness.call('import.pick');
  await harness.call('open', { reference: { bookId } });
  const shown = harness.view.contents.at(-1);
  assert.equal(shown.text, text);
});

test('plain text, Markdown, HTML and PDF books open', async () => {
  const pdf = { numPages: 5, outline: async () => [{ title: 'Start', level: 0, pageIndex: 0 }] };
  const harness = await runtimeHarness({ formats: { loadPdf: async () => pdf } });
  const books = [
    ['txt', 'Line one.\n\nLine two.'.repeat(400), 'notes.txt', 'Line one.'],
    ['markdown', '# Title\n\nSome *text*.\n'.repeat(300), 'readme.md', 'Title'],
    ['html', '<html><body><p>Hello</p></body></html>', 'page.html', 'page'],
    ['pdf', '%PDF-1.4 ...', 'paper.pdf', 'paper'],
  ];
  for (const [format, content, fileName, named] of books) {
    harness.native.pickFile(format, content, fileName);
    const { bookId, title } = await harness.call('import.pick');
    assert.equal(title, named);
    const state = await harness.call('open', { reference: { bookId } });
    assert.equal(state.book.format, format);
    assert.ok(state.book.pageCount >= 1);
    await harness.call('navigation.page', { direction: 'next' });
    await harness.call('close');
  }
  harness.native.pickFile('pdf', '%PDF-1.4', 'last.pdf');
  const { bookId } = await harness.call('import.pick');
  const state = await harness.call('open', { reference: { bookId } });
  assert.equal(state.book.pageCount, 5);
  assert.equal(state.position.lastBlockId, 'pdf-page-1');
  await harness.call('navigation.page', { direction: 'next' });
  assert.equal((await harness.call('state.get')).position.lastBlockId, 'pdf-page-2');
});

test('a new layout asked while a book opens is saved as a whole place, never a broken one', async () => {
  const pdf = { numPages: 40, outline: async () => [] };
  const harness = await runtimeHarness({ formats: { loadPdf: async () => pdf } });
  const { call, send, view, events } = harness;
  const books = [
    ['pdf', '%PDF-1.4 ...', 'manual.pdf', 'pdf-page-1'],
    ['txt', 'A line of the book.\n\n'.repeat(900), 'notes.txt', 's0-o0'],
  ];
  // The host sets its header and footer as soon as the page is there, which is while the
  // runtime still reads the book's highlights: before its first page is shown.
  const create = view.create.bind(view);
  let height = 60;
  view.create = (format, actions) => {
    height += 1;
    send('ui.controls', { visible: true, headerHeight: height, footerHeight: height });
    return create(format, actions);
  };
  for (const [format, content, fileName, lastBlockId] of books) {
    harness.native.pickFile(format, content, fileName);
    const { bookId } = await harness.call('import.pick');
    const opened = await call('open', { reference: { bookId } });
    assert.equal(opened.position.lastBlockId, lastBlockId, fileName);
    await call('navigation.page', { direction: 'next' });
    const moved = await call('state.get');
    await call('close');
    for (const name of ['storage.error', 'context.error'])
      assert.deepEqual(eventsNamed(events, name), [], `${fileName}: ${name}`);
    const reopened = await call('open', { reference: { bookId } });
    assert.equal(reopened.position.lastBlockId, moved.position.lastBlockId, fileName);
    await call('close');
  }
});

test('a PDF that does not read is refused at import and leaves the library as it was', async () => {
  const harness = await runtimeHarness({
    formats: {
      loadPdf: async () => {
        throw new Error('Invalid PDF structure');
      },
    },
  });
  harness.native.pickFile('pdf', '%PDF-broken', 'bad.pdf');
  const reply = await harness.send('import.pick');
  assert.equal(reply.ok, false);
  assert.equal(reply.error.code, 'invalid-book');
  assert.equal(reply.error.message, 'The PDF could not be read; the file may be damaged.');
  assert.deepEqual(harness.native.stages(), []);
  assert.deepEqual(harness.native.bookFolders(), []);
  assert.equal((await harness.call('app.library', {})).libraryTotal, 0);
});

test('storage written by one page is read by the next over the same file', async () => {
  const { client, path } = storageOver();
  await client.open();
  await client.close();
  const harness = await runtimeHarness({ path });
  assert.equal((await harness.call('app.library', {})).libraryTotal, 0);
});

test('taps and links in the page move the book and reach the host as events', async () => {
  const { call, view, events, native, bookId } = await withBook();
  await call('open', { reference: { bookId } });
  const content = {
    kind: 'epub',
    path: 'OEBPS/text/chapter1.xhtml',
    sectionOf: (path) => ({ 'OEBPS/text/chapter3.xhtml': 2 })[path],
  };
  await view.actions.openLink('chapter3.xhtml#c3p10', content);
  assert.equal((await call('state.get')).chapterId, 'toc-2');
  assert.equal('externalLink' in (await call('state.get')), false);
  await view.actions.openLink('https://example.com/page', content);
  const link = events.filter((event) => event.event === 'external-link.requested').at(-1);
  assert.equal(link.value, 'https://example.com/page');
  assert.equal((await call('state.get')).externalLink, 'https://example.com/page');
  await view.actions.openLink('javascript:alert(1)', content);
  assert.equal(events.filter((event) => event.event === 'external-link.requested').length, 1);
  await call('ui.external.open');
  assert.equal(native.opened, 'https://example.com/page');
  view.actions.toggleControls();
  assert.deepEqual(events.filter((event) => event.event === 'controls.changed').at(-1).value, {
    visible: false,
  });
  assert.equal((await call('state.get')).controlsVisible, false);
  const before = await call('state.get');
  await view.actions.turn('next');
  const after = await call('state.get');
  assert.equal(after.page, before.page + 1);
  // A resized window lays the section out again at the same place.
  await view.actions.resized();
  assert.deepEqual((await call('state.get')).position, after.position);
});

test('a move still running when the book closes draws nothing afterwards', async () => {
  const { call, view, bookId, events } = await withBook();
  await call('open', { reference: { bookId } });
  await call('navigation.chapter', { targetId: 'toc-1' });
  // Back into the first chapter: a section that has to be loaded and drawn again; and a new
  // layout for a window resized just before.
  const resizing = view.actions.resized();
  const turning = view.actions.turn('previous');
  // Close while the chapter is still being read (its file answers on a later turn of the loop).
  for (let tick = 0; tick < 5; tick += 1)
    await new Promise((resolve) => process.nextTick(resolve));
  await call('close');
  await Promise.all([turning, resizing]);
  assert.equal((await call('state.get')).book, undefined);
  assert.equal(view.live, 0);
  // Work that the closing cut short is no failure to tell the reader about.
  assert.deepEqual(eventsNamed(events, 'context.error'), []);
});

test('a new header or footer height lays the book out again where the reader is', async () => {
  const { call, send, view, bookId } = await withBook();
  await call('open', { reference: { bookId } });
  await call('navigation.page', { direction: 'next' });
  const place = (await call('state.get')).position;
  const layouts = view.layouts;
  await call('ui.controls', { visible: true, headerHeight: 72 });
  assert.equal(view.headerHeight, 72);
  assert.equal(view.layouts, layouts + 1);
  assert.equal((await call('state.get')).position.lastBlockId, place.lastBlockId);
  await call('ui.controls', { visible: true, headerHeight: 72, footerHeight: 110 });
  assert.deepEqual([view.headerHeight, view.footerHeight], [72, 110]);
  assert.equal(view.layouts, layouts + 2);
  assert.equal((await call('state.get')).position.lastBlockId, place.lastBlockId);
  // The same heights, or none, change nothing; a height left out stays as it was.
  await call('ui.controls', { visible: false, headerHeight: 72 });
  await call('ui.controls', { visible: true });
  assert.equal(view.layouts, layouts + 2);
  assert.equal(view.footerHeight, 110);
  for (const height of [-1, 'tall', Number.NaN]) {
    for (const key of ['headerHeight', 'footerHeight']) {
      const reply = await send('ui.controls', { visible: true, [key]: height });
      assert.equal(reply.ok, false, `${key} ${height}`);
      assert.equal(reply.error.code, 'invalid');
    }
  }
  assert.deepEqual([view.headerHeight, view.footerHeight], [72, 110]);
});

test('heights told before an open lay the book out once; controls stay as they were', async () => {
  const { call, send, view, bookId } = await withBook();
  await call('open', { reference: { bookId } });
  await call('ui.controls', { visible: false });
  await call('close');
  await call('ui.controls', { headerHeight: 64, footerHeight: 90 });
  assert.deepEqual([view.headerHeight, view.footerHeight], [64, 90]);
  const layouts = view.layouts;
  const state = await call('open', { reference: { bookId } });
  assert.equal(view.layouts, layouts + 1, 'the first section is laid out once');
  assert.equal(state.controlsVisible, false);
  // The same heights told again once it shows change nothing.
  await call('ui.controls', { visible: false, headerHeight: 64, footerHeight: 90 });
  assert.equal(view.layouts, layouts + 1);
  for (const visible of ['yes', 1, null]) {
    const reply = await send('ui.controls', { visible, headerHeight: 64 });
    assert.equal(reply.error?.code, 'invalid', `visible ${visible}`);
  }
});

test('a page face still loading holds no open; the status line learns of it later', async () => {
  let loaded;
  const fonts = { helveticaAvailable: () => new Promise((resolve) => (loaded = resolve)) };
  const { call, events, bookId } = await withBook({ fonts });
  const state = await call('open', { reference: { bookId } });
  assert.equal(state.helveticaAvailable, false);
  loaded(true);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(eventsNamed(events, 'status.changed').at(-1).value.helveticaAvailable, true);
  assert.equal((await call('state.get')).helveticaAvailable, true);
});

test("the reader's typeface is read ahead of the first book; a failed read holds no open", async () => {
  const first = await withBook();
  await first.call('preferences.set', { preferences: { fontFamily: 'lora' } });
  await first.call('storage.flush');
  await first.quit();
  for (const fails of [false, true]) {
    let asked;
    const warmed = new Promise((resolve) => (asked = resolve));
    const fonts = {
      helveticaAvailable: async () => false,
      warm: async (id) => {
        asked(id);
        if (fails) throw new Error('The font sheet could not be read.');
        return '';
      },
    };
    const page = await runtimeHarness({ path: first.storage.path, native: first.native, fonts });
    assert.equal(await warmed, 'lora', 'the kept preference, before any book opens');
    const state = await page.call('open', { reference: { bookId: first.bookId } });
    assert.equal(state.preferences.fontFamily, 'lora', `read failed: ${fails}`);
    await page.call('close');
    await page.quit();
  }
});

test('new layouts keep the reader on the text they were at, not on a page start', async () => {
  const { call, bookId } = await withBook();
  await call('open', { reference: { bookId } });
  for (let i = 0; i < 3; i += 1) await call('navigation.page', { direction: 'next' });
  const before = await call('state.get');
  // At this size the text of that page starts inside another page; back at the first size the
  // same text is the top of the same page again.
  await call('preferences.set', { preferences: { fontSize: 28 } });
  await call('preferences.set', { preferences: { fontSize: 18 } });
  const after = await call('state.get');
  assert.equal(after.position.lastBlockId, before.position.lastBlockId);
  assert.equal(after.page, before.page);
  // A turn starts from the page shown, as before.
  await call('navigation.page', { direction: 'next' });
  assert.equal((await call('state.get')).page, before.page + 1);
});

test('the page asks the host to leave or open the contents, and follows the controls', async () => {
  const { call, view, events, bookId } = await withBook();
  await call('open', { reference: { bookId } });
  assert.equal(view.controlsVisible, true);
  view.actions.back();
  view.actions.contents();
  assert.deepEqual(
    events.slice(-2).map((event) => [event.event, event.value]),
    [
      ['back.requested', true],
      ['reader.drawer.requested', 'toc'],
    ],
  );
  view.actions.toggleControls();
  assert.equal(view.controlsVisible, false);
  await call('ui.controls', { visible: true });
  assert.equal(view.controlsVisible, true);
});

// Until the fake view has laid out every section in the background; false when it never does.
// The state once every page is counted: a new layout's count goes on behind its answer, and its
// estimate on the way may differ from the count by a page or two.
async function countedState(call) {
  let state = await call('state.get');
  for (let tick = 0; tick < 5000 && state.pagesFinal !== true; tick += 1) {
    await new Promise((resolve) => setTimeout(resolve, 1));
    state = await call('state.get');
  }
  assert.equal(state.pagesFinal, true, 'the pages are counted');
  return state;
}

async function pagesFinal(view) {
  for (let tick = 0; tick < 5000 && view.pagesFinal !== true; tick += 1) {
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  return view.pagesFinal === true;
}

test('page numbers: estimated within a tenth as it shows, then alike in every list', async () => {
  // A title page, then long chapters: the title page alone says little of a page's worth.
  const chapters = 40;
  const paragraphs = [1, ...Array.from({ length: chapters - 1 }, (_, n) => 30 + (n % 7) * 5)];
  const { call, view, events, bookId } = await withBook(
    {},
    sampleEpub({ chapters, paragraphs, cover: false }),
  );
  const listed = async () =>
    (await call('app.library', { offset: 0, query: '', sort: 'most-recent' })).items.find(
      (item) => item.id === bookId,
    ).pageCount;
  const opened = await call('open', { reference: { bookId } });
  const answeredAt = events.length;
  // While the pages are counted the reader is told the place in the chapter, and the library
  // keeps no estimate.
  assert.equal(opened.pagesFinal, false);
  assert.deepEqual(opened.sectionPlace, { title: 'Chapter 1', percent: 100 });
  assert.equal(await listed(), undefined);
  assert.ok(await pagesFinal(view), 'the background layout ends');
  await call('navigation.page', { direction: 'next' });
  assert.equal((await call('state.get')).sectionPlace.title, 'Chapter 2');
  const laidOut = await call('state.get');
  const final = laidOut.book.pageCount;
  assert.equal(laidOut.pagesFinal, true);
  await call('storage.flush');
  assert.equal(await listed(), final, 'the library lists the count the reader shows');
  // The numbers sent after the open's answer, up to the final count, end with the estimate.
  const estimated = events
    .slice(answeredAt)
    .filter((event) => event.event === 'status.changed' && event.value.book)
    .findLast((event) => !event.value.pagesFinal).value.book.pageCount;
  assert.ok(Math.abs(estimated - final) / final < 0.1, `${estimated} estimated, ${final} final`);
  // Every section was laid out once, the shown one first.
  assert.equal(view.surveyed.length, chapters);
  assert.equal(view.surveyed[0], 'OEBPS/text/chapter1.xhtml');
  // The host's copies, as the events left them, agree with the state.
  const lastOf = (name) => eventsNamed(events, name).at(-1).value;
  const lastCount = eventsNamed(events, 'status.changed').findLast((event) => event.value.book);
  assert.equal(lastCount.value.book.pageCount, final);
  assert.deepEqual(lastOf('toc.changed'), laidOut.book.tableOfContents);

  const target = laidOut.book.tableOfContents[25];
  await call('navigation.chapter', { targetId: target.id });
  await call('navigation.page', { direction: 'next' });
  await call('bookmark.toggle');
  const here = await call('state.get');
  assert.equal(here.page, target.page + 1);
  assert.equal(here.bookmarks[0].page, here.page);
  assert.equal(lastOf('status.changed').page, here.page);
  // A layout for a larger font makes a new map: all numbers move together.
  await call('preferences.set', { preferences: { fontSize: 36 } });
  assert.ok(await pagesFinal(view));
  const larger = await call('state.get');
  assert.ok(larger.book.pageCount > final);
  assert.equal(larger.bookmarks[0].page, larger.page);
  assert.deepEqual(lastOf('bookmarks.changed'), larger.bookmarks);
  assert.deepEqual(lastOf('toc.changed'), larger.book.tableOfContents);
  assert.ok(larger.page <= larger.book.pageCount);
  // Reopened with the same layout, the book takes up the same pages once they are read (after
  // its answer: the first page does not wait for them), counted no more; the host hears them.
  await call('close');
  await call('storage.flush');
  assert.equal(await listed(), larger.book.pageCount);
  const surveyed = view.surveyed.length;
  view.pagesFinal = null;
  const reopenedAt = events.length;
  await call('open', { reference: { bookId } });
  assert.ok(await pagesFinal(view));
  const reopened = await call('state.get');
  assert.equal(reopened.pagesFinal, true);
  assert.equal(reopened.book.pageCount, larger.book.pageCount);
  assert.deepEqual(reopened.book.tableOfContents, larger.book.tableOfContents);
  assert.equal(reopened.bookmarks[0].page, larger.bookmarks[0].page);
  const heard = (name) => eventsNamed(events.slice(reopenedAt), name).at(-1).value;
  const counted = eventsNamed(events.slice(reopenedAt), 'status.changed')
    .filter((event) => event.value.book)
    .at(-1).value;
  assert.equal(counted.book.pageCount, larger.book.pageCount);
  assert.equal(counted.pagesFinal, true);
  assert.deepEqual(heard('toc.changed'), larger.book.tableOfContents);
  assert.deepEqual(heard('bookmarks.changed'), reopened.bookmarks);
  assert.equal(view.surveyed.length, surveyed);
  // Back to the first layout: its numbers, kept too, come back as they were.
  await call('preferences.set', { preferences: { fontSize: 18 } });
  const back = await call('state.get');
  assert.equal(back.pagesFinal, true);
  assert.equal(back.book.pageCount, final);
  assert.equal(view.surveyed.length, surveyed);
  // Another shape of page (two side by side) is another layout, counted afresh.
  view.perView = 2;
  await call('preferences.set', { preferences: { fontSize: 20 } });
  assert.equal((await call('state.get')).pagesFinal, false);
  assert.ok(await pagesFinal(view));
  assert.ok(view.surveyed.length > surveyed);
});

test('open answers before the saved page numbers are read; they and narration follow', async () => {
  const first = await withBook({}, sampleEpub({ chapters: 4 }));
  const { path } = first.storage;
  await first.call('open', { reference: { bookId: first.bookId } });
  assert.ok(await pagesFinal(first.view));
  await first.call('audio.rate', { rate: 1.5 });
  const counted = await first.call('state.get');
  await first.call('close');
  await first.call('storage.flush');
  await first.quit();

  // A page loaded afresh, whose read of the saved page numbers waits until the test lets it
  // through (the database answers in turn: the reads after it wait as well).
  const reloaded = await runtimeHarness({ path, native: first.native });
  const { storage, events, send, call, view } = reloaded;
  const disk = storage.window.TessikReaderStorage;
  const held = [];
  storage.window.TessikReaderStorage = {
    postMessage: (text) => {
      if (String(JSON.parse(text).statement).includes('book_page_maps')) {
        held.push(text);
      } else {
        disk.postMessage(text);
      }
    },
  };
  view.pagesFinal = null;
  const opened = await call('open', { reference: { bookId: first.bookId } });
  assert.equal(opened.pagesFinal, false);
  // Commands sent right after the answer wait for what they need, then act on it.
  const answeredAt = events.length;
  const turned = send('navigation.page', { direction: 'next' });
  const played = send('audio.play');
  for (let tick = 0; tick < 5000 && !held.length; tick += 1) {
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  assert.equal(held.length, 1, 'the saved numbers were asked for');
  storage.window.TessikReaderStorage = disk;
  for (const text of held) disk.postMessage(text);
  assert.equal((await turned).ok, true);
  await first.native.speech.spokenCount(1);
  first.native.speech.start();
  assert.equal((await played).ok, true);
  assert.equal(first.native.speech.spoken.at(-1).rate, 1.5);
  assert.ok(await pagesFinal(view));
  const state = await call('state.get');
  assert.equal(state.page, 2);
  assert.equal(state.pagesFinal, true);
  assert.equal(state.book.pageCount, counted.book.pageCount);
  assert.deepEqual(state.book.tableOfContents, counted.book.tableOfContents);
  // The host hears what the reads changed.
  const later = events.slice(answeredAt);
  const numbers = eventsNamed(later, 'status.changed').filter((event) => event.value.book);
  assert.equal(numbers.at(-1).value.book.pageCount, counted.book.pageCount);
  assert.deepEqual(eventsNamed(later, 'toc.changed').at(-1).value, counted.book.tableOfContents);
  // The narration's settings, in the answer or after it, as the host keeps them.
  const heard = (name, from) => eventsNamed(later, name).at(-1)?.value ?? from;
  assert.equal(heard('audio.settings.changed', opened.audioSettings).ready, true);
  assert.equal(heard('audio.changed', opened.audio).rate, 1.5);
});

test('saved page numbers that do not fit the book or its layout now are counted again', async () => {
  const { call, view, bookId, storage } = await withBook({}, sampleEpub({ chapters: 4 }));
  await call('open', { reference: { bookId } });
  assert.ok(await pagesFinal(view));
  const counted = (await call('state.get')).book.pageCount;
  await call('close');
  await call('storage.flush');
  const rows = await storage.client.query('SELECT layout, map FROM book_page_maps WHERE book_id = ?', [bookId]);
  assert.equal(rows.length, 1);
  const saved = JSON.parse(rows[0].map);
  const spoilt = (change) => JSON.stringify({ sections: saved.sections.map(change) });
  for (const map of [
    // The shown section's pages differ from its layout now.
    spoilt((entry, i) => (i === 0 ? { ...entry, pages: entry.pages + 1 } : entry)),
    // Pages that start before the one before them.
    spoilt((entry) => ({ ...entry, pageStarts: [...entry.pageStarts].reverse(), pages: 2 })),
    JSON.stringify({ sections: saved.sections.slice(1) }),
    JSON.stringify({ sections: 'many' }),
    'not a map',
  ]) {
    await storage.client.run('UPDATE book_page_maps SET map = ? WHERE book_id = ?', [
      map,
      bookId,
    ]);
    const reopened = await call('open', { reference: { bookId } });
    assert.equal(reopened.pagesFinal, false, map.slice(0, 60));
    assert.ok(await pagesFinal(view));
    assert.equal((await call('state.get')).book.pageCount, counted);
    await call('close');
    await call('storage.flush');
  }
  // Removing the book removes its numbers.
  await call('app.book.remove', { bookId, deleteReadingData: false });
  await call('storage.flush');
  assert.equal((await storage.client.query('SELECT * FROM book_page_maps')).length, 0);
});

test('a one-page book reads page 1 of 1', async () => {
  const { call, bookId } = await withBook({}, sampleEpub({ chapters: 1, paragraphs: 1 }));
  const opened = await call('open', { reference: { bookId } });
  assert.equal(opened.page, 1);
  assert.equal(opened.book.pageCount, 1);
  await call('navigation.page', { direction: 'next' });
  const after = await call('state.get');
  assert.equal(after.page, 1);
  assert.equal(after.book.pageCount, 1);
});

test('a document outside the reading order is passed over, opened by links, left', async () => {
  const files = sampleEpub({ paragraphs: 30 });
  files['OEBPS/content.opf'] = files['OEBPS/content.opf'].replace(
    '<itemref idref="ch2"/>',
    '<itemref idref="ch2" linear="no"/>',
  );
  const { call, view, bookId } = await withBook({}, files);
  const opened = await call('open', { reference: { bookId } });
  // The reading order keeps its numbers; the notes come after it.
  assert.deepEqual(
    opened.book.tableOfContents.map((entry) => [entry.title, entry.page > 1]),
    [
      ['Chapter 1', false],
      ['Chapter 2', true],
      ['Chapter 3', true],
    ],
  );
  const shown = () => view.mounted.at(-1);
  for (let turns = 0; turns < 50 && shown() === 'OEBPS/text/chapter1.xhtml'; turns += 1)
    await call('navigation.page', { direction: 'next' });
  assert.equal(shown(), 'OEBPS/text/chapter3.xhtml');
  assert.match((await call('state.get')).position.lastBlockId, /^s1-/);
  await call('navigation.page', { direction: 'previous' });
  assert.equal(shown(), 'OEBPS/text/chapter1.xhtml');
  const before = await call('state.get');
  const chapter1 = view.contents.at(-1);
  await view.actions.openLink('chapter2.xhtml#c2p3', chapter1);
  assert.equal(shown(), 'OEBPS/text/chapter2.xhtml');
  assert.equal((await call('state.get')).chapterId, 'toc-1');
  // Turning out of it, either way, goes back to the page the link was on.
  await call('navigation.page', { direction: 'previous' });
  assert.equal(shown(), 'OEBPS/text/chapter1.xhtml');
  assert.equal((await call('state.get')).page, before.page);
  assert.equal((await call('state.get')).chapterId, 'toc-0');
  await view.actions.openLink('chapter2.xhtml', chapter1);
  for (let turns = 0; turns < 50 && shown() === 'OEBPS/text/chapter2.xhtml'; turns += 1)
    await call('navigation.page', { direction: 'next' });
  assert.equal(shown(), 'OEBPS/text/chapter1.xhtml');
  assert.equal((await call('state.get')).page, before.page);
});

test('places kept while a repeated spine listing was a section each move to its section', async () => {
  const files = sampleEpub({ chapters: 3, cover: false });
  // The first chapter listed three times in a row, twice by a fragment inside it.
  files['OEBPS/content.opf'] = files['OEBPS/content.opf']
    .replace(
      '<item id="ch2"',
      `<item id="ch1b" href="text/chapter1.xhtml#c1p5" media-type="application/xhtml+xml"/>
    <item id="ch1c" href="text/chapter1.xhtml#c1p9" media-type="application/xhtml+xml"/>
    <item id="ch2"`,
    )
    .replace(
      '<itemref idref="ch2"/>',
      '<itemref idref="ch1b"/><itemref idref="ch1c"/><itemref idref="ch2"/>',
    );
  const { call, view, storage, bookId } = await withBook({}, files);
  const opened = await call('open', { reference: { bookId } });
  assert.equal(opened.book.tableOfContents.length, 3);
  await call('navigation.chapter', { targetId: opened.book.tableOfContents[1].id });
  const [start, end] = view.offsetsOf('Chapter 2, paragraph 3');
  await call('close');
  await call('storage.flush');
  // As kept before, by a reader that had not moved any place of the book yet: chapter 2 was
  // section 3, chapter 3 section 4.
  await storage.client.write([
    { statement: "DELETE FROM settings WHERE key LIKE 'reader.placesUnrepeated.%'", values: [] },
    { statement: 'DELETE FROM bookmarks WHERE book_id = ?', values: [bookId] },
    ...keptPlacesWrites(bookId, {
      position: { section: 4, offset: 30 },
      bookmarks: ['s3-o40', 's0-o10'],
      highlight: {
        id: 'c0ffee00-0000-4000-8000-000000000002',
        section: 3,
        start,
        end,
        text: 'Chapter 2, paragraph 3',
      },
    }),
  ]);
  // Moved once: opened again, they stay where the first opening put them.
  for (const round of ['moved', 'kept']) {
    const reopened = await call('open', { reference: { bookId } });
    assert.equal(reopened.position.lastBlockId, 's2-o30', round);
    assert.deepEqual(
      reopened.bookmarks.map((mark) => mark.blockId).sort(),
      ['s0-o10', 's1-o40'],
      round,
    );
    const [listed] = (await call('annotations.list', { offset: 0, limit: 10 })).annotations;
    assert.deepEqual(
      [listed.anchor.section, listed.anchor.startOffset, listed.start.blockId],
      [1, start, `s1-o${start}`],
      round,
    );
    await call('close');
    await call('storage.flush');
  }
});
