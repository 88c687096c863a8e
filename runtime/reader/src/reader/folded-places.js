// A plain-text or Markdown book read when it was one section kept its places counted over the
// whole text. Now that it is divided, such a place lies past the end of its section: counted on
// over the sections after it, it is the same place, since each section's text is that stretch
// of the whole. Places within their section are left as they are.
import { blockId, parseBlockId } from './positions.js';

export class PlaceFolder {
  // book: the open book; textOf(section) → Promise of its ReadingText.
  constructor(book, textOf) {
    this.book = book;
    this.textOf = textOf;
    this.lengths = [];
  }

  // Only a divided text book can hold such places; nothing is read for any other.
  get applies() {
    const { format, sections } = this.book.model;
    return (format === 'txt' || format === 'markdown') && sections.length > 1;
  }

  // → {section, offset, shift}: the section that holds `offset` of `section` counted on, and
  // how far the offset moved back.
  async fold(section, offset) {
    let shift = 0;
    const last = this.book.model.sections.length - 1;
    while (this.applies && section < last && offset - shift > 0) {
      const length = await this.lengthOf(section);
      if (offset - shift < length) break;
      shift += length;
      section += 1;
    }
    return { section, offset: offset - shift, shift };
  }

  async lengthOf(section) {
    this.lengths[section] ??= (await this.textOf(section)).raw.length;
    return this.lengths[section];
  }

  // The highlights whose passage starts past their section's end, moved to where it lies; the
  // moved ones are given back to be kept.
  async foldAnnotations(annotations) {
    const moved = [];
    for (const annotation of annotations) {
      const anchor = annotation.anchor;
      if (!Number.isInteger(anchor?.section) || !Number.isInteger(anchor.startOffset)) continue;
      const place = await this.fold(anchor.section, anchor.startOffset);
      if (!place.shift) continue;
      const format = this.book.model.format;
      const endOffset = anchor.endOffset - place.shift;
      annotation.anchor = {
        ...anchor,
        section: place.section,
        startOffset: place.offset,
        endOffset,
      };
      annotation.start = { blockId: blockId(format, place.section, place.offset) };
      annotation.end = { blockId: blockId(format, place.section, endOffset) };
      moved.push(annotation);
    }
    return moved;
  }

  // → [{from, to}] for the bookmarks whose place moved, `to` a bookmark at the folded place.
  async foldBookmarks(bookmarks) {
    const moves = [];
    const format = this.book.model.format;
    for (const mark of bookmarks) {
      const place = parseBlockId(mark.blockId, format);
      if (!place) continue;
      const folded = await this.fold(place.section, place.offset);
      if (!folded.shift) continue;
      const to = { ...mark, blockId: blockId(format, folded.section, folded.offset) };
      moves.push({ from: mark, to });
    }
    return moves;
  }
}
