// Draws typeface previews on a canvas of the page, in faces the page has loaded itself.
import { familyOf } from './bundled-fonts.js';
import { PREVIEW_LIMITS, cssColorOf } from '../reader/font-preview.js';
import { RuntimeError } from '../errors.js';

// fonts: the page's BundledFonts. request: a checked preview request (previewRequest).
export async function drawPreview(fonts, request) {
  const { fontFamily, name, size, width, pixelRatio, color } = request;
  const loaded = await fonts.apply(document, fontFamily, `tessik-font-${fontFamily}`);
  if (!loaded) throw new RuntimeError('unavailable', 'The typeface could not be loaded.');
  const font = `${size}px '${familyOf(fontFamily)}'`;
  const canvas = document.createElement('canvas');
  const context = canvas.getContext('2d');
  context.font = font;
  const logicalWidth = Math.min(width, Math.ceil(context.measureText(name).width) + 2);
  const logicalHeight = Math.min(
    PREVIEW_LIMITS.maxHeight,
    Math.ceil(size * PREVIEW_LIMITS.lineHeight),
  );
  canvas.width = Math.ceil(logicalWidth * pixelRatio);
  canvas.height = Math.ceil(logicalHeight * pixelRatio);
  // Sizing the canvas resets its state.
  context.scale(pixelRatio, pixelRatio);
  context.font = font;
  context.fillStyle = cssColorOf(color);
  context.textBaseline = 'middle';
  context.fillText(name, 1, logicalHeight / 2);
  const png = canvas.toDataURL('image/png').slice('data:image/png;base64,'.length);
  if (png.length > PREVIEW_LIMITS.pngCharacters) {
    throw new RuntimeError('too-large', 'The typeface preview is too large.');
  }
  return { png, width: logicalWidth, height: logicalHeight };
}
