// The map the host keeps for each book of the library page.
import { nativeFileUrl, pathOfFileUri } from '../host/native-files.js';

// A linked book's file lies in the reader's own folder: only removing it there removes the book.
export const LINKED_GUIDANCE =
  'This book was added through a folder. Remove its file from that folder first, then ' +
  'refresh the library.';

export function bookRecord(row, fileBase) {
  const progress = Math.max(0, Math.min(100, Number(row.progress) || 0));
  const pageCount = Number(row.page_count);
  return {
    id: row.id,
    title: row.title,
    author: row.author ?? '',
    coverUrl: coverUrl(row, fileBase),
    // Absent while unknown: a book not yet laid out has no count to show.
    ...(Number.isSafeInteger(pageCount) && pageCount > 0 ? { pageCount } : {}),
    annotationCount: Math.max(0, Number(row.annotation_count) || 0),
    locationProgress: Math.max(0, Math.min(100, Number(row.location_progress) || 0)),
    progress,
    dateStarted: row.date_started ?? null,
    dateCompleted: row.date_completed ?? null,
    format: row.format,
    linked: { missing: row.linked_missing === 1, removalGuidance: removalGuidance(row) },
    features: { audioDetected: row.has_audio === 1 },
    // A deleted copy counts only while no other copy of the same file is kept.
    cloud: {
      saved: row.cloud_saved > 0,
      deleted: !(row.cloud_saved > 0) && row.cloud_deleted > 0,
    },
  };
}

// Shown instead of the removal choices; empty where the book can be removed here.
function removalGuidance(row) {
  return row.linked_folder_id && row.linked_missing !== 1 ? LINKED_GUIDANCE : '';
}

// The reader's own cover before the book's.
function coverUrl(row, fileBase) {
  const file = row.edited_cover || row.cover_file;
  if (file) return nativeFileUrl(fileBase, `${row.folder_path}/${file}`);
  // A linked book's cover lies in the linked library's covers folder.
  if (typeof row.linked_thumbnail_uri === 'string') {
    try {
      return nativeFileUrl(fileBase, pathOfFileUri(row.linked_thumbnail_uri));
    } catch {
      return '';
    }
  }
  return '';
}
