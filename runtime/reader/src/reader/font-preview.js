// "app.font.preview": a typeface's display name drawn in its own face, as a PNG image the host
// shows in its typeface list. The request is checked here; the page draws it (view/).
import { RuntimeError } from '../errors.js';
import { TYPEFACES } from '../view/bundled-fonts.js';

export const PREVIEW_LIMITS = {
  size: [8, 96],
  width: [1, 800],
  pixelRatio: [1, 4],
  maxHeight: 512,
  pngCharacters: 1000000,
  // A line of the display name: room for its ascenders and descenders.
  lineHeight: 1.4,
};

function inRange(value, [low, high]) {
  return typeof value === 'number' && Number.isFinite(value) && value >= low && value <= high;
}

// The display name of a built-in typeface: its id with its first letter upper-cased.
export function typefaceName(id) {
  return id.charAt(0).toUpperCase() + id.slice(1);
}

// args: {fontFamily, size, width, pixelRatio, color (32-bit ARGB)} → the checked request with
// the name to draw; a clear error for anything else. importedFonts: the imported typefaces
// ([{id, name}]) a family may also name.
export function previewRequest(args, importedFonts = []) {
  const { fontFamily, size, width, pixelRatio, color } = args ?? {};
  const imported =
    typeof fontFamily === 'string' ? importedFonts.find((font) => font.id === fontFamily) : null;
  if (typeof fontFamily !== 'string' || (!TYPEFACES[fontFamily] && !imported)) {
    throw new RuntimeError('invalid', 'There is no typeface by that name.');
  }
  if (
    !inRange(size, PREVIEW_LIMITS.size) ||
    !inRange(width, PREVIEW_LIMITS.width) ||
    !inRange(pixelRatio, PREVIEW_LIMITS.pixelRatio) ||
    !Number.isInteger(color) ||
    color < 0 ||
    color > 0xffffffff
  ) {
    throw new RuntimeError('invalid', 'The typeface preview request is out of range.');
  }
  const name = imported ? imported.name : typefaceName(fontFamily);
  return { fontFamily, name, imported: Boolean(imported), size, width, pixelRatio, color };
}

// The CSS colour of a 32-bit ARGB number.
export function cssColorOf(argb) {
  const alpha = Math.floor(argb / 0x1000000) / 255;
  return `rgba(${(argb >> 16) & 255}, ${(argb >> 8) & 255}, ${argb & 255}, ${alpha.toFixed(3)})`;
}
