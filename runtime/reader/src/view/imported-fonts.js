// Imported typefaces in the page: the check that the page's engine loads a face at all, and the
// faces of a typeface put at blob: addresses for the page and its book frames.
import { IMPORTED_TYPEFACES, importedFamilyOf, importedFontCss } from './bundled-fonts.js';

// A face that has not loaded by then counts as one the page cannot use.
const CHECK_WAIT_MS = 5000;

export async function faceLoads(bytes) {
  if (typeof FontFace !== 'function') return false;
  let timer;
  try {
    const face = new FontFace('tessik-face-check', bytes);
    await Promise.race([
      face.load(),
      new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error('timed out')), CHECK_WAIT_MS);
      }),
    ]);
    return face.status === 'loaded';
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

// font: {id, faces: [{bytes, style, weight}]}. The addresses of faces it replaces stay valid:
// a book frame laid out with them may still load their other styles.
export function useImported({ id, faces }) {
  const withUrls = faces.map((face) => ({
    url: URL.createObjectURL(new Blob([face.bytes], { type: 'font/sfnt' })),
    style: face.style,
    weight: face.weight,
  }));
  IMPORTED_TYPEFACES.set(id, { family: importedFamilyOf(id), css: importedFontCss(id, withUrls) });
}
