// Many EPUBs obfuscate their embedded fonts so that they cannot be lifted out of the book as
// they are: the first bytes of the font are XORed with a key made from the book's identifier,
// and META-INF/encryption.xml lists the files treated so. The page has to undo it before the
// engine can load them.
import { resolveArchivePath } from './archive-paths.js';
import { elements, first, attribute } from './xml-tree.js';

export const IDPF_ALGORITHM = 'http://www.idpf.org/2008/embedding';
export const ADOBE_ALGORITHM = 'http://ns.adobe.com/pdf/enc#RC';

const OBFUSCATED_LENGTH = { [IDPF_ALGORITHM]: 1040, [ADOBE_ALGORITHM]: 1024 };

// Archive path → algorithm, for the files encryption.xml says are obfuscated. Files under real
// encryption are left out: nothing here can read them.
export function obfuscatedFiles(parseXml, text) {
  const files = new Map();
  let document;
  try {
    document = parseXml(text);
  } catch {
    return files;
  }
  if (!document || elements(document, 'parsererror').length) return files;
  for (const data of elements(document, 'encrypteddata')) {
    const algorithm = attribute(first(data, 'encryptionmethod'), 'Algorithm').trim();
    const path = resolveArchivePath('', attribute(first(data, 'cipherreference'), 'URI').trim());
    if (path && OBFUSCATED_LENGTH[algorithm]) files.set(path, algorithm);
  }
  return files;
}

// The keys of both schemes for a book. uniqueIdentifier and identifiers are the texts of the
// package's dc:identifier elements as written; sha1(bytes) → Promise<Uint8Array>.
export async function obfuscationKeys({ uniqueIdentifier, identifiers }, sha1) {
  // Only these four characters are dropped from the identifier, not every kind of space.
  const idpfText = String(uniqueIdentifier ?? '').replace(/[\u0020\u0009\u000d\u000a]/g, '');
  const idpf = idpfText ? await sha1(new TextEncoder().encode(idpfText)) : null;
  return { [IDPF_ALGORITHM]: idpf, [ADOBE_ALGORITHM]: adobeKey(identifiers ?? []) };
}

// The 16 bytes of the book's first "urn:uuid:" identifier.
function adobeKey(identifiers) {
  for (const identifier of identifiers) {
    const match = /^\s*urn:uuid:([0-9a-f-]+)\s*$/i.exec(identifier);
    const hex = match ? match[1].replace(/-/g, '') : '';
    if (hex.length === 32) {
      return Uint8Array.from({ length: 16 }, (_, i) => parseInt(hex.slice(i * 2, i * 2 + 2), 16));
    }
  }
  return null;
}

// The font as it was before obfuscation; the bytes unchanged when the key is unknown.
export function deobfuscate(bytes, algorithm, keys) {
  const key = keys[algorithm];
  if (!key || !key.length) return bytes;
  const plain = Uint8Array.from(bytes);
  const end = Math.min(plain.length, OBFUSCATED_LENGTH[algorithm]);
  for (let i = 0; i < end; i += 1) plain[i] ^= key[i % key.length];
  return plain;
}
