import { test } from 'node:test';
import assert from 'node:assert/strict';
import { zipSync, inflateSync, strToU8, strFromU8 } from 'fflate';
import { ZipReader } from '../reader/src/reader/formats/zip-reader.js';

function ranged(bytes) {
  const reads = [];
  const readRange = async (offset, length) => {
    reads.push([offset, length]);
    return bytes.subarray(offset, offset + length);
  };
  return { readRange, reads };
}

const inflate = (bytes, size) => inflateSync(bytes, { out: new Uint8Array(size) });

test('entries are read by range, stored or deflated, without reading the rest', async () => {
  const big = 'x'.repeat(300000);
  const bytes = zipSync({
    mimetype: [strToU8('application/epub+zip'), { level: 0 }],
    'OEBPS/big.xhtml': [strToU8(`<p>${big}</p>`), { level: 9 }],
    'OEBPS/fonts/f.woff2': [new Uint8Array([1, 2, 3, 4]), { level: 0 }],
    'OEBPS/images/huge.png': [new Uint8Array(500000).fill(7), { level: 0 }],
  });
  const { readRange, reads } = ranged(bytes);
  const zip = await ZipReader.open(readRange, bytes.length, inflate);
  assert.ok(zip.has('OEBPS/big.xhtml'));
  assert.equal(strFromU8(await zip.read('OEBPS/big.xhtml')), `<p>${big}</p>`);
  const before = reads.length;
  assert.deepEqual([...(await zip.read('OEBPS/fonts/f.woff2'))], [1, 2, 3, 4]);
  assert.deepEqual(
    reads.slice(before).map(([, length]) => length),
    [30, 4],
  );
  assert.equal(strFromU8(await zip.read('mimetype')), 'application/epub+zip');
  const readBytes = reads.reduce((sum, [, length]) => sum + length, 0);
  assert.ok(readBytes < bytes.length - 400000);
  await assert.rejects(zip.read('nope.xhtml'), { code: 'missing-content' });
});

test('a damaged archive gives a clear error', async () => {
  const bytes = zipSync({ 'a.txt': [strToU8('hello hello hello'), { level: 9 }] });
  const cut = bytes.subarray(0, bytes.length - 10);
  await assert.rejects(ZipReader.open(ranged(cut).readRange, cut.length, inflate), {
    code: 'invalid-book',
  });
  const corrupt = Uint8Array.from(bytes);
  corrupt[35] ^= 0xff;
  corrupt[36] ^= 0xff;
  const zip = await ZipReader.open(ranged(corrupt).readRange, corrupt.length, inflate);
  await assert.rejects(zip.read('a.txt'), { code: 'invalid-book' });
  await assert.rejects(ZipReader.open(ranged(new Uint8Array(10)).readRange, 10, inflate), {
    code: 'invalid-book',
  });
});

test('entries stored one after another are read together, as single reads give them', async () => {
  const files = {};
  for (let index = 0; index < 12; index += 1) {
    files[`OEBPS/s${index}.xhtml`] = [strToU8(`<p>section ${index} `.repeat(400)), { level: 9 }];
  }
  files['OEBPS/images/gap.png'] = [new Uint8Array(200000).fill(3), { level: 0 }];
  files['OEBPS/after.xhtml'] = [strToU8('<p>after the picture</p>'), { level: 0 }];
  const bytes = zipSync(files);
  const { readRange, reads } = ranged(bytes);
  const zip = await ZipReader.open(readRange, bytes.length, inflate);
  const paths = [...Object.keys(files).filter((path) => path.endsWith('.xhtml')), 'nope.xhtml'];
  const before = reads.length;
  const found = await zip.readMany(paths.reverse());
  // The twelve sections lie together; the picture between them and the last is too large a gap.
  assert.equal(reads.length - before, 2);
  assert.deepEqual([...found.keys()].sort(), paths.filter((path) => path !== 'nope.xhtml').sort());
  for (const [path, text] of found) {
    assert.equal(strFromU8(text), strFromU8(await zip.read(path)), path);
  }
});

test('an entry that cannot be read together is left for the single read to report', async () => {
  const bytes = zipSync({
    'a.xhtml': [strToU8('first '.repeat(50)), { level: 9 }],
    'b.xhtml': [strToU8('second '.repeat(50)), { level: 9 }],
  });
  const corrupt = Uint8Array.from(bytes);
  // The second entry's local header signature.
  const second = bytes.findIndex(
    (_, at) => at > 0 && bytes[at] === 0x50 && bytes[at + 1] === 0x4b && bytes[at + 2] === 3,
  );
  corrupt[second] ^= 0xff;
  const zip = await ZipReader.open(ranged(corrupt).readRange, corrupt.length, inflate);
  const found = await zip.readMany(['a.xhtml', 'b.xhtml']);
  assert.deepEqual([...found.keys()], ['a.xhtml']);
  assert.equal(strFromU8(found.get('a.xhtml')), 'first '.repeat(50));
  await assert.rejects(zip.read('b.xhtml'), { code: 'invalid-book' });
});
