// Which pre-paginated pages a landscape view shows side by side. A page goes on the side its
// spine item names; a page that names none goes on the other side than the page before it, and
// the first page of a run goes where a book's first page lies (its right for pages that run left
// to right). A spread is two pages in reading order whose first is on the side a spread starts
// with (the left one, or the right one for pages that run right to left).

// Whether spreads are shown for the book's rendition:spread and the view's shape.
export function spreadsShown(spread, landscape) {
  if (spread === 'none') return false;
  if (spread === 'both') return true;
  return landscape === true;
}

// Whether pages meant for this orientation ("landscape", "portrait" or "auto") are laid out as in
// a landscape view. A window cannot be turned the way a device is: a page locked to one
// orientation is laid out as it would be once the device was turned to it, and "auto" follows
// the window's own shape.
export function laidOutLandscape(orientation, windowLandscape) {
  if (orientation === 'landscape') return true;
  if (orientation === 'portrait') return false;
  return windowLandscape === true;
}

// sections: [{fixed, linear, side}] in reading order; → the partner of each section in its
// spread (an index), or -1 for a section shown alone.
export function spreadPartners(sections, rtl) {
  const opening = rtl ? 'right' : 'left';
  const closing = rtl ? 'left' : 'right';
  const partners = sections.map(() => -1);
  let previous = null;
  for (let i = 0; i < sections.length; i += 1) {
    const section = sections[i];
    if (!section.fixed || section.linear === false) {
      previous = null;
      continue;
    }
    const side = section.side || (previous === closing ? opening : closing);
    const next = sections[i + 1];
    if (side === opening && next?.fixed && next.linear !== false && next.side !== 'center') {
      const nextSide = next.side || closing;
      if (nextSide === closing) {
        partners[i] = i + 1;
        partners[i + 1] = i;
        previous = closing;
        i += 1;
        continue;
      }
    }
    previous = side === 'center' ? null : side;
  }
  return partners;
}
