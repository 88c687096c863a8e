import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import {
  bookFileUrl,
  nativeFileUrl,
  nativeFileUrlOfUri,
  pathOfFileUri,
} from '../reader/src/host/native-files.js';
import { escapedBytes, fileUrlOfBytes } from '../test-support/file-bytes.js';

const BASE = 'http://127.0.0.1:54017/native-file/T';

// A small fixed-seed generator, so that a failure names the same bytes every run.
function randomBytes(seed) {
  let state = seed;
  return (length) =>
    Buffer.from(
      Array.from({ length }, () => {
        state = (state * 1103515245 + 12345) % 2 ** 31;
        return state % 256;
      }),
    );
}

// Names as a system may hold them: any bytes but NUL and "/".
function randomName(next) {
  const bytes = next(1 + (next(1)[0] % 24)).filter((byte) => byte !== 0 && byte !== 0x2f);
  return bytes.length ? Buffer.from(bytes) : Buffer.from('x');
}

test('a file address carries any bytes of its path to the native-file route and back', () => {
  const next = randomBytes(20261217);
  for (let round = 0; round < 3000; round += 1) {
    const name = randomName(next);
    if (name.every((byte) => byte === 0x2e)) continue;
    const path = Buffer.concat([Buffer.from('/shelf/'), name]);
    const address = nativeFileUrlOfUri(BASE, fileUrlOfBytes(path));
    assert.ok(address.startsWith(`${BASE}/`), address);
    assert.deepEqual(escapedBytes(address.slice(BASE.length)), path, path.toString('hex'));
    assert.equal(
      pathOfFileUri(fileUrlOfBytes(path)),
      new TextDecoder().decode(path),
      path.toString('hex'),
    );
  }
});

test('UTF-8 paths keep the texts and addresses they always had', () => {
  const paths = [
    '/shelf/plain.epub',
    '/shelf/café au lait.txt',
    '/shelf/caf%E9.epub',
    "/shelf/a #?[]!$&'()*+,;=:@~.md",
    '/shelf/\uFFFD.pdf',
    '/書/📩 mail.html',
  ];
  for (const path of paths) {
    const uri = pathToFileURL(path).href;
    assert.equal(pathOfFileUri(uri), path);
    assert.equal(nativeFileUrlOfUri(BASE, uri), nativeFileUrl(BASE, path));
    // The executable writes a file URL with more escapes than node does; it says the same.
    const escaped = `file://${path.split('/').map(encodeURIComponent).join('/')}`;
    assert.equal(pathOfFileUri(escaped), path);
    assert.equal(nativeFileUrlOfUri(BASE, escaped), nativeFileUrl(BASE, path));
  }
});

test('a byte that is no UTF-8 shows as U+FFFD and stays itself in the address', () => {
  const cases = [
    ['file:///shelf/caf%E9.epub', '/shelf/caf\uFFFD.epub', `${BASE}/shelf/caf%E9.epub`],
    ['file:///sh%E9lf/caf%E8.epub', '/sh\uFFFDlf/caf\uFFFD.epub', `${BASE}/sh%E9lf/caf%E8.epub`],
    ['file:///shelf/%FF%25.txt', '/shelf/\uFFFD%.txt', `${BASE}/shelf/%FF%25.txt`],
  ];
  for (const [uri, shown, address] of cases) {
    assert.equal(pathOfFileUri(uri), shown);
    assert.equal(nativeFileUrlOfUri(BASE, uri), address);
  }
  // A linked book is read by its address, an imported one from reader storage.
  const linked = { linked_source_uri: cases[0][0], folder_path: '/shelf', source_file: 'x' };
  assert.equal(bookFileUrl(BASE, linked), cases[0][2]);
  const imported = { linked_source_uri: null, folder_path: '/data/b1', source_file: 's.epub' };
  assert.equal(bookFileUrl(BASE, imported), `${BASE}/data/b1/s.epub`);
});

test('addresses that are no plain file path are refused', () => {
  for (const uri of ['file:///shelf//x.txt', 'file:///shelf/', 'https://x.org/a']) {
    assert.throws(() => nativeFileUrlOfUri(BASE, uri), Error, uri);
  }
  assert.throws(() => pathOfFileUri('file:///shelf/%G1.txt'), URIError);
  assert.throws(() => pathOfFileUri('https://x.org/a'), Error);
});
