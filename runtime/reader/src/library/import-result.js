// Checks the native import's answer before anything of it is used: ids and hashes become parts
// of storage paths, so they must be exactly the shapes the import makes.
import { RuntimeError } from '../errors.js';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const HASH = /^[0-9a-f]{64}$/;
const FORMATS = ['epub', 'pdf', 'html', 'markdown', 'txt'];

export function checkImportResult(result) {
  const format = result?.format ?? 'epub';
  const valid =
    result &&
    typeof result === 'object' &&
    typeof result.stageId === 'string' &&
    UUID.test(result.stageId) &&
    typeof result.sourceHash === 'string' &&
    HASH.test(result.sourceHash) &&
    FORMATS.includes(format) &&
    Array.isArray(result.entries ?? []);
  if (!valid) {
    throw new RuntimeError('import', 'The book import gave an answer the reader cannot use.');
  }
  return {
    stageId: result.stageId.toLowerCase(),
    sourceHash: result.sourceHash,
    sourceBytes: Number.isSafeInteger(result.sourceBytes) ? result.sourceBytes : 0,
    format,
    fileName: typeof result.fileName === 'string' ? result.fileName : '',
    entries: (result.entries ?? []).filter((entry) => entry && typeof entry.path === 'string'),
  };
}

export function isStageId(text) {
  return typeof text === 'string' && UUID.test(text);
}

// The title a book without its own metadata shows: its file name without the extension.
export function titleFromFileName(fileName) {
  const base = String(fileName).split(/[\\/]/).pop() ?? '';
  const stem = base.includes('.') ? base.slice(0, base.lastIndexOf('.')) : base;
  return stem.replace(/[_]+/g, ' ').trim() || 'Untitled';
}
