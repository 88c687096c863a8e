// A book whose spine lists one document several times in a row is read with that document as
// one section. Places kept while each listing was a section of its own name sections by their
// old numbers, which now lie further on: they are moved to the sections now read. The document
// of a repeated listing is the same document, so an offset into it holds as it is.
import { blockId, parseBlockId } from './positions.js';

// The setting that says a book's places were moved already; they are moved once.
export function movedKey(bookId) {
  return `reader.placesUnrepeated.${bookId}`;
}

export class RepeatedPlaces {
  // format: the book's format; sections: old section number → section now read (repeated).
  constructor(format, sections) {
    this.format = format;
    this.sections = sections;
  }

  // The section now read for an old section number; numbers past the old listing (documents
  // outside the reading order, numbered after it) move back by the repeats left out.
  section(old) {
    if (!Number.isInteger(old) || old < 0) return old;
    if (old < this.sections.length) return this.sections[old];
    const now = new Set(this.sections).size;
    return old - (this.sections.length - now);
  }

  // A saved position {section, offset}, moved.
  place(saved) {
    return saved ? { ...saved, section: this.section(saved.section) } : saved;
  }

  // The highlights whose section moved, moved (changed in place and given back to be kept).
  annotations(annotations) {
    const moved = [];
    for (const annotation of annotations) {
      const anchor = annotation.anchor;
      if (!Number.isInteger(anchor?.section)) continue;
      const section = this.section(anchor.section);
      if (section === anchor.section) continue;
      annotation.anchor = { ...anchor, section };
      for (const end of ['start', 'end']) {
        const place = parseBlockId(annotation[end]?.blockId, this.format);
        if (place) {
          annotation[end] = { ...annotation[end], blockId: this.blockId(place) };
        }
      }
      moved.push(annotation);
    }
    return moved;
  }

  // → [{from, to}] for the bookmarks whose section moved.
  bookmarks(bookmarks) {
    const moves = [];
    for (const mark of bookmarks) {
      const place = parseBlockId(mark.blockId, this.format);
      if (!place || this.section(place.section) === place.section) continue;
      moves.push({ from: mark, to: { ...mark, blockId: this.blockId(place) } });
    }
    return moves;
  }

  blockId({ section, offset }) {
    return blockId(this.format, this.section(section), offset);
  }
}
