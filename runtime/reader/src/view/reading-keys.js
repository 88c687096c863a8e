// The keys the page reads while a book is open. Keys with Alt, Control or Meta belong to the
// host (Alt+Left goes back, Ctrl+F searches). rtl: the pages run from right to left, so the
// left arrow goes on.
export function keyTurn(event, actions, rtl = false) {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const next = [rtl ? 'ArrowLeft' : 'ArrowRight', 'PageDown', ' '];
  const previous = [rtl ? 'ArrowRight' : 'ArrowLeft', 'PageUp'];
  if (event.key === ' ' && event.shiftKey) actions.turn('previous');
  else if (next.includes(event.key)) actions.turn('next');
  else if (previous.includes(event.key)) actions.turn('previous');
  else if (event.key === 'Home') actions.sectionEdge('start');
  else if (event.key === 'End') actions.sectionEdge('end');
  else if (event.key === 'Escape') {
    // Escape ends a selection and its menu; without one the key is left to others.
    if (!actions.escape?.()) return;
  }
  else return;
  event.preventDefault();
}
