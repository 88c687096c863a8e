// A reader's own typeface: the font files chosen in the system's panel (staged by the native
// "ReaderFontPicker"), checked here, saved into "ReaderFontStore" under their SHA-256 and
// recorded as an imported typeface. One selection is under way at a time; it is kept in the
// reader database so that a restart can finish it.
import { RuntimeError } from '../errors.js';
import { FontFileProblem, readFontFile, styleName } from './font-file.js';
import { readInPieces } from './saved-fonts.js';
import { bookRecord } from '../library/book-record.js';

export const FONT_SELECTION_LIMITS = {
  // The picker's own bound on a selection.
  files: 32,
  // The saved font store keeps at most this many fonts.
  faces: 256,
};

const PROBLEMS = {
  unreadable: 'It could not be read.',
  notLoaded: 'The page could not load it as a font.',
};

export class FontSelections {
  // native: the page's plugin client; saved: the SavedFonts. fonts: the FontsRepository. books:
  // the BooksRepository. sha256(bytes) → hex text; checkFace(bytes) → whether the page loads
  // the face; newId(); now(); emit(event, value).
  constructor({ native, saved, fonts, books, fileBase, sha256, checkFace, newId, now, emit }) {
    Object.assign(this, { native, saved, fonts, books, fileBase, sha256, checkFace, newId, now });
    this.emit = emit;
    this.turn = Promise.resolve();
  }

  // The picker serves one request at a time, and a selection's steps build on each other.
  serial(work) {
    const next = this.turn.then(work, work);
    this.turn = next.catch(() => {});
    return next;
  }

  picker(method, options) {
    return this.native.request('ReaderFontPicker', method, options);
  }

  pick(args) {
    return this.serial(async () => {
      const bookId = args?.bookId;
      if (typeof bookId !== 'string' || !(await this.books.get(bookId))) {
        throw new RuntimeError('not-found', 'The book is not in the library.');
      }
      const pending = await this.fonts.pending();
      if (pending) await this.end(pending.requestId);
      const requestId = `font-${this.newId()}`;
      await this.fonts.begin({ requestId, bookId, now: this.now() });
      try {
        const answer = await this.picker('pick', { requestId });
        if (answer?.cancelled === true) {
          await this.end(requestId);
          return { cancelled: true };
        }
        const selection = await this.checked(requestId, answer, []);
        await this.fonts.keep(requestId, selection);
        return selectionReply({ requestId, bookId }, selection);
      } catch (failure) {
        // A choice that failed leaves nothing staged and nothing to recover.
        await this.end(requestId).catch(() => {});
        throw failure;
      }
    });
  }

  // Other styles of the family: the picker's folder panel, keeping the faces that passed.
  folder(args) {
    return this.serial(async () => {
      const row = await this.selectionOf(args);
      if (row.state === 'saved') {
        throw new RuntimeError('invalid', 'The fonts of this selection are saved already.');
      }
      const kept = row.selection.faces ?? [];
      const answer = await this.picker('folder', {
        requestId: row.requestId,
        keep: kept.map((face) => face.fileId),
      });
      // A folder panel closed without a choice leaves the selection as it was.
      if (answer?.cancelled === true) return selectionReply(row, row.selection);
      const selection = await this.checked(row.requestId, answer, kept);
      selection.fileName = row.selection.fileName ?? selection.fileName;
      await this.fonts.keep(row.requestId, selection);
      return selectionReply(row, selection);
    });
  }

  // Saves each face that passed, then records the families and marks the selection saved in
  // one transaction; on any failure nothing is recorded and no unused saved font stays.
  import(args) {
    return this.serial(async () => {
      const row = await this.selectionOf(args);
      if (row.state === 'saved') {
        return savedReply(row, row.selection, await this.fonts.importedFonts());
      }
      const faces = row.selection.faces ?? [];
      if (!faces.length) {
        throw new RuntimeError('invalid', 'No font of this selection can be imported.');
      }
      const known = await this.fonts.importedFonts();
      const failed = (error) => ({
        ...selectionReply(row, row.selection),
        imported: false,
        error,
      });
      const hashes = new Set([...hashesOf(known), ...faces.map((face) => face.hash)]);
      if (hashes.size > FONT_SELECTION_LIMITS.faces) {
        return failed('The reader keeps at most 256 imported font faces.');
      }
      let importedFonts;
      const families = await this.families(faces);
      const selection = { ...row.selection, selectedFamilyId: families[0].id };
      try {
        for (const face of faces) {
          const bytes = await this.readStaged(row.requestId, face.fileId, face.size);
          if ((await this.sha256(bytes)) !== face.hash) {
            throw new RuntimeError('changed', 'A font file changed after it was checked.');
          }
          await this.saved.save(face.hash, bytes);
        }
        importedFonts = await this.fonts.saveImport({
          requestId: row.requestId,
          families,
          selection,
          now: this.now(),
        });
      } catch (failure) {
        await this.saved.retain(hashesOf(await this.fonts.importedFonts())).catch(() => {});
        return failed(`The fonts could not be saved: ${failure?.message ?? failure}`);
      }
      await this.retain(importedFonts);
      return savedReply(row, selection, importedFonts);
    });
  }

  // "app.font.applied" and "app.font.cancel": the selection ends; an id that names none is
  // answered with nothing to do.
  finish(args, { cancelled }) {
    return this.serial(async () => {
      if (typeof args?.requestId !== 'string') {
        throw new RuntimeError('invalid', 'The font selection is missing.');
      }
      const pending = await this.fonts.pending();
      if (pending?.requestId !== args.requestId) return {};
      await this.end(pending.requestId);
      // A selection cancelled after a failed save may have left partial fonts behind.
      if (cancelled) await this.retain(await this.fonts.importedFonts());
      return {};
    });
  }

  // The selection an earlier run left open, for "app.files.recover": {} when there is none.
  recover() {
    return this.serial(async () => {
      const row = await this.fonts.pending();
      if (!row) return {};
      const book = await this.books.get(row.bookId);
      if (!book) {
        await this.end(row.requestId);
        return {};
      }
      const recovered = { kind: 'font', book: bookRecord(book, this.fileBase) };
      if (row.state === 'saved') {
        return {
          ...recovered,
          ...savedReply(row, row.selection, await this.fonts.importedFonts()),
        };
      }
      let answer;
      try {
        answer = await this.picker('recover', { requestId: row.requestId });
      } catch (failure) {
        await this.end(row.requestId).catch(() => {});
        throw failure;
      }
      if (!Array.isArray(answer?.files)) {
        await this.end(row.requestId);
        return {};
      }
      const selection = await this.checked(row.requestId, answer, []);
      await this.fonts.keep(row.requestId, selection);
      return { ...recovered, ...selectionReply(row, selection) };
    });
  }

  async selectionOf(args) {
    const requestId = args?.requestId;
    const row = typeof requestId === 'string' ? await this.fonts.pending() : null;
    if (!row || row.requestId !== requestId) {
      throw new RuntimeError('not-found', 'There is no font selection by that id.');
    }
    return row;
  }

  async end(requestId) {
    await this.picker('finish', { requestId });
    await this.fonts.end(requestId);
  }

  async retain(importedFonts) {
    try {
      await this.saved.retain(hashesOf(importedFonts));
    } catch (failure) {
      // The fonts are saved and recorded; what is left is unused files, worth a word only.
      this.emit?.('storage.error', `Unused saved fonts could not be removed: ${failure.message}`);
    }
  }

  // The picker's answer checked file by file: kept faces stay, each new file passes or gives
  // one issue naming it. Gives {faces, issues, fileName}.
  async checked(requestId, answer, kept) {
    const files = answer?.files;
    if (!Array.isArray(files) || files.length > FONT_SELECTION_LIMITS.files) {
      throw new RuntimeError(
        'invalid',
        'The font picker answered a selection the reader refuses.',
      );
    }
    const faces = [...kept];
    const issues = [];
    for (const entry of files) {
      if (kept.some((face) => face.fileId === entry?.id)) continue;
      const name = fileNameOf(entry);
      if (typeof entry?.error === 'string') {
        issues.push(`${name}: ${entry.error}`);
        continue;
      }
      try {
        const face = await this.checkedFace(requestId, entry, name);
        // The same font chosen twice (or found again in its folder) is one face.
        if (!faces.some((each) => each.hash === face.hash)) faces.push(face);
      } catch (failure) {
        if (!(failure instanceof FontFileProblem)) throw failure;
        issues.push(`${name}: ${failure.message}`);
      }
    }
    return {
      faces,
      issues,
      fileName: files.length ? fileNameOf(answer.file ?? files[0]) : undefined,
    };
  }

  async checkedFace(requestId, entry, name) {
    if (typeof entry?.id !== 'string') throw new FontFileProblem(PROBLEMS.unreadable);
    const bytes = await this.readStaged(requestId, entry.id, entry.size);
    const { family, style, weight } = readFontFile(bytes);
    const hash = await this.sha256(bytes);
    if (!this.checkFace || !(await this.checkFace(bytes))) {
      throw new FontFileProblem(PROBLEMS.notLoaded);
    }
    return { fileId: entry.id, file: name, family, style, weight, hash, size: bytes.length };
  }

  async readStaged(requestId, id, size) {
    try {
      return await readInPieces(size, (offset, length) =>
        this.picker('read', { requestId, id, offset, length }),
      );
    } catch {
      throw new FontFileProblem(PROBLEMS.unreadable);
    }
  }

  // The faces grouped by family, in the order of their first face, each with its stable id.
  async families(faces) {
    const families = [];
    for (const face of faces) {
      let family = families.find((each) => each.name === face.family);
      if (!family) {
        family = { id: await this.familyId(face.family), name: face.family, faces: [] };
        families.push(family);
      }
      family.faces.push({ hash: face.hash, style: face.style, weight: face.weight });
    }
    return families;
  }

  // The same family name always gives the same id, whoever imports it and how often.
  async familyId(name) {
    const hex = await this.sha256(new TextEncoder().encode(name));
    return `imported:${hex.slice(0, 32)}`;
  }
}

function fileNameOf(entry) {
  const name = typeof entry?.name === 'string' ? entry.name.trim() : '';
  return name || 'A font file';
}

function hashesOf(importedFonts) {
  const hashes = new Set();
  for (const font of importedFonts) {
    for (const face of font.faces ?? []) hashes.add(face.hash);
  }
  return [...hashes];
}

// The font selection as the import panel reads it.
function selectionReply(row, selection) {
  const faces = selection.faces ?? [];
  const families = [];
  for (const face of faces) {
    let family = families.find((each) => each.name === face.family);
    if (!family) {
      family = { name: face.family, faces: [] };
      families.push(family);
    }
    family.faces.push({ style: styleName(face.style), weight: face.weight });
  }
  return {
    requestId: row.requestId,
    bookId: row.bookId,
    ...(selection.fileName ? { file: { name: selection.fileName } } : {}),
    validated: faces.length > 0,
    needsApplication: false,
    families,
    issues: selection.issues ?? [],
    folderAvailable: true,
  };
}

// Saved, still to be made the reader font.
function savedReply(row, selection, importedFonts) {
  return {
    ...selectionReply(row, selection),
    imported: true,
    importedFonts,
    selectedFamilyId: selection.selectedFamilyId,
    needsApplication: true,
    folderAvailable: false,
  };
}
