// A section's own narration (an EPUB media overlay): the SMIL document's clips in reading
// order, each a fragment of the text and the stretch of an audio file that speaks it.
import { RuntimeError } from '../../errors.js';
import { resolveArchivePath, fragmentOf } from './archive-paths.js';
import { elements, first, attribute } from './xml-tree.js';

// A book's overlay is bounded like any document it holds: no more clips than this per section.
export const MAX_CLIPS = 20000;

// clips: [{fragment, audio (archive path), begin, end (seconds; end null = to the file's end)}]
// of the section at `sectionPath`, in the order the SMIL plays them; a passage with no audio
// clip has audio null (the reader's voice reads it). A SMIL document that does not parse is
// reported, not played as silence.
export function overlayClips(parseXml, smilText, smilPath, sectionPath) {
  let document = null;
  try {
    document = parseXml(smilText);
  } catch {
    // Reported below, as a document with a parser error is.
  }
  if (!document || elements(document, 'parsererror').length) {
    throw new RuntimeError('invalid-book', `The book's narration ${smilPath} cannot be read.`);
  }
  const clips = [];
  for (const par of elements(document, 'par')) {
    if (clips.length >= MAX_CLIPS) break;
    const text = first(par, 'text');
    if (!text) continue;
    const source = attribute(text, 'src');
    const fragment = fragmentOf(source);
    const path = resolveArchivePath(smilPath, source.split('#')[0]);
    if (!fragment || path !== sectionPath) continue;
    const audio = first(par, 'audio');
    if (!audio) {
      clips.push({ fragment, audio: null, begin: 0, end: null });
      continue;
    }
    const audioPath = resolveArchivePath(smilPath, attribute(audio, 'src'));
    if (!audioPath) continue;
    const begin = clockValue(attribute(audio, 'clipBegin')) ?? 0;
    const end = clockValue(attribute(audio, 'clipEnd'));
    if (end !== null && end <= begin) continue;
    clips.push({ fragment, audio: audioPath, begin, end });
  }
  return clips;
}

// SMIL clock values: "1:02:03.5", "02:03.5", "3.5", "3.5s", "500ms", "1.5min", "2h"; null for
// none or anything else.
export function clockValue(text) {
  const value = String(text ?? '').trim();
  if (!value) return null;
  const full = /^(?:(\d+):)?([0-5]?\d):([0-5]\d(?:\.\d+)?)$/.exec(value);
  if (full) return Number(full[1] ?? 0) * 3600 + Number(full[2]) * 60 + Number(full[3]);
  const timed = /^(\d+(?:\.\d+)?)(h|min|s|ms)?$/.exec(value);
  if (!timed) return null;
  const scale = { h: 3600, min: 60, s: 1, ms: 0.001 }[timed[2] ?? 's'];
  return Number(timed[1]) * scale;
}
