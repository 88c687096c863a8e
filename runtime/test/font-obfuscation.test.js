import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { DOMParser } from '@xmldom/xmldom';
import {
  ADOBE_ALGORITHM,
  IDPF_ALGORITHM,
  deobfuscate,
  obfuscatedFiles,
  obfuscationKeys,
} from '../reader/src/reader/formats/font-obfuscation.js';
import { parsePackage } from '../reader/src/reader/formats/epub-package.js';

const parseXml = (text) =>
  new DOMParser({ onError: () => {} }).parseFromString(text, 'application/xml');
const sha1 = async (bytes) => new Uint8Array(createHash('sha1').update(bytes).digest());

// A font-like byte run longer than the obfuscated prefix of either scheme.
const font = Uint8Array.from({ length: 3000 }, (_, i) => (i * 7 + 3) & 0xff);

function xorPrefix(bytes, key, length) {
  const out = Uint8Array.from(bytes);
  for (let i = 0; i < Math.min(length, out.length); i += 1) out[i] ^= key[i % key.length];
  return out;
}

const encryption = `<?xml version="1.0"?>
<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container"
  xmlns:enc="http://www.w3.org/2001/04/xmlenc#">
 <enc:EncryptedData>
  <enc:EncryptionMethod Algorithm="${IDPF_ALGORITHM}"/>
  <enc:CipherData><enc:CipherReference URI="OEBPS/fonts/Serif%20Book.otf"/></enc:CipherData>
 </enc:EncryptedData>
 <enc:EncryptedData>
  <enc:EncryptionMethod Algorithm="${ADOBE_ALGORITHM}"/>
  <enc:CipherData><enc:CipherReference URI="OEBPS/fonts/sans.ttf"/></enc:CipherData>
 </enc:EncryptedData>
 <enc:EncryptedData>
  <enc:EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes128-cbc"/>
  <enc:CipherData><enc:CipherReference URI="OEBPS/text/locked.xhtml"/></enc:CipherData>
 </enc:EncryptedData>
 <enc:EncryptedData>
  <enc:EncryptionMethod Algorithm="${IDPF_ALGORITHM}"/>
  <enc:CipherData><enc:CipherReference URI="//elsewhere.example/outside.otf"/></enc:CipherData>
 </enc:EncryptedData>
</encryption>`;

test('encryption.xml names the obfuscated fonts, not encrypted ones nor other hosts', () => {
  assert.deepEqual(
    [...obfuscatedFiles(parseXml, encryption)],
    [
      ['OEBPS/fonts/Serif Book.otf', IDPF_ALGORITHM],
      ['OEBPS/fonts/sans.ttf', ADOBE_ALGORITHM],
    ],
  );
  assert.equal(obfuscatedFiles(parseXml, '<not xml').size, 0);
});

test('fonts obfuscated by either scheme come back as they were', async () => {
  const pack = parsePackage(
    parseXml,
    `<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="pub-id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="isbn">urn:isbn:9780000000001</dc:identifier>
<dc:identifier id="pub-id">
  urn:uuid:0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9\u00a0</dc:identifier>
<dc:title>Fonts</dc:title></metadata>
<manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest>
<spine><itemref idref="c"/></spine></package>`,
    'OEBPS/content.opf',
  );
  const keys = await obfuscationKeys(pack, sha1);
  // The key keeps every character but the four plain white spaces, here the no-break space.
  const idpfKey = await sha1(
    new TextEncoder().encode('urn:uuid:0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9\u00a0'),
  );
  const adobeKey = Uint8Array.from(Buffer.from('0a1b2c3d4e5f60718293a4b5c6d7e8f9', 'hex'));
  assert.deepEqual(keys[IDPF_ALGORITHM], idpfKey);
  assert.deepEqual(keys[ADOBE_ALGORITHM], adobeKey);

  const idpfStored = xorPrefix(font, idpfKey, 1040);
  assert.deepEqual(deobfuscate(idpfStored, IDPF_ALGORITHM, keys), font);
  assert.notDeepEqual(idpfStored.subarray(1030, 1040), font.subarray(1030, 1040));

  const adobeStored = xorPrefix(font, adobeKey, 1024);
  assert.deepEqual(deobfuscate(adobeStored, ADOBE_ALGORITHM, keys), font);

  // A short font is undone over its own length; without a urn:uuid there is no Adobe key and
  // the bytes stay as they are.
  const short = font.subarray(0, 100);
  assert.deepEqual(deobfuscate(xorPrefix(short, idpfKey, 1040), IDPF_ALGORITHM, keys), short);
  const noUuid = await obfuscationKeys({ uniqueIdentifier: 'x', identifiers: ['urn:isbn:1'] }, sha1);
  assert.equal(noUuid[ADOBE_ALGORITHM], null);
  assert.equal(deobfuscate(adobeStored, ADOBE_ALGORITHM, noUuid), adobeStored);
});
